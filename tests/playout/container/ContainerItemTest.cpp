/*
 * Checks how a container item derives its duration and start-next point from an inner playlist,
 * and how it is cloned, stored as XML, turned into an audio source and guarded against cycles.
 * Tests fill the inner playlist through Entry and then mostly call Settle, which recomputes the
 * container at once instead of leaving it to its message queue. With nested containers the inner
 * one is settled first, because the outer sum uses its duration. Times are whole units of which
 * 10,000,000 make a second. Sources come from a fake audio factory that records what it was asked
 * to build.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tools/XmlTools.h"
#include "playout/items/ContainerPlaylistItem.h"
#include "tests/playout/container/ContainerTestSupport.h"
#include "tests/support/MessageRecorder.h"

namespace kes::test {
namespace {

TEST_F(ContainerTest, ANewContainerHasItsIdentityAndDefaults) {
  // The recorder is set up before the container so that a change message sent during creation
  // would be counted; none may be sent.
  MessageRecorder recorder(data_);
  Ref<IContainerPlaylistItem> container = NewContainer();
  EXPECT_EQ(container->GetXMLNodeName(), "Container");
  EXPECT_EQ(container->GetSummary(), "Container (Container)");
  EXPECT_EQ(container->GetItemType(), pitContainer);
  EXPECT_EQ(container->GetCapabilities(), (TPlaylistItemCapabilities{picPlayable, picCueable}));
  // This default is 2 seconds.
  EXPECT_EQ(container->GetInnerFadeDuration(), 20'000'000);
  EXPECT_EQ(container->GetPlaylist()->GetCount(), 0);
  EXPECT_EQ(recorder.Count("PLAYLISTITEM_CHANGE"), 0u);
}

/// One inner item: its length and cue points in seconds (0 = not set) and its own fade.
struct InnerItem {
  // Full length of the item before any cue point shortens it.
  double duration;
  double cueIn = 0;
  double startNext = 0;
  double fadeOut = 0;
  double cueOut = 0;
  // Zero leaves the choice to the container's fade; another value takes precedence over it.
  double fade = 0;
};

struct DurationCase {
  const char* name;
  std::vector<InnerItem> items;
  // Fade set on the container itself with SetFadeDuration, not the inner fade used between its
  // items.
  double containerFade;
  double duration;
  // Expected start-next point on the container's own time line; 0 means that none is set.
  double startNext;
};

// An item counts from its cue in to its start next, or to its end if it has none. The last item
// counts to its fade out plus the fade, and its fade out or start next becomes the container's
// start next. In the second case the first item gives 170 - 5 = 165 and the last 160 + 5, so the
// duration is 330 and the start next 165 + 160 = 325. With its own fade of 3 the total is 328. A
// cue out of 170 takes the place of 160 + 5, giving 60 + 170 = 230.
const DurationCase kDurationCases[] = {
    {"start next and cue in of the first", {{180, 5, 170}, {180}}, 0, 345, 0},
    {"fade out of the last with the container's fade", {{180, 5, 170}, {180, 0, 0, 160}}, 5, 330, 325},
    {"own fade of the last wins", {{180, 5, 170}, {180, 0, 0, 160, 0, 3}}, 5, 328, 325},
    {"start next of the last", {{60}, {180, 0, 150}}, 0, 240, 210},
    {"start next after the cue out is ignored", {{180, 0, 175, 0, 170}, {60}}, 0, 230, 0},
    {"fade out before the cue in is ignored", {{60}, {180, 10, 0, 5}}, 0, 230, 0},
    {"cue out ends the last item before its fade", {{60}, {180, 0, 0, 160, 170}}, 5, 230, 220},
    {"a cue in beyond the end adds nothing", {{60}, {30, 40}}, 0, 60, 0},
};

TEST_F(ContainerTest, TheDurationFollowsTheInnerCuePoints) {
  for (const DurationCase& c : kDurationCases) {
    SCOPED_TRACE(c.name);
    Ref<IContainerPlaylistItem> container = NewContainer();
    container->SetFadeDuration(Seconds(c.containerFade));
    for (const InnerItem& inner : c.items) {
      Ref<IPlaylistItem> item = Silence("inner", inner.duration);
      // Unset points are passed as 0 too, which the item treats as not set.
      item->SetCuePosition(ptCueIn, Seconds(inner.cueIn));
      item->SetCuePosition(ptStartNext, Seconds(inner.startNext));
      item->SetCuePosition(ptFadeOut, Seconds(inner.fadeOut));
      item->SetCuePosition(ptCueOut, Seconds(inner.cueOut));
      item->SetFadeDuration(Seconds(inner.fade));
      container->GetPlaylist()->Add(Entry(item));
    }
    Settle(container);
    EXPECT_EQ(container->GetDuration(), Seconds(c.duration));
    EXPECT_EQ(container->GetCuePosition(ptStartNext), Seconds(c.startNext));
  }
}

// The break at the end adds no time, and the item before it still counts as the last one. Its fade
// out at 160 therefore gets the 5 second fade, which makes 165, and also supplies the container's
// start next.
TEST_F(ContainerTest, EntriesThatCannotPlayCountNothingAndDoNotEndTheLastItem) {
  Ref<IContainerPlaylistItem> container = NewContainer();
  container->SetFadeDuration(Seconds(5));
  Ref<IPlaylistItem> first = Silence("first", 60);
  Ref<IPlaylistItem> last = Silence("last", 180);
  last->SetCuePosition(ptFadeOut, Seconds(160));
  container->GetPlaylist()->Add(Entry(first));
  container->GetPlaylist()->Add(Entry(last));
  container->GetPlaylist()->Add(Entry(factory_.CreateBreakPlaylistItem()));
  Settle(container);
  EXPECT_EQ(container->GetDuration(), Seconds(60 + 165));
  EXPECT_EQ(container->GetCuePosition(ptStartNext), Seconds(60 + 160));
}

TEST_F(ContainerTest, AComputedStartNextGoesWithItsCauseAndOneSetByHandStays) {
  Ref<IContainerPlaylistItem> container = NewContainer();
  Ref<IPlaylistItem> first = Silence("first", 180);
  first->SetCuePosition(ptStartNext, Seconds(170));
  container->GetPlaylist()->Add(Entry(first));
  Settle(container);
  ASSERT_EQ(container->GetCuePosition(ptStartNext), Seconds(170));
  // Now "first" is no longer the last item, so its start next merely shortens it: 170 + 60 = 230.
  // The container's own start next came from that item and has to go.
  container->GetPlaylist()->Add(Entry(Silence("second", 60)));
  Settle(container);
  EXPECT_EQ(container->GetCuePosition(ptStartNext), 0);
  EXPECT_EQ(container->GetDuration(), Seconds(230));

  // A value set by hand must survive the next computation, although no inner item gives a start
  // next any more.
  container->SetCuePosition(ptStartNext, Seconds(200));
  container->GetPlaylist()->Add(Entry(Silence("third", 30)));
  Settle(container);
  EXPECT_EQ(container->GetCuePosition(ptStartNext), Seconds(200));
}

TEST_F(ContainerTest, ADurationSetFromOutsideDoesNotLast) {
  Ref<IContainerPlaylistItem> container = NewContainer();
  container->GetPlaylist()->Add(Entry(Silence("a", 90)));
  // There is no Settle here: the getter has to answer the computed 90 seconds, not the value just
  // set.
  container->SetDuration(Seconds(1));
  EXPECT_EQ(container->GetDuration(), Seconds(90));
}

TEST_F(ContainerTest, AddingAnInnerItemReachesTheOuterPlaylistThroughMessages) {
  Ref<IPlaylist> outer = factory_.CreatePlaylist();
  Ref<IContainerPlaylistItem> container = NewContainer();
  outer->Add(Entry(container));
  // Recording starts after the container has been added, so that the messages of that step are not
  // mistaken for the relayed change.
  MessageRecorder recorder(data_);
  container->GetPlaylist()->Add(Entry(Silence("a", 60)));
  // Inner playlist -> container's queue -> container's change -> the outer playlist's relay.
  ASSERT_TRUE(recorder.WaitFor("PLAYLIST_ITEMCHANGE", outer->GetObjectID()));
  EXPECT_EQ(outer->GetDuration(), Seconds(60));
  EXPECT_EQ(container->GetDuration(), Seconds(60));
  const std::vector<RecordedMessage> messages = recorder.Messages();
  bool relayed = false;
  for (const RecordedMessage& m : messages) {
    // Other messages and other playlists' changes are skipped. The inner playlist may announce its
    // own changes, so the sender has to be the outer one.
    if (m.name != "PLAYLIST_ITEMCHANGE" || m.sender != outer->GetObjectID()) continue;
    ASSERT_EQ(m.params.size(), 2u);
    EXPECT_EQ(m.params[0].AsInt64(), container->GetObjectID());
    // The second parameter is a set of change bits. Just the duration bit is tested, since others
    // may be set along with it.
    EXPECT_NE(static_cast<std::uint32_t>(m.params[1].AsInteger()) & cdPIDuration, 0u);
    relayed = true;
  }
  EXPECT_TRUE(relayed);
}

TEST_F(ContainerTest, ACloneKeepsTheInnerFadeAndCopiesTheInnerItemsDeeply) {
  Ref<IContainerPlaylistItem> original = NewContainer();
  Ref<IPlaylistItem> inner = Silence("a", 30);
  original->GetPlaylist()->Add(Entry(inner));
  original->SetInnerFadeDuration(Seconds(5));
  Ref<IContainerPlaylistItem> clone = As<IContainerPlaylistItem>(original->Clone());
  EXPECT_EQ(clone->GetInnerFadeDuration(), Seconds(5));
  Ref<IPlaylist> copied = clone->GetPlaylist();
  // Both the playlist and the item in it must be new objects, or a change to the clone would also
  // change the original.
  EXPECT_NE(copied.Identity(), original->GetPlaylist().Identity());
  ASSERT_EQ(copied->GetCount(), 1);
  EXPECT_NE(copied->GetItem(0).Identity(), inner.Identity());
  EXPECT_EQ(copied->GetItem(0)->GetTitle(), "a");
  EXPECT_EQ(clone->GetDuration(), Seconds(30));
}

TEST_F(ContainerTest, ANestedContainerReadsBackAsWritten) {
  Ref<IContainerPlaylistItem> inner = NewContainer();
  inner->GetPlaylist()->Add(Entry(Silence("b", 30)));
  inner->SetTitle("inner");
  // The inner container needs its 30 seconds before the outer one adds them to its own 60.
  Settle(inner);
  Ref<IContainerPlaylistItem> outer = NewContainer();
  outer->GetPlaylist()->Add(Entry(Silence("a", 60)));
  outer->GetPlaylist()->Add(Entry(inner));
  outer->SetInnerFadeDuration(Seconds(5));
  Settle(outer);
  ASSERT_EQ(outer->GetDuration(), Seconds(90));

  const std::string xml = outer->GetXMLUTF8(ofNone);
  XMLNode element = LoadXMLDocumentFromString(xml)->DocumentElement();
  std::vector<std::string> names;
  for (const XMLNode& child : element.ChildNodes())
    names.push_back(child.NodeName());
  // Guards the index arithmetic below, where size() - 2 would wrap around for a shorter list.
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[names.size() - 2], "Playlist");
  EXPECT_EQ(names.back(), "InnerFadeDuration");
  EXPECT_EQ(element.ChildByName("InnerFadeDuration").Text(), "50000000");

  Ref<IContainerPlaylistItem> read =
      As<IContainerPlaylistItem>(factory_.CreatePlaylistItemFromXMLString(xml));
  // Comparing the whole text covers the properties that are not checked one by one, including
  // those of the nested container.
  EXPECT_EQ(read->GetXMLUTF8(ofNone), xml);
  EXPECT_EQ(read->GetInnerFadeDuration(), Seconds(5));
  ASSERT_EQ(read->GetPlaylist()->GetCount(), 2);
  Ref<IContainerPlaylistItem> nested = As<IContainerPlaylistItem>(read->GetPlaylist()->GetItem(1));
  EXPECT_EQ(nested->GetTitle(), "inner");
  ASSERT_EQ(nested->GetPlaylist()->GetCount(), 1);
  EXPECT_EQ(nested->GetPlaylist()->GetItem(0)->GetTitle(), "b");
  EXPECT_EQ(read->GetDuration(), Seconds(90));
}

// A missing "Playlist" element means an empty container, not one that keeps what it held before.
TEST_F(ContainerTest, ReadingAnElementWithoutPlaylistEmptiesTheContainer) {
  Ref<IContainerPlaylistItem> container = NewContainer();
  container->GetPlaylist()->Add(Entry(Silence("a", 60)));
  container->LoadFromXML(
      LoadXMLDocumentFromString("<PlaylistItem Class=\"Container\"><Title>x</Title></PlaylistItem>")
          ->DocumentElement());
  EXPECT_EQ(container->GetPlaylist()->GetCount(), 0);
  EXPECT_EQ(container->GetDuration(), 0);
}

// The inner class name is not registered, so reading throws. The new list must not replace the old
// one before it has been read completely.
TEST_F(ContainerTest, ADamagedInnerPlaylistLeavesTheInnerItemsAsTheyWere) {
  Ref<IContainerPlaylistItem> container = NewContainer();
  container->GetPlaylist()->Add(Entry(Silence("a", 60)));
  EXPECT_THROW(container->LoadFromXML(LoadXMLDocumentFromString("<PlaylistItem Class=\"Container\"><Playlist>"
                                                                "<PlaylistItem Class=\"Nonesuch\"/>"
                                                                "</Playlist></PlaylistItem>")
                                          ->DocumentElement()),
               Exception);
  ASSERT_EQ(container->GetPlaylist()->GetCount(), 1);
  EXPECT_EQ(container->GetPlaylist()->GetItem(0)->GetTitle(), "a");
}

struct FadeTextCase {
  const char* element;
  TTimeValue expected;
};

TEST_F(ContainerTest, TheInnerFadeReadsTimeTextOrUnitsAndOtherwiseZero) {
  // Plain digits are time units, so 50000000 is 5 seconds; text with colons is a time, so
  // 1:02:03.500 is 3600 + 120 + 3.5 = 3723.5 seconds. An unreadable text gives 0, whereas a
  // missing element keeps the default of 2 seconds.
  const FadeTextCase cases[] = {
      {"<InnerFadeDuration>50000000</InnerFadeDuration>", Seconds(5)},
      {"<InnerFadeDuration>0:05</InnerFadeDuration>", Seconds(5)},
      {"<InnerFadeDuration>1:02:03.500</InnerFadeDuration>", Seconds(3723.5)},
      {"<InnerFadeDuration>soon</InnerFadeDuration>", 0},
      {"", 20'000'000},
  };
  for (const FadeTextCase& c : cases) {
    SCOPED_TRACE(c.element);
    Ref<IContainerPlaylistItem> read = As<IContainerPlaylistItem>(factory_.CreatePlaylistItemFromXMLString(
        std::string("<PlaylistItem Class=\"Container\">") + c.element + "</PlaylistItem>"));
    EXPECT_EQ(read->GetInnerFadeDuration(), c.expected);
  }
}

TEST_F(ContainerTest, TheSourcePlaysTheInnerPlaylistWithTheInnerFade) {
  Ref<IContainerPlaylistItem> container = NewContainer();
  container->GetPlaylist()->Add(Entry(Silence("a", 60)));
  container->GetPlaylist()->Add(Entry(Silence("b", 30)));
  container->SetInnerFadeDuration(Seconds(3));
  Ref<FakeSource> source = AsFakeSource(container->BuildSource(nullptr, nullptr));
  ASSERT_TRUE(source);
  EXPECT_EQ(source->Kind(), "Container");
  EXPECT_EQ(source->GetItem().Identity(), container.Identity());
  EXPECT_EQ(source->InnerSources().size(), 2u);
  const std::vector<FakeBuildCall> builds = audio_->Builds();
  // Asserted because front() on an empty vector is undefined.
  ASSERT_FALSE(builds.empty());
  EXPECT_EQ(builds.front().kind, "Container");
  // The fake records the fade as its number of units in text form, here 30000000.
  EXPECT_EQ(builds.front().argument, std::to_string(Seconds(3)));
}

TEST_F(ContainerTest, SourceErrorsReachTheCaller) {
  Ref<IContainerPlaylistItem> empty = NewContainer();
  try {
    empty->BuildSource(nullptr, nullptr);
    FAIL() << "an empty container built a source";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Container is empty");
  }
  Ref<FakeAudioDevice> device = Make<FakeAudioDevice>(instance_.get());
  FakeSourceScript broken;
  broken.failure = "cannot open";
  // The script is tied to the file name, so the device fails when the item of that name is opened.
  device->SetScript("/music/broken.mp3", broken);
  Ref<TFilePlaylistItem> file = Make<TFilePlaylistItem>(data_);
  file->SetFilename("/music/broken.mp3");
  Ref<IContainerPlaylistItem> failing = NewContainer();
  // The break is skipped and not counted: "a" becomes item 0 and the broken file item 1, the
  // number in the expected message, although the file stands at index 2 of the playlist.
  failing->GetPlaylist()->Add(Entry(factory_.CreateBreakPlaylistItem()));
  failing->GetPlaylist()->Add(Entry(Silence("a", 60)));
  failing->GetPlaylist()->Add(Entry(Ref<IPlaylistItem>(static_cast<IPlaylistItem*>(file.get()))));
  try {
    failing->BuildSource(device, nullptr);
    FAIL() << "a failing inner item built a source";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Error creating container source: cannot open (item 1)");
  }
}

TEST_F(ContainerTest, AContainerIsNeverPutInsideItself) {
  Ref<IContainerPlaylistItem> top = NewContainer();
  Ref<IContainerPlaylistItem> middle = NewContainer();
  Ref<IContainerPlaylistItem> bottom = NewContainer();
  top->GetPlaylist()->Add(Entry(Silence("a", 60)));
  top->GetPlaylist()->Add(Entry(middle));
  middle->GetPlaylist()->Add(Entry(bottom));
  bottom->GetPlaylist()->Add(Entry(Silence("b", 30)));
  struct Case {
    const char* name;
    Ref<IContainerPlaylistItem> into;
    Ref<IContainerPlaylistItem> entry;
  };
  // The existing chain is top, middle, bottom. Adding top to any of them closes a loop of length
  // one, two or three, so the check has to look deeper than the direct children.
  const Case cases[] = {{"itself", top, top}, {"its parent", middle, top}, {"its grandparent", bottom, top}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<IPlaylist> playlist = c.into->GetPlaylist();
    const std::int32_t before = playlist->GetCount();
    try {
      playlist->Add(Entry(c.entry));
      FAIL() << "a container went inside itself";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Container contains itself");
    }
    // The refusal must come before the entry is inserted, leaving the playlist unchanged.
    EXPECT_EQ(playlist->GetCount(), before);
  }
  // The other way round is an ordinary nesting, and everything still plays and counts.
  bottom->GetPlaylist()->Add(Entry(Silence("c", 10)));
  // Settled from the inside out: bottom has 30 + 10 = 40 seconds, middle takes these over, and top
  // adds its own 60 to make 100.
  Settle(bottom);
  Settle(middle);
  Settle(top);
  EXPECT_EQ(top->GetDuration(), Seconds(100));
  // Two sources, for "a" and for middle: a nested container counts as one source and is not
  // flattened.
  EXPECT_EQ(AsFakeSource(top->BuildSource(nullptr, nullptr))->InnerSources().size(), 2u);
}

}  // namespace
}  // namespace kes::test
