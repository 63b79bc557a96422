/*
 * Checks the two functions that build a container item from a source playlist: one takes over the
 * entries as they are or as copies, the other cuts each entry to its hook and joins the hooks with
 * optional opener, sweeper and closer items. The fixture's instance supplies those extra items by
 * cloning templates and counts the requests. Source fills a playlist with the very items given,
 * without copying, so a test can compare identities afterwards and see whether its originals were
 * altered.
 */
#include "core/tools/ContainerTools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/object/Exceptions.h"
#include "tests/playout/container/ContainerTestSupport.h"

namespace kes::test {
namespace {

class ContainerToolsTest : public ContainerTest {
 protected:
  Ref<IPlaylist> Source(const std::vector<Ref<IPlaylistItem>>& items) {
    Ref<IPlaylist> playlist = factory_.CreatePlaylist();
    for (const Ref<IPlaylistItem>& item : items)
      playlist->Add(Entry(item));
    return playlist;
  }
  /// A hook item: cue in, start next and a ramp around the hook points (seconds).
  Ref<IPlaylistItem> Hooked(const std::string& title, double cueIn, double hookIn, double hookFade,
                            double hookOut) {
    // The length of 200 seconds leaves room for the points used here. Start next and the ramp are
    // set so that a test can see them removed from the copy.
    Ref<IPlaylistItem> item = Silence(title, 200);
    item->SetCuePosition(ptCueIn, Seconds(cueIn));
    item->SetCuePosition(ptStartNext, Seconds(190));
    item->SetCuePosition(ptRamp1, Seconds(15));
    item->SetCuePosition(ptHookIn, Seconds(hookIn));
    item->SetCuePosition(ptHookFade, Seconds(hookFade));
    item->SetCuePosition(ptHookOut, Seconds(hookOut));
    return item;
  }
};

TEST_F(ContainerToolsTest, AContainerItemTakesCopiesOrTheItemsThemselves) {
  // Both rounds use the same two items. That works because neither mode takes them out of the
  // source playlist.
  const std::vector<Ref<IPlaylistItem>> items{Silence("a", 60), Silence("b", 30)};
  for (const bool copy : {true, false}) {
    SCOPED_TRACE(copy ? "copies" : "same items");
    Ref<IPlaylist> source = Source(items);
    Ref<IContainerPlaylistItem> container =
        As<IContainerPlaylistItem>(CreateContainerItem(data_, source, copy));
    EXPECT_EQ(container->GetTitle(), "Container");
    Ref<IPlaylist> inner = container->GetPlaylist();
    ASSERT_EQ(inner->GetCount(), 2);
    for (std::int32_t i = 0; i < 2; ++i) {
      EXPECT_EQ(inner->GetItem(i)->GetTitle(), items[static_cast<std::size_t>(i)]->GetTitle());
      // Identities must differ for copies and match otherwise, so one comparison with !copy covers
      // both rounds.
      EXPECT_EQ(inner->GetItem(i).Identity() == items[static_cast<std::size_t>(i)].Identity(), !copy);
    }
    EXPECT_EQ(source->GetCount(), 2);
    Settle(container);
    EXPECT_EQ(container->GetDuration(), Seconds(90));
  }
}

TEST_F(ContainerToolsTest, TheToolsNeedAFactory) {
  // The functions get their factory from the instance, so taking it away there is enough to make
  // both throw.
  instance_->SetFactory(nullptr);
  EXPECT_THROW(CreateContainerItem(data_, nullptr, true), EMessage);
  EXPECT_THROW(CreateHookContainer(data_, nullptr), EMessage);
  instance_->SetFactory(&factory_);
}

TEST_F(ContainerToolsTest, TheHookContainerPlaysOpenerHooksWithOneSweeperBetweenAndCloser) {
  instance_->SetRepositoryItem(riHookOpener, Silence("opener", 5));
  instance_->SetRepositoryItem(riHookSweeper, Silence("sweeper", 2));
  instance_->SetRepositoryItem(riHookCloser, Silence("closer", 4));
  // The first item's cue in already stands at its hook in.
  const std::vector<Ref<IPlaylistItem>> items{Hooked("One", 10, 10, 25, 30), Hooked("Two", 0, 40, 50, 55),
                                              Hooked("Three", 0, 60, 0, 80)};
  // Marker counts are noted before the call, to prove later that the cutting was done on copies.
  std::vector<std::int32_t> markers;
  for (const Ref<IPlaylistItem>& item : items)
    markers.push_back(item->GetCueData()->GetCount());
  Ref<IContainerPlaylistItem> container =
      As<IContainerPlaylistItem>(CreateHookContainer(data_, Source(items)));

  Ref<IPlaylist> inner = container->GetPlaylist();
  // Three hooks, two sweepers between them, an opener and a closer make 7.
  ASSERT_EQ(inner->GetCount(), 7);
  const std::vector<std::string> titles{"opener", "One", "sweeper", "Two", "sweeper", "Three", "closer"};
  for (std::int32_t i = 0; i < 7; ++i)
    EXPECT_EQ(inner->GetItem(i)->GetTitle(), titles[static_cast<std::size_t>(i)]);
  // One sweeper object fills both gaps. The repository gives a fresh clone for each request, so
  // the single request is what makes the identities equal.
  EXPECT_EQ(inner->GetItem(2).Identity(), inner->GetItem(4).Identity());
  EXPECT_EQ(instance_->Requests(riHookSweeper), 1);

  struct Hook {
    double cueIn, fadeOut, cueOut;
  };
  const Hook hooks[] = {{10, 25, 30}, {40, 50, 55}, {60, 0, 80}};
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(items[k]->GetTitle());
    // Hooks stand at the odd positions 1, 3 and 5, behind the opener and the sweepers.
    Ref<IPlaylistItem> copy = inner->GetItem(static_cast<std::int32_t>(2 * k + 1));
    EXPECT_NE(copy.Identity(), items[k].Identity());
    EXPECT_EQ(copy->GetCuePosition(ptCueIn), Seconds(hooks[k].cueIn));
    EXPECT_EQ(copy->GetCuePosition(ptFadeOut), Seconds(hooks[k].fadeOut));
    EXPECT_EQ(copy->GetCuePosition(ptCueOut), Seconds(hooks[k].cueOut));
    EXPECT_EQ(copy->GetCuePosition(ptStartNext), 0);
    EXPECT_EQ(copy->GetCuePosition(ptRamp1), 0);
    EXPECT_EQ(copy->GetCuePosition(ptHookIn), 0);
    // What remains is a cue in, a cue out and, where a hook fade was set, a fade out. "Three" has
    // a hook fade of 0 and so keeps 2 markers instead of 3.
    EXPECT_EQ(copy->GetCueData()->GetCount(), hooks[k].fadeOut > 0 ? 3 : 2);
    // The original keeps its cue points.
    EXPECT_EQ(items[k]->GetCuePosition(ptStartNext), Seconds(190));
    EXPECT_EQ(items[k]->GetCueData()->GetCount(), markers[k]);
  }

  // The title joins the source items alone; opener, sweeper and closer do not appear in it.
  EXPECT_EQ(container->GetTitle(), "One, Two, Three");
  EXPECT_EQ(container->GetArtists()->IndexOf("Hook Container"), 0);
  EXPECT_TRUE(container->GetOptions().Contains(pioNoLogging));
}

// No templates are set, so each repository request gives null and the matching entry is left out.
// The hooks last 20 - 10 = 10 and 45 - 30 = 15 seconds.
TEST_F(ContainerToolsTest, WithoutRepositoryItemsOnlyTheHooksArePlayed) {
  Ref<IContainerPlaylistItem> container = As<IContainerPlaylistItem>(
      CreateHookContainer(data_, Source({Hooked("One", 0, 10, 0, 20), Hooked("Two", 0, 30, 0, 45)})));
  Ref<IPlaylist> inner = container->GetPlaylist();
  ASSERT_EQ(inner->GetCount(), 2);
  EXPECT_EQ(container->GetTitle(), "One, Two");
  Settle(container);
  EXPECT_EQ(container->GetDuration(), Seconds(10 + 15));
}

TEST_F(ContainerToolsTest, AnItemWithoutCuePointsFailsTheHookContainer) {
  instance_->SetRepositoryItem(riHookOpener, Silence("opener", 5));
  // The break comes second, so the failure happens after an item that can be cut.
  Ref<IPlaylist> source = Source({Hooked("One", 0, 10, 0, 20), factory_.CreateBreakPlaylistItem()});
  try {
    CreateHookContainer(data_, source);
    FAIL() << "a break item was cut to its hook";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Item is not cueable");
  }
  // The first source item still has its hook in after the failure, as the cutting does not touch
  // the originals.
  EXPECT_EQ(source->GetItem(0)->GetCuePosition(ptHookIn), Seconds(10));
}

}  // namespace
}  // namespace kes::test
