#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/messaging/SimpleThread.h"
#include "core/object/InstanceObject.h"
#include "playout/deck/OrdinaryPlayerControl.h"
#include "playout/playlist/Playlist.h"
#include "tests/playout/control/ControlTestSupport.h"

namespace kes {
namespace {

using test::WaitUntil;

/// One generated item of the day: its length and its start-next point, in seconds.
struct Song {
  std::string name;
  std::int64_t length = 0;
  std::int64_t startNext = 0;
};

/// 400 items of 162 to 282 s (222 s on average) whose next item starts 3 to 10 s before their
/// end: about 24 hours of programme.
std::vector<Song> GenerateDay(int count) {
  std::vector<Song> songs;
  for (int i = 0; i < count; ++i) {
    const std::int64_t length = 162 + (i * 37) % 121;
    songs.push_back({"day" + std::to_string(i) + ".mp3", length, length - (3 + i % 8)});
  }
  return songs;
}

class AutomationDayTest : public test::ControlTestBase, public ::testing::Test {
 protected:
  ~AutomationDayTest() override {
    ReleaseControl();
    instance_->SetRecycleBin(nullptr);
  }

  /// The deck holding `item`, once the control's thread has got there; -1 after the wait.
  std::int32_t WaitForDeck(const Ref<IPlaylistItem>& item, TPlayerState state) {
    std::int32_t deck = -1;
    WaitUntil([&] {
      deck = control_->GetPlayerOfItem(item);
      return deck >= 0 && control_->Player(deck).GetState() == state;
    });
    return deck >= 0 && control_->Player(deck).GetState() == state ? deck : -1;
  }
};

TEST_F(AutomationDayTest, FourHundredItemsPlayThroughADay) {
  constexpr int kItems = 400;
  const std::vector<Song> songs = GenerateDay(kItems);
  const Ref<IPlaylist> bin = Make<TRecycleBinPlaylist>(data_);
  instance_->SetRecycleBin(bin);
  control_ = Make<TPlaybackControl>(data_, 0);

  // The test keeps only the items still to end: an ended item lives on in the recycle bin
  // (bounded) or not at all, so the live object count shows whether anything piles up.
  const std::int64_t liveWithoutItems = TInstanceObject::LiveCount();
  std::vector<Ref<IPlaylistItem>> items;
  for (const Song& song : songs)
    items.push_back(Ref<IPlaylistItem>(FileItem(song.name, song.length, song.startNext)));
  const std::int64_t objectsPerItem = (TInstanceObject::LiveCount() - liveWithoutItems) / kItems;
  control_->SetAutomation(true);
  Updating(*control_, [&] {
    for (const Ref<IPlaylistItem>& item : items)
      control_->Add(Ref<IInterface>(item));
  });
  const TDateTime dayStart = data_->FakeNow();
  control_->AutomationPlay();
  Advance(0);
  ASSERT_EQ(WaitForDeck(items[0], psPlaying), 0);
  const std::int64_t liveAtStart = TInstanceObject::LiveCount();

  std::vector<double> startTimes(kItems, -1.0);
  std::int64_t liveMax = liveAtStart;
  std::int32_t sourcesMax = 0;
  std::int64_t position = 0;  // ms into the playing item
  for (int i = 0; i < kItems; ++i) {
    SCOPED_TRACE("item " + std::to_string(i));
    const Song& song = songs[static_cast<std::size_t>(i)];
    const Ref<IPlaylistItem>& item = items[static_cast<std::size_t>(i)];
    ASSERT_GE(WaitForDeck(item, psPlaying), 0);

    Advance(song.startNext * 1000 - position);
    if (i + 1 < kItems) {
      ASSERT_GE(WaitForDeck(items[static_cast<std::size_t>(i) + 1], psPlaying), 0)
          << "the next item starts at the start-next point";
      Advance(0);  // arms the started source
    }
    const std::int64_t overlap = (song.length - song.startNext) * 1000;
    Advance(overlap);
    position = overlap;
    ASSERT_TRUE(WaitUntil([&] { return control_->GetPlayerOfItem(item) < 0; }))
        << "the deck is closed when its item has ended";
    if (i + 2 < kItems) {
      ASSERT_GE(WaitForDeck(items[static_cast<std::size_t>(i) + 2], psLoaded), 0)
          << "the free deck is pre-loaded with the item after next";
    }

    startTimes[static_cast<std::size_t>(i)] = item->GetStartTime(sttReal).Value;
    items[static_cast<std::size_t>(i)] = nullptr;
    liveMax = std::max(liveMax, TInstanceObject::LiveCount());
    sourcesMax = std::max(sourcesMax, device_->LiveSources());
  }

  ASSERT_TRUE(WaitUntil([&] { return control_->GetCount() == 0; })) << "the history is cleaned up";
  EXPECT_GT(data_->FakeNow().Value - dayStart.Value, 23.5 / 24.0) << "a whole day of programme";
  for (std::int32_t p = 0; p < control_->GetPlayerCount(); ++p)
    EXPECT_EQ(control_->Player(p).GetState(), psEmpty) << "deck " << p;

  // Every item started once, in playlist order.
  const std::vector<test::FakeBuildCall> builds = device_->Builds();
  ASSERT_EQ(builds.size(), static_cast<std::size_t>(kItems));
  for (int i = 0; i < kItems; ++i) {
    EXPECT_NE(builds[static_cast<std::size_t>(i)].argument.find(songs[static_cast<std::size_t>(i)].name),
              std::string::npos)
        << "build " << i << ": " << builds[static_cast<std::size_t>(i)].argument;
    EXPECT_GE(startTimes[static_cast<std::size_t>(i)], dayStart.Value) << "item " << i << " never started";
    if (i > 0) {
      EXPECT_GT(startTimes[static_cast<std::size_t>(i)], startTimes[static_cast<std::size_t>(i) - 1]) << i;
    }
  }

  // Flat memory: nothing grows with the items played (the sounding source, the pre-loaded one
  // and at most one on its way out), and the ended items are really released.
  EXPECT_LE(liveMax, liveAtStart + 16);
  EXPECT_LE(sourcesMax, 3);
  EXPECT_LE(bin->GetCount(), 100);
  // Messages still queued hold items until their queues have handled them (slow under the
  // thread sanitizer), so the count is waited for.
  const std::int64_t bound = liveWithoutItems + bin->GetCount() * objectsPerItem + 16;
  EXPECT_TRUE(WaitUntil([&] { return TInstanceObject::LiveCount() <= bound; }, std::chrono::seconds(30)))
      << "only the items in the recycle bin are left: " << TInstanceObject::LiveCount() << " > " << bound;
}

}  // namespace
}  // namespace kes
