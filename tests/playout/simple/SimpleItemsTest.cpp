/*
 * Checks the four simple item kinds (break, command, dummy and silence): their defaults, their XML
 * form, their change messages and whether they play. The fixture registers the classes in a
 * factory of its own and attaches it to a test instance, with a manual clock and a fake audio
 * source factory in place of real time and sound. One table describes the kinds and drives the
 * tests that compare them; the remaining tests follow the command text through XML, clone and
 * assign, or run silence sources. Playback moves only when a test advances the clock and then
 * ticks the sources.
 */
#include "playout/items/SimpleItems.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/factory/Factory.h"
#include "core/tools/XmlTools.h"
#include "playout/actions/ActionList.h"
#include "playout/model/CueDataItem.h"
#include "tests/support/FakeAudio.h"
#include "tests/support/ManualClock.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TestInstance.h"

namespace kes::test {
namespace {

/// A test instance whose factory knows the four kinds, the action list, the cue data items and
/// the fake audio source factory.
class SimpleItemsTest : public ::testing::Test {
 protected:
  SimpleItemsTest() {
    instance_->SetFactory(&factory_);
    // ClassRef() gives each class its own static type, so the casts supply the one common type
    // that a braced list in a range-for needs.
    for (const InstanceClass* cls : {static_cast<const InstanceClass*>(&TBreakPlaylistItem::ClassRef()),
                                     static_cast<const InstanceClass*>(&TCommandPlaylistItem::ClassRef()),
                                     static_cast<const InstanceClass*>(&TDummyPlaylistItem::ClassRef()),
                                     static_cast<const InstanceClass*>(&TSilencePlaylistItem::ClassRef())})
      factory_.RegisterClass(IPlaylistItem::IID, *cls, 0);
    factory_.RegisterClass(IActionList::IID, TActionList::ClassRef(), 0);
    factory_.RegisterClass(ICueDataItem::IID, TMarkerCueDataItem::ClassRef(), 0);
    RegisterFakeAudioSourceFactory(factory_, audio_);
  }
  // The dispatcher's threads read the manual clock: they stop before it goes.
  ~SimpleItemsTest() override {
    instance_->Dispatcher().Stop();
    // The instance holds a plain pointer to factory_, which is destroyed before instance_ because
    // it is declared later. Clearing the pointer keeps the instance from using a factory that is
    // gone.
    instance_->SetFactory(nullptr);
  }

  Ref<IPlaylistItem> Read(const std::string& xml) { return factory_.CreatePlaylistItemFromXMLString(xml); }
  static XMLNode Element(const std::string& xml) { return LoadXMLDocumentFromString(xml)->DocumentElement(); }

  // Installed before the instance's threads start and removed after they stopped.
  ManualClock clock_;
  // The next three members are built from this one and members are built in the order of
  // declaration, so it has to stay above them.
  Ref<TestInstance> instance_ = MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
  Ref<FakeAudioSourceFactory> audio_ = Make<FakeAudioSourceFactory>(instance_.get());
};

// What one kind is expected to be. The capabilities also decide what IsPlayable() and IsCueable()
// must answer and whether BuildSource() must succeed, and kindInterface is the only one of the
// four kind interfaces the item may offer.
struct KindCase {
  const char* classID;
  std::function<Ref<IPlaylistItem>(IFactory&)> create;
  const char* description;
  const char* title;
  TPlaylistItemType type;
  TPlaylistItemCapabilities capabilities;
  const Guid* kindInterface;
};

// A further kind needs a row here, a registration in the fixture and its interface in the list of
// the identity test. The silence reports pitUnknown although it plays, and the dummy lets its
// duration be edited although it neither plays nor takes cues.
const KindCase kKinds[] = {
    {"Break",
     [](IFactory& f) { return f.CreateBreakPlaylistItem(); },
     "Automation Break Point",
     "BREAK",
     pitBreak,
     {},
     &IBreakPlaylistItem::IID},
    {"Command",
     [](IFactory& f) { return f.CreateCommandPlaylistItem(); },
     "Command",
     "COMMAND",
     pitCommand,
     {},
     &ICommandPlaylistItem::IID},
    {"Dummy",
     [](IFactory& f) { return f.CreateDummyPlaylistItem(); },
     "Dummy",
     "Dummy",
     pitDummy,
     {picEditDuration},
     &IDummyPlaylistItem::IID},
    {"Silence",
     [](IFactory& f) { return f.CreateSilencePlaylistItem(); },
     "Silence",
     "Silence",
     pitUnknown,
     {picPlayable, picCueable, picEditDuration},
     &ISilencePlaylistItem::IID},
};

TEST_F(SimpleItemsTest, EachKindHasItsIdentityDefaultsAndCapabilities) {
  // Each item is asked for all four interfaces, not just its own: of the 16 queries exactly 4 may
  // succeed, so a kind that also answers for another one is found.
  const Guid* kindInterfaces[] = {&IBreakPlaylistItem::IID, &ICommandPlaylistItem::IID,
                                  &IDummyPlaylistItem::IID, &ISilencePlaylistItem::IID};
  for (const KindCase& kind : kKinds) {
    SCOPED_TRACE(kind.classID);
    Ref<IPlaylistItem> item = kind.create(factory_);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->GetXMLNodeName(), kind.classID);
    // For the break this makes "Automation Break Point (BREAK)".
    EXPECT_EQ(item->GetSummary(), std::string(kind.description) + " (" + kind.title + ")");
    EXPECT_EQ(item->GetTitle(), kind.title);
    EXPECT_EQ(item->GetItemType(), kind.type);
    EXPECT_EQ(item->GetCapabilities(), kind.capabilities);
    EXPECT_EQ(item->IsPlayable(), kind.capabilities.Contains(picPlayable));
    EXPECT_EQ(item->IsCueable(), kind.capabilities.Contains(picCueable));
    for (const Guid* iid : kindInterfaces)
      EXPECT_EQ(item->QueryInterface(*iid) != nullptr, iid == kind.kindInterface);
  }
}

TEST_F(SimpleItemsTest, TheKindsAreCreatedByClassIDFromTheirPlainElement) {
  for (const KindCase& kind : kKinds) {
    SCOPED_TRACE(kind.classID);
    Ref<IPlaylistItem> original = kind.create(factory_);
    // A value that differs from the default shows that the copy was read from the element and not
    // merely created with its defaults.
    original->SetComment("note");
    const std::string xml = original->GetXMLUTF8(ofNone);
    XMLNode element = Element(xml);
    EXPECT_EQ(element.NodeName(), "PlaylistItem");
    EXPECT_EQ(element.GetAttribute("Class"), kind.classID);
    Ref<IPlaylistItem> copy = Read(xml);
    EXPECT_NE(copy->QueryInterface(*kind.kindInterface), nullptr);
    EXPECT_EQ(copy->GetTitle(), kind.title);
    EXPECT_EQ(copy->GetItemType(), kind.type);
    EXPECT_EQ(copy->GetComment(), "note");
    // Writing the copy must give the same text again, which also covers the fields not compared
    // one by one above.
    EXPECT_EQ(copy->GetXMLUTF8(ofNone), xml);
  }
}

TEST_F(SimpleItemsTest, ANewItemAnnouncesNothing) {
  // The recorder exists before the items do, so a change message sent during their creation would
  // be counted.
  MessageRecorder recorder(data_);
  for (const KindCase& kind : kKinds)
    kind.create(factory_);
  EXPECT_EQ(recorder.Count("PLAYLISTITEM_CHANGE"), 0u);
}

TEST_F(SimpleItemsTest, ANewCommandItemHasNoBacktimingAndAnEmptyCommandElement) {
  Ref<ICommandPlaylistItem> item = As<ICommandPlaylistItem>(factory_.CreateCommandPlaylistItem());
  EXPECT_EQ(item->GetOptions(), TPlaylistItemOptions{pioNoBacktiming});
  EXPECT_EQ(item->GetCommand(), "");
  XMLNode command = Element(item->GetXMLUTF8(ofNone)).ChildByName("Command");
  // The element must be there even when the command is empty; its absence and an empty text are
  // different results.
  ASSERT_FALSE(command.IsNull());
  EXPECT_EQ(command.Text(), "");
}

TEST_F(SimpleItemsTest, TheCommandIsWrittenLastWhateverTheFilter) {
  Ref<ICommandPlaylistItem> item = As<ICommandPlaylistItem>(factory_.CreateCommandPlaylistItem());
  item->SetCommand("PLAYER 1 START");
  TPlaylistItemDataFilter everything;
  // Fills the set by counting up to pidExternalID, so an enumerator placed after that one would
  // not be covered.
  for (std::uint8_t i = 0; i <= static_cast<std::uint8_t>(pidExternalID); ++i)
    everything.Include(static_cast<TPlaylistItemData>(i));
  // The two extremes, nothing filtered and everything filtered. In both the command must be the
  // last child, so neither the filter nor the number of elements before it may matter.
  for (const TPlaylistItemDataFilter& filter : {TPlaylistItemDataFilter{}, everything}) {
    const std::vector<XMLNode> children = Element(item->GetFilteredXML(filter)).ChildNodes();
    ASSERT_FALSE(children.empty());
    EXPECT_EQ(children.back().NodeName(), "Command");
    EXPECT_EQ(children.back().Text(), "PLAYER 1 START");
  }
  // The filter still leaves out the base's parts.
  EXPECT_TRUE(Element(item->GetFilteredXML(everything)).ChildByName("Title").IsNull());
}

TEST_F(SimpleItemsTest, SettingTheSameCommandTwiceSendsOneChange) {
  Ref<ICommandPlaylistItem> item = As<ICommandPlaylistItem>(factory_.CreateCommandPlaylistItem());
  MessageRecorder recorder(data_);
  item->SetCommand("CARTWALL 1 PLAY");
  item->SetCommand("CARTWALL 1 PLAY");
  const std::vector<RecordedMessage> messages = recorder.Messages();
  // Two calls, one message: the second call finds the text unchanged and stays silent. The
  // assertion stops the test here because messages[0] is read next.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].name, "PLAYLISTITEM_CHANGE");
  EXPECT_EQ(messages[0].sender, item->GetObjectID());
  EXPECT_EQ(static_cast<std::uint32_t>(messages[0].params.at(0).AsInteger()), cdPIItemData);
  EXPECT_EQ(item->GetCommand(), "CARTWALL 1 PLAY");
}

TEST_F(SimpleItemsTest, TheCommandTravelsThroughXMLCloneAndAssign) {
  Ref<ICommandPlaylistItem> item = As<ICommandPlaylistItem>(factory_.CreateCommandPlaylistItem());
  item->SetCommand("AUTOMATION 2 ON");
  item->SetTitle("Switch on");

  // Three ways to copy follow: through XML, by Clone() and by Assign(). Each has to carry the
  // command as well as the parts that the base item holds.
  Ref<ICommandPlaylistItem> read = As<ICommandPlaylistItem>(Read(item->GetXMLUTF8(ofNone)));
  EXPECT_EQ(read->GetCommand(), "AUTOMATION 2 ON");
  EXPECT_EQ(read->GetTitle(), "Switch on");
  EXPECT_EQ(read->GetOptions(), TPlaylistItemOptions{pioNoBacktiming});

  EXPECT_EQ(As<ICommandPlaylistItem>(item->Clone())->GetCommand(), "AUTOMATION 2 ON");

  Ref<ICommandPlaylistItem> target = As<ICommandPlaylistItem>(factory_.CreateCommandPlaylistItem());
  target->Assign(item);
  EXPECT_EQ(target->GetCommand(), "AUTOMATION 2 ON");
  EXPECT_EQ(target->GetTitle(), "Switch on");
}

TEST_F(SimpleItemsTest, AnElementWithoutCommandLeavesTheCommandAsItWas) {
  Ref<ICommandPlaylistItem> item = As<ICommandPlaylistItem>(factory_.CreateCommandPlaylistItem());
  item->SetCommand("PLAYLIST 1 NEXT");
  // The title is replaced and the command survives: a missing element means "not given", not
  // "empty".
  item->LoadFromXML(Element(R"(<PlaylistItem Class="Command"><Title>Other</Title></PlaylistItem>)"));
  EXPECT_EQ(item->GetTitle(), "Other");
  EXPECT_EQ(item->GetCommand(), "PLAYLIST 1 NEXT");
}

TEST_F(SimpleItemsTest, ABreakElementWithACommandChildIsABreak) {
  // The Class attribute alone decides the kind. The Command child is ignored at reading and so
  // does not come back when the item is written.
  Ref<IPlaylistItem> item = Read(
      R"(<PlaylistItem Class="Break"><Title>Stop here</Title><Command>PLAYER 1 START</Command></PlaylistItem>)");
  EXPECT_NE(Query<IBreakPlaylistItem>(item), nullptr);
  EXPECT_EQ(Query<ICommandPlaylistItem>(item), nullptr);
  EXPECT_EQ(item->GetTitle(), "Stop here");
  EXPECT_TRUE(Element(item->GetXMLUTF8(ofNone)).ChildByName("Command").IsNull());
}

TEST_F(SimpleItemsTest, OnlyTheSilencePlays) {
  for (const KindCase& kind : kKinds) {
    SCOPED_TRACE(kind.classID);
    Ref<IPlaylistItem> item = kind.create(factory_);
    if (kind.capabilities.Contains(picPlayable)) {
      EXPECT_TRUE(item->BuildSource(nullptr, nullptr));
    } else {
      try {
        item->BuildSource(nullptr, nullptr);
        // ADD_FAILURE() records the failure without throwing, so the handler below does not
        // swallow it.
        ADD_FAILURE() << "BuildSource did not raise";
      } catch (const Exception& error) {
        EXPECT_EQ(error.Message(), "Item is not playable");
      }
    }
  }
}

TEST_F(SimpleItemsTest, TheSilenceSourceHasTheItemsCurrentDuration) {
  Ref<IPlaylistItem> item = factory_.CreateSilencePlaylistItem();
  item->SetDuration(Seconds(30));
  Ref<ICueableAudioSource> first = As<ICueableAudioSource>(item->BuildSource(nullptr, nullptr));
  // The duration is taken when the source is built. The first source keeps its 30 seconds after
  // the item changes to 45, and only the second one sees the new value.
  item->SetDuration(Seconds(45));
  Ref<ICueableAudioSource> second = As<ICueableAudioSource>(item->BuildSource(nullptr, nullptr));
  EXPECT_EQ(first->GetDuration(), Seconds(30));
  EXPECT_EQ(second->GetDuration(), Seconds(45));
  EXPECT_TRUE(SameObject(first->GetItem(), item));
  const std::vector<FakeBuildCall> builds = audio_->Builds();
  ASSERT_EQ(builds.size(), 2u);
  EXPECT_EQ(builds[0].kind, "Silence");
  EXPECT_EQ(builds[0].item, item->GetObjectID());
  // The fake records the duration as text in the unit that Seconds() returns, not as "45".
  EXPECT_EQ(builds[1].argument, std::to_string(Seconds(45)));
}

TEST_F(SimpleItemsTest, ASilenceOfThirtySecondsEndsAfterThirtySeconds) {
  MessageRecorder recorder(data_);
  Ref<IPlaylistItem> item = factory_.CreateSilencePlaylistItem();
  item->SetDuration(Seconds(30));
  Ref<ICueableAudioSource> source = As<ICueableAudioSource>(item->BuildSource(nullptr, nullptr));
  const TObjectID id = source->GetObjectID();
  source->Start();
  // Sources notice the time only when ticked. This tick comes at 0 ms, the next at 29,999 ms with
  // the source still playing, and the last at 30,000 ms, where it must stop and report its end
  // once.
  audio_->TickSources();
  clock_.Advance(29'999);
  audio_->TickSources();
  EXPECT_TRUE(source->GetIsPlaying());
  EXPECT_EQ(recorder.Count("AUDIOSOURCE_EOF", id), 0u);
  clock_.Advance(1);
  audio_->TickSources();
  EXPECT_FALSE(source->GetIsPlaying());
  EXPECT_EQ(source->GetPosition(), Seconds(30));
  EXPECT_EQ(recorder.Count("AUDIOSOURCE_EOF", id), 1u);
}

TEST_F(SimpleItemsTest, SilenceWithoutAnAudioSourceFactoryFailsClearly) {
  TFactory bare{data_};
  // The action list is the only class registered, so the build fails at the audio source factory,
  // as the expected message says.
  bare.RegisterClass(IActionList::IID, TActionList::ClassRef(), 0);
  instance_->SetFactory(&bare);
  Ref<TSilencePlaylistItem> item = Make<TSilencePlaylistItem>(data_);
  try {
    item->BuildSource(nullptr, nullptr);
    ADD_FAILURE() << "BuildSource did not raise";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "No audio source factory is registered.");
  }
  // bare is a local object, so the instance must be given the fixture's factory again before bare
  // is destroyed.
  instance_->SetFactory(&factory_);
}

}  // namespace
}  // namespace kes::test
