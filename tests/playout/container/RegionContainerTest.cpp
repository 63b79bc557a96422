/*
 * Tests a container playlist item that keeps one inner container for each region of the instance.
 * The fixture registers three regions before an item is made, so a new item starts with three
 * inner containers. Content goes into the playlist inside an inner container, whose length then
 * passes to that container and on to the outer item; the tests therefore settle the inner
 * containers first and the outer item last. The later tests build an audio source with one device
 * per region and read an item back from its XML.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/devices/AudioDeviceConfig.h"
#include "core/object/Exceptions.h"
#include "playout/items/ContainerPlaylistItem.h"
#include "tests/playout/container/ContainerTestSupport.h"
#include "tests/support/MessageRecorder.h"

namespace kes::test {
namespace {

class RegionContainerTest : public ContainerTest {
 protected:
  RegionContainerTest() {
    for (const char* region : {"North", "South", "East"})
      instance_->GetRegions()->Add(region);
  }
  Ref<IRegionContainerPlaylistItem> NewRegionContainer() {
    return As<IRegionContainerPlaylistItem>(factory_.CreateRegionContainerPlaylistItem());
  }
  // Returns the outer list, whose entries are the inner containers. The item's own GetPlaylist(i)
  // goes one level deeper, to the list inside entry i, which is where content belongs.
  static Ref<IPlaylist> Containers(const Ref<IRegionContainerPlaylistItem>& item) {
    return As<IContainerPlaylistItem>(item)->GetPlaylist();
  }
};

TEST_F(RegionContainerTest, ANewRegionContainerHoldsOneContainerPerRegion) {
  // The recorder exists before the item, so a change message sent while the item is being built
  // would be counted below.
  MessageRecorder recorder(data_);
  Ref<IRegionContainerPlaylistItem> item = NewRegionContainer();
  EXPECT_EQ(item->GetXMLNodeName(), "RegionContainer");
  EXPECT_EQ(item->GetSummary(), "Region Container (Container)");
  EXPECT_EQ(item->GetItemType(), pitContainer);
  EXPECT_EQ(As<IContainerPlaylistItem>(item)->GetInnerFadeDuration(), 20'000'000);
  Ref<IPlaylist> containers = Containers(item);
  ASSERT_EQ(containers->GetCount(), 3);
  for (std::int32_t i = 0; i < 3; ++i)
    EXPECT_TRUE(Query<IContainerPlaylistItem>(containers->GetItem(i)));
  EXPECT_EQ(item->GetPlaylist(1).Identity(),
            As<IContainerPlaylistItem>(containers->GetItem(1))->GetPlaylist().Identity());
  EXPECT_EQ(recorder.Count("PLAYLISTITEM_CHANGE", item->GetObjectID()), 0u);
}

TEST_F(RegionContainerTest, NewRegionsGetContainersAtTheNextUpdateAndRemovedOnesKeepTheirs) {
  Ref<IRegionContainerPlaylistItem> item = NewRegionContainer();
  // Three regions give the indexes 0 to 2, so 3 is the first one out of range until a fourth
  // region has its container.
  EXPECT_THROW(item->GetPlaylist(3), EListError);
  instance_->GetRegions()->Add("West");
  EXPECT_EQ(Containers(item)->GetCount(), 3);
  item->ForceUpdate();
  EXPECT_EQ(Containers(item)->GetCount(), 4);
  Ref<IPlaylist> west = item->GetPlaylist(3);
  EXPECT_EQ(west.Identity(),
            As<IContainerPlaylistItem>(Containers(item)->GetItem(3))->GetPlaylist().Identity());

  // Three regions are left after this, yet the count below stays at four: an update adds missing
  // containers but drops none.
  instance_->GetRegions()->Delete(0);
  item->ForceUpdate();
  EXPECT_EQ(Containers(item)->GetCount(), 4);
}

TEST_F(RegionContainerTest, ItLastsAsLongAsTheLongestRegion) {
  Ref<IRegionContainerPlaylistItem> item = NewRegionContainer();
  item->GetPlaylist(0)->Add(Entry(Silence("north", 120)));
  item->GetPlaylist(1)->Add(Entry(Silence("south", 210)));
  Ref<IPlaylist> containers = Containers(item);
  // Inner containers settle first because the outer duration is taken from theirs: the longest of
  // 120, 210 and 0 s gives 210 s.
  for (std::int32_t i = 0; i < containers->GetCount(); ++i)
    Settle(containers->GetItem(i));
  Settle(item);
  EXPECT_EQ(containers->GetItem(0)->GetDuration(), Seconds(120));
  EXPECT_EQ(containers->GetItem(2)->GetDuration(), 0);
  EXPECT_EQ(item->GetDuration(), Seconds(210));
  // The duration follows from the content, so a value set from outside does not stick.
  item->SetDuration(Seconds(1));
  EXPECT_EQ(item->GetDuration(), Seconds(210));
}

TEST_F(RegionContainerTest, TheInnerRegionChangeReachesTheRegionContainerThroughMessages) {
  Ref<IRegionContainerPlaylistItem> item = NewRegionContainer();
  MessageRecorder recorder(data_);
  item->GetPlaylist(2)->Add(Entry(Silence("east", 45)));
  ASSERT_TRUE(recorder.WaitFor("PLAYLISTITEM_CHANGE", item->GetObjectID()));
  EXPECT_EQ(item->GetDuration(), Seconds(45));
}

TEST_F(RegionContainerTest, EachRegionPlaysOnItsOwnDeviceAndRegionsWithoutOneStaySilent) {
  Ref<IRegionContainerPlaylistItem> item = NewRegionContainer();
  const char* files[] = {"/music/north.mp3", "/music/south.mp3", "/music/east.mp3"};
  for (std::int32_t i = 0; i < 3; ++i) {
    Ref<TFilePlaylistItem> file = Make<TFilePlaylistItem>(data_);
    file->SetFilename(files[i]);
    // The lengths are 100, 101 and 102 s. The longest belongs to East, which gets no device, yet
    // the built source still reports 102 s.
    file->SetDuration(Seconds(100 + i));
    item->GetPlaylist(i)->Add(Entry(Ref<IPlaylistItem>(static_cast<IPlaylistItem*>(file.get()))));
  }
  Ref<IPlaylist> containers = Containers(item);
  for (std::int32_t i = 0; i < 3; ++i)
    Settle(containers->GetItem(i));
  Settle(item);

  Ref<FakeAudioDevice> north = Make<FakeAudioDevice>(instance_.get(), "north");
  Ref<FakeAudioDevice> south = Make<FakeAudioDevice>(instance_.get(), "south");
  Ref<FakeAudioDevice> unused = Make<FakeAudioDevice>(instance_.get(), "unused");
  for (const Ref<FakeAudioDevice>& device : {north, south, unused})
    device->SetDefaultScript(FakeSourceScript{});
  Ref<TAudioDeviceList> devices = Make<TAudioDeviceList>(data_);
  // Devices match regions by position: north serves index 0 and south index 1. With only two
  // entries in the list, index 2 has none and gets no source.
  devices->Add(Ref<IInterface>(static_cast<IAudioDevice*>(north.get())));
  devices->Add(Ref<IInterface>(static_cast<IAudioDevice*>(south.get())));

  Ref<FakeSource> slave = AsFakeSource(
      item->BuildSource(unused, Ref<IAudioDeviceList>(static_cast<IAudioDeviceList*>(devices.get()))));
  ASSERT_TRUE(slave);
  EXPECT_EQ(slave->Kind(), "Slave");
  EXPECT_EQ(slave->GetDuration(), Seconds(102));
  EXPECT_EQ(slave->Slaves().size(), 2u);
  ASSERT_EQ(north->Builds().size(), 1u);
  EXPECT_EQ(north->Builds()[0].argument, files[0]);
  ASSERT_EQ(south->Builds().size(), 1u);
  EXPECT_EQ(south->Builds()[0].argument, files[1]);
  EXPECT_TRUE(unused->Builds().empty());
}

TEST_F(RegionContainerTest, ARegionContainerReadsBackWithItsInnerContainers) {
  Ref<IRegionContainerPlaylistItem> item = NewRegionContainer();
  item->GetPlaylist(1)->Add(Entry(Silence("south", 30)));
  Ref<IPlaylist> containers = Containers(item);
  Settle(containers->GetItem(1));
  Settle(item);
  // Taken after settling, so the text already carries the 30 s that the item read back must report
  // without being settled itself.
  const std::string xml = item->GetXMLUTF8(ofNone);
  Ref<IRegionContainerPlaylistItem> read =
      As<IRegionContainerPlaylistItem>(factory_.CreatePlaylistItemFromXMLString(xml));
  EXPECT_EQ(read->GetXMLUTF8(ofNone), xml);
  ASSERT_EQ(read->GetPlaylist(1)->GetCount(), 1);
  EXPECT_EQ(read->GetPlaylist(1)->GetItem(0)->GetTitle(), "south");
  EXPECT_EQ(read->GetDuration(), Seconds(30));
}

}  // namespace
}  // namespace kes::test
