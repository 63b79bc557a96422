/*
 * Checks what makes a playlist item playable: its fade duration, its amplification and its start
 * and stop actions, in memory, in XML and across clone and assign. Several tests take the item
 * from FullItem, send it down one path and compare single fields or the whole XML text, which
 * serves as a test of equality. Action lists come into being at the first Get call, so a test of
 * their absence must use the Peek calls. Number formats are shared state: they start out English,
 * and a switch affects what is written and read from then on.
 */
#include "playout/items/PlayableItem.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/tools/XmlTools.h"
#include "tests/playout/cueable/CueableTestSupport.h"

namespace kes::test {
namespace {

class PlayableItemTest : public ::testing::Test, protected CueableTestBase {
 protected:
  /// The names of the element's children in order.
  static std::vector<std::string> Children(const std::string& xml) {
    std::vector<std::string> names;
    for (const XMLNode& child : LoadXMLDocumentFromString(xml)->DocumentElement().ChildNodes())
      names.push_back(child.NodeName());
    return names;
  }
  // Gives the text of the first child with that name. A missing child yields a marker text, so it
  // cannot be mistaken for an element that is present but empty.
  static std::string ChildText(const std::string& xml, const std::string& name) {
    for (const XMLNode& child : LoadXMLDocumentFromString(xml)->DocumentElement().ChildNodes())
      if (child.NodeName() == name) return child.Text();
    return "<none>";
  }

  Ref<TTestNoteAction> Note(const std::string& title, const std::string& text) {
    Ref<TTestNoteAction> action = Make<TTestNoteAction>(data_);
    action->SetTitle(title);
    action->SetText(text);
    return action;
  }

  /// An item with a fade, an amplification, two start actions and one stop action.
  Ref<TTestPlayableItem> FullItem() {
    Ref<TTestPlayableItem> item = NewPlayable();
    item->SetTitle("Jingle");
    item->SetFadeDuration(35'000'000);
    item->SetAmplification(-3.5f);
    Ref<TTestPauseAction> pause = Make<TTestPauseAction>(data_);
    pause->SetPlaylist(2);
    pause->SetTimeOffset(-30);
    Ref<IActionList> start = item->GetStartActions();
    if (start) {
      start->Add(Entry(Note("Greeting", "Good morning")));
      start->Add(Entry(pause));
    }
    item->GetStopActions()->Add(Entry(Note("", "Bye")));
    return item;
  }

  static std::string NoteText(const Ref<IAction>& action) {
    auto* note = dynamic_cast<TTestNoteAction*>(action.get());
    return note ? note->Text() : "<not a note>";
  }

  ScopedFormatSettings formats_{EnglishFormats()};
};

TEST_F(PlayableItemTest, ANewItemIsPlayableWithNeutralValuesAndWritesNoneOfThem) {
  Ref<TTestPlayableItem> item = NewPlayable();
  EXPECT_TRUE(item->IsPlayable());
  EXPECT_FALSE(item->IsCueable());
  EXPECT_EQ(item->GetFadeDuration(), 0);
  EXPECT_EQ(item->GetAmplification(), 0.0f);
  ASSERT_TRUE(item->GetStartActions());
  ASSERT_TRUE(item->GetStopActions());
  EXPECT_NE(item->GetStartActions().get(), item->GetStopActions().get());
  EXPECT_EQ(item->GetStartActions()->GetCount(), 0);
  // Both lists exist by now, because the Get calls above made them, so this also shows that an
  // empty list is not written.
  EXPECT_EQ(Children(item->GetXMLUTF8(ofNone)), (std::vector<std::string>{"Title"}));
  EXPECT_THROW(item->BuildSource(nullptr, nullptr), Exception);
  EXPECT_THROW(item->GetCueData(), Exception);
}

TEST_F(PlayableItemTest, FadeAmplificationAndActionListsSurviveTheXMLRoundTrip) {
  Ref<TTestPlayableItem> item = FullItem();
  const std::string xml = item->GetXMLUTF8(ofIndent);
  EXPECT_EQ(Children(xml), (std::vector<std::string>{"Title", "FadeDuration", "Amplification", "StartActions",
                                                     "StopActions"}));
  EXPECT_EQ(ChildText(xml, "FadeDuration"), "35000000");
  EXPECT_EQ(ChildText(xml, "Amplification"), "-3.5");

  Ref<IPlaylistItem> copy = Read(xml);
  EXPECT_EQ(copy->GetFadeDuration(), 35'000'000);
  EXPECT_EQ(copy->GetAmplification(), -3.5f);
  Ref<IActionList> start = copy->GetStartActions();
  ASSERT_EQ(start->GetCount(), 2);
  EXPECT_EQ(start->GetItem(0)->GetTitle(), "Greeting");
  EXPECT_EQ(NoteText(start->GetItem(0)), "Good morning");
  EXPECT_NE(dynamic_cast<TTestPauseAction*>(start->GetItem(1).get()), nullptr);
  EXPECT_EQ(start->GetItem(1)->GetPlaylist(), 2);
  EXPECT_EQ(start->GetItem(1)->GetTimeOffset(), -30);
  ASSERT_EQ(copy->GetStopActions()->GetCount(), 1);
  EXPECT_EQ(NoteText(copy->GetStopActions()->GetItem(0)), "Bye");
  // Writing the copy again must give the same text, which also covers whatever is not compared
  // field by field above.
  EXPECT_EQ(copy->GetXMLUTF8(ofIndent), xml);
  EXPECT_EQ(Warnings(), 0u);
}

TEST_F(PlayableItemTest, AmplificationIsWrittenWithTheRegionalSeparatorAndReadWithEither) {
  Ref<TTestPlayableItem> item = FullItem();
  formats_.Use(GermanFormats());
  const std::string xml = item->GetXMLUTF8(ofNone);
  EXPECT_EQ(ChildText(xml, "Amplification"), "-3,5");
  // Switching back before reading pairs the comma text with English settings; the last check reads
  // a comma under German ones.
  formats_.Use(EnglishFormats());
  EXPECT_EQ(Read(xml)->GetAmplification(), -3.5f);
  formats_.Use(GermanFormats());
  EXPECT_EQ(Read(item->GetXMLUTF8(ofNone))->GetAmplification(), -3.5f);
}

TEST_F(PlayableItemTest, TheFilterLeavesOutFadeAndAmplificationButNotTheActions) {
  Ref<TTestPlayableItem> item = FullItem();
  // The listed properties are the ones left out. Title is among them, so of the five children of a
  // full item just the two lists remain.
  EXPECT_EQ(Children(item->GetFilteredXML({pidFadeDuration, pidAmplification, pidTitle})),
            (std::vector<std::string>{"StartActions", "StopActions"}));
}

TEST_F(PlayableItemTest, ReadingEmptiesTheListsAndKeepsFadeAndAmplificationTheElementDoesNotName) {
  Ref<TTestPlayableItem> item = FullItem();
  // Loads into an item that already holds values. The element names neither FadeDuration nor
  // Amplification, so 35000000 and -3.5 stay, while the lists are replaced: the start list goes
  // from two actions to none, and the stop list holds P in place of the old note.
  item->LoadFromXML(LoadXMLDocumentFromString(R"(<PlaylistItem Class="TestPlayable"><Title>X</Title>
      <StopActions><Action Class="TestPause"><Title>P</Title></Action></StopActions></PlaylistItem>)")
                        ->DocumentElement());
  EXPECT_EQ(item->GetFadeDuration(), 35'000'000);
  EXPECT_EQ(item->GetAmplification(), -3.5f);
  EXPECT_EQ(item->GetStartActions()->GetCount(), 0);
  ASSERT_EQ(item->GetStopActions()->GetCount(), 1);
  EXPECT_EQ(item->GetStopActions()->GetItem(0)->GetTitle(), "P");
}

TEST_F(PlayableItemTest, UnreadableValuesAreWarningsAndAnUnknownActionClassFailsWithItsPlace) {
  // Title stands after the two bad values, so finding it shows that reading goes on past them.
  Ref<IPlaylistItem> item = Read(R"(<PlaylistItem Class="TestPlayable"><FadeDuration>soon</FadeDuration>
      <Amplification>loud</Amplification><Title>Kept</Title></PlaylistItem>)");
  EXPECT_EQ(item->GetTitle(), "Kept");
  EXPECT_EQ(item->GetFadeDuration(), 0);
  EXPECT_EQ(item->GetAmplification(), 0.0f);
  EXPECT_EQ(Warnings(), 2u);
  try {
    Read(
        R"(<PlaylistItem Class="TestPlayable"><StartActions><Action Class="Nope"/></StartActions></PlaylistItem>)");
    // FAIL records the failure and returns from the test rather than throwing an Exception, so the
    // handler below does not swallow it.
    FAIL() << "an unknown action class must not load";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("Nope"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("StartActions"), std::string::npos) << e.Message();
  }
}

// One setter call and the change flags it must announce; flags of 0 mean that no announcement may
// come at all. The setter is a plain function pointer, so the lambdas in the table cannot capture
// anything.
struct SetterCase {
  const char* name;
  void (*set)(IPlaylistItem&);
  std::uint32_t flags;
};

// The cases named "same" set 0, the value a new item already has, so they depend on each round
// starting with a new item. A case that changed a shared item would spoil the ones after it.
const SetterCase kSetterCases[] = {
    {"fade", [](IPlaylistItem& i) { i.SetFadeDuration(10); }, cdPIItemData},
    {"same fade", [](IPlaylistItem& i) { i.SetFadeDuration(0); }, 0},
    {"amplification", [](IPlaylistItem& i) { i.SetAmplification(2.0f); }, cdPIItemData},
    {"same amplification", [](IPlaylistItem& i) { i.SetAmplification(0.0f); }, 0},
    {"through IAmplifyable",
     [](IPlaylistItem& i) { As<IAmplifyable>(Ref<IPlaylistItem>(&i))->SetAmplification(-1.0f); },
     cdPIItemData},
};

TEST_F(PlayableItemTest, SettersAnnounceItemDataOnlyWhenTheValueChanges) {
  for (const SetterCase& c : kSetterCases) {
    SCOPED_TRACE(c.name);
    Ref<TTestPlayableItem> item = NewPlayable();
    ChangeRecorder recorder(data_, Ref<IPlaylistItem>(item.get()));
    c.set(*item);
    const std::vector<std::uint32_t> flags = recorder.Take();
    if (c.flags == 0) {
      EXPECT_TRUE(flags.empty());
    } else {
      // The braces make a vector with one element, so equality demands exactly one announcement
      // with exactly these flags; a doubled one fails.
      EXPECT_EQ(flags, std::vector<std::uint32_t>{c.flags});
    }
  }
  Ref<TTestPlayableItem> item = NewPlayable();
  item->SetAmplification(-6.0f);
  EXPECT_EQ(As<IAmplifyable>(Ref<IPlaylistItem>(item.get()))->GetAmplification(), -6.0f);
}

TEST_F(PlayableItemTest, AssignAndCloneCopyTheActionListsDeeply) {
  Ref<TTestPlayableItem> item = FullItem();
  Ref<IPlaylistItem> clone = As<IPlaylistItem>(item->Clone());
  EXPECT_EQ(clone->GetFadeDuration(), 35'000'000);
  EXPECT_EQ(clone->GetAmplification(), -3.5f);
  ASSERT_EQ(clone->GetStartActions()->GetCount(), 2);
  EXPECT_NE(clone->GetStartActions().get(), item->GetStartActions().get());
  EXPECT_NE(clone->GetStartActions()->GetItem(0).get(), item->GetStartActions()->GetItem(0).get());
  // Taken before the clone is changed, this text is the reference twice: the clone must equal it
  // now, and the original must still equal it after the clone's edits.
  const std::string before = item->GetXMLUTF8(ofNone);
  EXPECT_EQ(clone->GetXMLUTF8(ofNone), before);
  clone->GetStartActions()->GetItem(0)->SetTitle("Changed");
  // One list is changed through an action in it, the other through the list itself, so sharing at
  // either level would show in the original's XML.
  clone->GetStopActions()->Clear();
  EXPECT_EQ(item->GetXMLUTF8(ofNone), before);

  Ref<TTestPlayableItem> target = NewPlayable();
  target->Assign(Ref<IPersistentListItem>(static_cast<IPlaylistItem*>(item.get())));
  EXPECT_EQ(target->GetXMLUTF8(ofNone), item->GetXMLUTF8(ofNone));
}

TEST_F(PlayableItemTest, ActionListsAreMadeOnlyWhenAskedForAndThenKept) {
  // Reports which lists exist without making them, as a Get call would.
  auto lists = [](const Ref<IPlaylistItem>& item) {
    Ref<IItemActionLists> peek = As<IItemActionLists>(item);
    return std::make_pair(peek->PeekStartActions() != nullptr, peek->PeekStopActions() != nullptr);
  };
  const auto none = std::make_pair(false, false);
  Ref<IPlaylistItem> plain(NewPlayable().get());
  plain->SetTitle("plain");
  // Copying, writing and reading an item without actions make no list, here or in the copy.
  Ref<IPlaylistItem> clone = As<IPlaylistItem>(plain->Clone());
  const std::string xml = plain->GetXMLUTF8(ofNone);
  Ref<IPlaylistItem> read = Read(xml);
  // These checks have to come before the first GetStartActions or GetStopActions, which would make
  // the very lists they expect to be absent.
  EXPECT_EQ(lists(plain), none);
  EXPECT_EQ(lists(clone), none);
  EXPECT_EQ(lists(read), none);
  EXPECT_EQ(Children(xml), (std::vector<std::string>{"Title"}));

  // Asked for, a list is made once and is the same list afterwards.
  Ref<IActionList> start = plain->GetStartActions();
  ASSERT_TRUE(start);
  EXPECT_EQ(plain->GetStartActions().get(), start.get());
  EXPECT_EQ(lists(plain), std::make_pair(true, false));
  start->Add(Entry(Note("Greeting", "Hello")));
  EXPECT_EQ(Children(plain->GetXMLUTF8(ofNone)), (std::vector<std::string>{"Title", "StartActions"}));

  // Assigning an item with actions over one without makes the list there; assigning one
  // without actions back empties it.
  clone->Assign(Ref<IPersistentListItem>(plain.get()));
  ASSERT_EQ(clone->GetStartActions()->GetCount(), 1);
  EXPECT_EQ(lists(clone), std::make_pair(true, false));
  clone->Assign(Ref<IPersistentListItem>(read.get()));
  // The source has no list at all, so Assign has to treat a missing list like an empty one.
  EXPECT_EQ(clone->GetStartActions()->GetCount(), 0);
  EXPECT_EQ(lists(read), none);
}

TEST_F(PlayableItemTest, AssigningFromAnItemThatIsNotPlayableFails) {
  Ref<TTestPlayableItem> item = FullItem();
  Ref<TTestItem> plain = NewItem();
  try {
    item->Assign(Ref<IPersistentListItem>(static_cast<IPlaylistItem*>(plain.get())));
    FAIL() << "a plain item has no playable data";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Item is not playable");
  }
  // The failed Assign must leave the target as it was: nothing may be overwritten or emptied
  // before the exception.
  EXPECT_EQ(item->GetFadeDuration(), 35'000'000);
  EXPECT_EQ(item->GetStartActions()->GetCount(), 2);
}

}  // namespace
}  // namespace kes::test
