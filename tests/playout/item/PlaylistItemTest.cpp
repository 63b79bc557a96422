/*
 * Checks how a playlist item behaves in memory, using a small concrete item class: its defaults,
 * the change flags that its setters announce, copying and cloning, the errors of operations it
 * does not support, and use from several threads. Announcement tests attach a ChangeRecorder after
 * preparing the item, so the preparation is not counted. Taking the recorded flags also empties
 * the recorder, which lets one test compare several steps in turn. Results are compared as whole
 * lists of flag masks, so a surplus announcement fails a test just as a wrong flag does.
 */
#include "playout/items/PlaylistItem.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/object/Exceptions.h"
#include "tests/playout/item/ItemTestSupport.h"

namespace kes::test {
namespace {

class PlaylistItemTest : public ::testing::Test, protected ItemTestBase {};

// Makes the item through the factory by interface, where other tests use NewItem, so the
// registration of the test class is covered too.
TEST_F(PlaylistItemTest, NewItemHasTheSafeDefaultsAndItsClassDescriptionAsTitle) {
  Ref<IPlaylistItem> item = Query<IPlaylistItem>(factory_.CreateObject(IPlaylistItem::IID, 0));
  ASSERT_TRUE(item);
  // A new item is not untitled: it carries its class description, so it already has a title to
  // write to XML.
  EXPECT_EQ(item->GetTitle(), "Test Item");
  EXPECT_EQ(item->GetXMLNodeName(), "TestItem");
  // -1.0 stands for "no start time". Zero could not, because 0.0 is a real TDateTime: midnight on
  // 1899-12-30.
  for (TStartTimeType type : {sttFixed, sttPlanned, sttReal})
    EXPECT_EQ(item->GetStartTime(type).Value, -1.0);
  EXPECT_EQ(item->GetArtists()->GetCount(), 0);
  EXPECT_EQ(item->GetAttributes()->GetCount(), 0);
  EXPECT_EQ(item->GetItemType(), pitUnknown);
  EXPECT_EQ(item->GetDuration(), 0);
  EXPECT_FALSE(item->GetColored());
  EXPECT_FALSE(item->GetHistoryFlag());
  EXPECT_TRUE(item->GetOptions().Empty());
  EXPECT_EQ(item->GetVolumeEnvelope()->GetCount(), 0);
  EXPECT_FALSE(item->GetIconData()->HasData());
  EXPECT_TRUE(item->GetCapabilities().Empty());
  EXPECT_TRUE(item->ErrorCheck());
  EXPECT_EQ(item->GetEffectivePlaybackEnd(), 0);
}

// The class reference can be asked whether it is abstract before anything is created; creating
// through it anyway raises EAbstractError instead of returning an item.
TEST_F(PlaylistItemTest, TheBaseClassItselfCannotBeMade) {
  EXPECT_TRUE(TPlaylistItem::ClassRef().IsAbstract());
  EXPECT_THROW(TPlaylistItem::ClassRef().Create(data_), EAbstractError);
  EXPECT_FALSE(TTestItem::ClassRef().IsAbstract());
}

// With nothing but a duration set, the playback and display ends both fall back to it, and as both
// begin at 0 the effective durations have the same value.
TEST_F(PlaylistItemTest, EffectiveEndsFollowTheDuration) {
  Ref<TTestItem> item = NewItem();
  item->SetDuration(1234567);
  EXPECT_EQ(item->GetEffectivePlaybackEnd(), 1234567);
  EXPECT_EQ(item->GetEffectivePlaybackDuration(), 1234567);
  EXPECT_EQ(item->GetEffectiveDisplayEnd(), 1234567);
  EXPECT_EQ(item->GetEffectiveDisplayDuration(), 1234567);
}

// One row of the announcement table. The change runs against a fresh item, and the flags are the
// complete mask expected in a single announcement, ORed together where a change belongs to two
// groups.
struct FlagCase {
  const char* name;
  // Runs twice on the same item, so it must set a constant value; the second run is what shows
  // that an equal value stays silent.
  std::function<void(IPlaylistItem&)> change;
  std::uint32_t flags;
};

TEST_F(PlaylistItemTest, EachSetterAnnouncesItsFlagOnceAndNothingForTheSameValue) {
  const std::vector<FlagCase> cases = {
      {"Title", [](IPlaylistItem& i) { i.SetTitle("T"); }, cdPIItemData},
      {"Comment", [](IPlaylistItem& i) { i.SetComment("C"); }, cdPIComment},
      {"ItemType", [](IPlaylistItem& i) { i.SetItemType(pitJingle); }, cdPIItemData},
      {"Duration", [](IPlaylistItem& i) { i.SetDuration(5); }, cdPIDuration},
      {"EndType", [](IPlaylistItem& i) { i.SetEndType("Fade"); }, cdPIItemData},
      {"Color", [](IPlaylistItem& i) { i.SetColor(0x123456); }, cdPIColor},
      {"Colored", [](IPlaylistItem& i) { i.SetColored(true); }, cdPIColor},
      {"Disabled", [](IPlaylistItem& i) { i.SetDisabled(true); }, cdPIItemData},
      {"Database", [](IPlaylistItem& i) { i.SetDatabase("db"); }, cdPIItemData},
      {"DatabaseID", [](IPlaylistItem& i) { i.SetDatabaseID("1"); }, cdPIItemData},
      {"PersistentDatabaseID", [](IPlaylistItem& i) { i.SetPersistentDatabaseID("1"); }, cdPIItemData},
      {"ExternalID", [](IPlaylistItem& i) { i.SetExternalID("x"); }, cdPIItemData},
      {"Fixed", [](IPlaylistItem& i) { i.SetStartTime(sttFixed, TDateTime(0.25)); }, cdPIStartTimes},
      {"Planned", [](IPlaylistItem& i) { i.SetStartTime(sttPlanned, TDateTime(46000.5)); }, cdPIStartTimes},
      {"Real", [](IPlaylistItem& i) { i.SetStartTime(sttReal, TDateTime(46000.75)); }, cdPIStartTimes},
      {"Option", [](IPlaylistItem& i) { i.SetOptions({pioNoLogging}); }, cdPIItemData},
      {"Linked", [](IPlaylistItem& i) { i.SetOptions({pioLinked}); }, cdPIItemData | cdPILinked},
      {"Flags", [](IPlaylistItem& i) { i.SetFlags({pifCustomized}); }, cdPIItemData},
      {"HistoryFlag", [](IPlaylistItem& i) { i.SetHistoryFlag(true); }, cdPIHistoryFlag},
      {"IconFilename", [](IPlaylistItem& i) { i.SetIconFilename("a.png"); }, cdPIIcon},
      {"IconData", [](IPlaylistItem& i) { i.GetIconData()->SetBase64String("AAEC"); }, cdPIIcon},
      {"Artists", [](IPlaylistItem& i) { i.GetArtists()->Add("A"); }, cdPIItemData},
      {"Attributes", [](IPlaylistItem& i) { i.GetAttributes()->SetValue("Mood", "calm"); }, cdPIItemData},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new item for each row keeps values set by earlier rows from turning this change into one
    // that changes nothing.
    Ref<TTestItem> item = NewItem();
    ChangeRecorder recorder(data_, Ref<IPlaylistItem>(item.get()));
    c.change(*item);
    // Comparing with a one-element list checks the mask and the count together: the same flag
    // announced twice would fail.
    EXPECT_EQ(recorder.Take(), std::vector<std::uint32_t>{c.flags});
    if (std::string(c.name) == "IconData") continue;  // inline data announces every assignment
    c.change(*item);
    if (std::string(c.name) == "Artists") {
      EXPECT_EQ(recorder.Take(), std::vector<std::uint32_t>{cdPIItemData}) << "a second line is a change";
      // Add appends, so the second run left two entries "A" and was a real change. Writing "A"
      // over the entry at index 1 is the artists' way of setting an equal value.
      item->GetArtists()->SetItem(1, "A");
    }
    EXPECT_TRUE(recorder.Take().empty()) << "the same value announced a change";
  }
}

// cdPIItemData is 8 and cdPILinked is 512, so a change that touches Linked gives 520. The bit
// follows the difference between the old and new sets, not the new set alone: removing Linked in
// the second step gives 520 as well, while adding pioFadeOnStop gives plain 8.
TEST_F(PlaylistItemTest, TogglingOnlyLinkedGives520AndAnotherOptionGives8) {
  Ref<TTestItem> item = NewItem();
  item->SetOptions({pioNoLogging});
  ChangeRecorder recorder(data_, Ref<IPlaylistItem>(item.get()));
  item->SetOptions({pioNoLogging, pioLinked});
  item->SetOptions({pioNoLogging});
  item->SetOptions({pioNoLogging, pioFadeOnStop});
  EXPECT_EQ(recorder.Take(), (std::vector<std::uint32_t>{520, 520, 8}));
}

// Both lists are empty on a new item, so clearing them must not be reported as a change.
TEST_F(PlaylistItemTest, ListChangesThatChangeNothingAnnounceNothing) {
  Ref<TTestItem> item = NewItem();
  ChangeRecorder recorder(data_, Ref<IPlaylistItem>(item.get()));
  item->GetArtists()->Clear();
  item->GetAttributes()->Clear();
  EXPECT_TRUE(recorder.Take().empty());
}

// Inside an update the flags are collected and go out as one mask when it ends. The artist list
// takes part as well, although it is a separate object from the item.
TEST_F(PlaylistItemTest, SettersInOneUpdateAnnounceOnceWithTheOredFlags) {
  Ref<TTestItem> item = NewItem();
  ChangeRecorder recorder(data_, Ref<IPlaylistItem>(item.get()));
  Updating(*item, [&] {
    item->SetDuration(10);
    item->SetComment("c");
    item->GetArtists()->Add("A");
  });
  EXPECT_EQ(recorder.Take(), std::vector<std::uint32_t>{cdPIDuration | cdPIComment | cdPIItemData});
}

// Gives the fields values that differ from the defaults, so a field missed in copying shows up.
// DatabaseID and PersistentDatabaseID differ on purpose, to tell which of them a copy was taken
// from. Options are left to the caller, and the item passed in is the one returned.
Ref<TTestItem> FilledItem(const Ref<TTestItem>& item) {
  item->SetTitle("Song");
  item->GetArtists()->Add("A");
  item->GetArtists()->Add("B");
  item->SetComment("comment");
  item->SetItemType(pitMusic);
  item->SetDuration(2'000'000'000);
  item->SetColor(0x563412);
  item->SetColored(true);
  item->SetEndType("Cold");
  // The fractions 0.5, 0.25 and 0.125 are exact in binary, so the tests can compare these times
  // with plain equality.
  item->SetStartTime(sttFixed, TDateTime(0.5));
  item->SetStartTime(sttPlanned, TDateTime(46000.25));
  item->SetStartTime(sttReal, TDateTime(46000.125));
  item->SetDatabase("db");
  item->SetDatabaseID("42");
  item->SetPersistentDatabaseID("other");
  item->SetExternalID("ext");
  item->GetAttributes()->SetValue("Mood", "calm");
  item->SetFlags({pifCustomized});
  // Positions count 10,000,000 units to the second, so this point lies one second into the item.
  item->GetVolumeEnvelope()->Add(10'000'000, -6.0f);
  item->SetIconFilename("icon.png");
  item->GetIconData()->SetBase64String("AAECAw==");
  item->SetDisabled(true);
  item->SetHistoryFlag(true);
  return item;
}

// The new item and the source both lack pioLinked, so the linked bit is missing from the mask. All
// the copied fields arrive in one announcement, not one for each field.
TEST_F(PlaylistItemTest, AssignCopiesTheDataAndAnnouncesAllButLinkedWhenLinkedAgrees) {
  Ref<TTestItem> source = FilledItem(NewItem());
  source->SetOptions({pioNoLogging});
  Ref<TTestItem> copy = NewItem();
  ChangeRecorder recorder(data_, Ref<IPlaylistItem>(copy.get()));
  copy->Assign(Ref<IPersistentListItem>(source.get()));
  EXPECT_EQ(recorder.Take(), std::vector<std::uint32_t>{AllPlaylistItemChangedDetails & ~cdPILinked});

  EXPECT_EQ(copy->GetTitle(), "Song");
  EXPECT_EQ(copy->GetArtistsString(), "A/B");
  EXPECT_EQ(copy->GetComment(), "comment");
  EXPECT_EQ(copy->GetItemType(), pitMusic);
  EXPECT_EQ(copy->GetDuration(), 2'000'000'000);
  EXPECT_EQ(copy->GetColor(), 0x563412);
  EXPECT_TRUE(copy->GetColored());
  EXPECT_EQ(copy->GetEndType(), "Cold");
  EXPECT_EQ(copy->GetStartTime(sttFixed).Value, 0.5);
  EXPECT_EQ(copy->GetStartTime(sttPlanned).Value, 46000.25);
  EXPECT_EQ(copy->GetStartTime(sttReal).Value, 46000.125);
  EXPECT_EQ(copy->GetDatabase(), "db");
  EXPECT_EQ(copy->GetDatabaseID(), "42");
  EXPECT_EQ(copy->GetPersistentDatabaseID(), "42") << "taken from the source's DatabaseID";
  EXPECT_EQ(copy->GetExternalID(), "ext");
  EXPECT_EQ(copy->GetAttributes()->GetValue("Mood"), "calm");
  EXPECT_EQ(copy->GetOptions(), TPlaylistItemOptions{pioNoLogging});
  EXPECT_EQ(copy->GetFlags(), TPlaylistItemFlags{pifCustomized});
  ASSERT_EQ(copy->GetVolumeEnvelope()->GetCount(), 1);
  EXPECT_EQ(copy->GetVolumeEnvelope()->GetPosition(0), 10'000'000);
  // The copy must own a separate envelope; sharing the object would let an edit of one item change
  // the other.
  EXPECT_NE(copy->GetVolumeEnvelope().get(), source->GetVolumeEnvelope().get());
  EXPECT_EQ(copy->GetIconFilename(), "icon.png");
  EXPECT_EQ(copy->GetIconData()->GetBase64String(), "AAECAw==");
  EXPECT_FALSE(copy->GetDisabled()) << "Disabled is not copied";
  EXPECT_FALSE(copy->GetHistoryFlag()) << "HistoryFlag is not copied";
}

TEST_F(PlaylistItemTest, AssignAnnouncesLinkedWhenLinkedDiffers) {
  Ref<TTestItem> source = NewItem();
  source->SetOptions({pioLinked});
  // The temporary returned by NewItem lives until the end of this statement, so the item still
  // exists when this reference takes hold of it.
  Ref<IPlaylistItem> copy(NewItem().get());
  ChangeRecorder recorder(data_, copy);
  copy->Assign(Ref<IPersistentListItem>(source.get()));
  EXPECT_EQ(recorder.Take(), std::vector<std::uint32_t>{AllPlaylistItemChangedDetails});
}

// An Assign that emptied the target before reading the source would lose the envelope, artists and
// icon here, because both are the same object.
TEST_F(PlaylistItemTest, AssignToItselfKeepsEverything) {
  Ref<TTestItem> item = FilledItem(NewItem());
  item->Assign(Ref<IPersistentListItem>(item.get()));
  EXPECT_EQ(item->GetVolumeEnvelope()->GetCount(), 1);
  EXPECT_EQ(item->GetArtistsString(), "A/B");
  EXPECT_TRUE(item->GetIconData()->HasData());
}

TEST_F(PlaylistItemTest, CloneIsANewItemOfTheConcreteClassWithTheSameElement) {
  Ref<TTestItem> item = FilledItem(NewItem());
  // Sets the fields that a copy does not take over as they stand. Without the last of these steps
  // the item would write the database ID "other" and its clone "42", and the texts would differ.
  item->SetDisabled(false);
  item->SetHistoryFlag(false);
  item->SetPersistentDatabaseID("42");
  Ref<IPersistentListItem> clone = item->Clone();
  ASSERT_TRUE(Query<IPlaylistItem>(clone));
  EXPECT_NE(clone.get(), static_cast<IPersistentListItem*>(item.get()));
  EXPECT_EQ(clone->GetXMLUTF8(ofIndent), item->GetXMLUTF8(ofIndent));
}

// The empty entry adds no separator either: the result is "A/B", not "A//B".
TEST_F(PlaylistItemTest, ArtistsStringSkipsEmptyEntries) {
  Ref<TTestItem> item = NewItem();
  for (const char* artist : {"A", "", "B"})
    item->GetArtists()->Add(artist);
  EXPECT_EQ(item->GetArtistsString(), "A/B");
}

TEST_F(PlaylistItemTest, SummaryIsTheClassDescriptionAndTheTitle) {
  Ref<TTestItem> item = NewItem();
  item->SetTitle("X");
  EXPECT_EQ(item->GetSummary(), "Test Item (X)");
}

// The messages are compared word for word, so rewording one breaks this test. Null arguments must
// give the same error, so the refusal comes before they are used. SetVolumeEnvelope is refused
// although GetVolumeEnvelope works on the same item.
TEST_F(PlaylistItemTest, PlayingCueingAndAutoCueRaiseTheirFixedTexts) {
  Ref<TTestItem> item = NewItem();
  EXPECT_FALSE(item->IsPlayable());
  EXPECT_FALSE(item->IsCueable());
  const std::string notPlayable = "Item is not playable";
  const std::string notCueable = "Item is not cueable";
  const std::vector<std::pair<std::string, std::function<void()>>> calls = {
      {notPlayable, [&] { item->GetStartActions(); }},
      {notPlayable, [&] { item->GetStopActions(); }},
      {notPlayable, [&] { item->GetFadeDuration(); }},
      {notPlayable, [&] { item->SetFadeDuration(1); }},
      {notPlayable, [&] { item->GetAmplification(); }},
      {notPlayable, [&] { item->SetAmplification(1); }},
      {notPlayable, [&] { item->BuildSource(nullptr, nullptr); }},
      {notCueable, [&] { item->GetCuePosition(TCuePositionType{}); }},
      {notCueable, [&] { item->SetCuePosition(TCuePositionType{}, 1); }},
      {notCueable, [&] { item->GetCueData(); }},
      {notCueable, [&] { item->GetPitch(); }},
      {notCueable, [&] { item->SetPitch(1); }},
      {notCueable, [&] { item->GetTempo(); }},
      {notCueable, [&] { item->SetTempo(1); }},
      {notCueable, [&] { item->SetVolumeEnvelope(nullptr); }},
      {"Item does not support auto cue", [&] { item->AutoSearchPosition(TCuePositionType{}); }},
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    try {
      calls[i].second();
      // Records the failure without leaving the loop, so the remaining calls are still tried.
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), calls[i].first);
    }
  }
}

// The valid types are the three used above; 3 is the first number past them, and both reading and
// writing must reject it.
TEST_F(PlaylistItemTest, AStartTimeTypeOutsideTheThreeIsARangeError) {
  Ref<TTestItem> item = NewItem();
  EXPECT_THROW(item->GetStartTime(static_cast<TStartTimeType>(3)), ERangeError);
  EXPECT_THROW(item->SetStartTime(static_cast<TStartTimeType>(3), TDateTime(1)), ERangeError);
}

TEST_F(PlaylistItemTest, ListsAndIconDataOutliveAReleasedItemSafely) {
  Ref<IStrings> artists;
  Ref<IInlineData> icon;
  {
    // The item's own reference ends with this block, while the list and the icon data taken from
    // it are used afterwards.
    Ref<TTestItem> item = NewItem();
    item->GetArtists()->Add("A");
    artists = item->GetArtists();
    icon = item->GetIconData();
  }
  artists->Add("B");
  EXPECT_EQ(artists->GetCount(), 2) << "the artists keep their item alive";
  icon->SetBase64String("AAEC");
  EXPECT_TRUE(icon->HasData());
}

TEST_F(PlaylistItemTest, TheIconDataSharesTheItemsLock) {
  Ref<TTestItem> item = NewItem();
  Ref<IInlineData> icon = item->GetIconData();
  std::thread other;
  // Starts as true, so the check below passes only if the reading taken under the lock really
  // replaced it.
  bool changedWhileHeld = true;
  item->BeginUpdate();
  other = std::thread([&] { icon->SetBase64String("AAEC"); });
  // The other thread waits for the item's lock; only this thread's release lets it in.
  changedWhileHeld = icon->HasData();
  // Must come before the join: the other thread is waiting for this lock, and joining first would
  // block both for good.
  item->EndUpdate();
  other.join();
  EXPECT_FALSE(changedWhileHeld);
  EXPECT_TRUE(icon->HasData());
}

TEST_F(PlaylistItemTest, ConcurrentEditsAndReadsOfOneItemStayConsistent) {
  Ref<TTestItem> item = NewItem();
  ChangeRecorder recorder(data_, Ref<IPlaylistItem>(item.get()));
  constexpr int kRounds = 200;
  std::thread writer([&] {
    for (int i = 0; i < kRounds; ++i) {
      item->GetArtists()->Add("A" + std::to_string(i));
      // The number makes each title differ from the one before; a repeated title would announce
      // nothing and the final count would fall short.
      item->SetTitle("T" + std::to_string(i));
      item->GetAttributes()->SetValue("N", std::to_string(i));
    }
  });
  std::thread reader([&] {
    for (int i = 0; i < kRounds; ++i) {
      const std::string xml = item->GetFilteredXML({});
      // The reader may see any stage of the edits, so it checks just the root element's name and
      // not the content.
      EXPECT_NE(xml.find("PlaylistItem"), std::string::npos);
      item->GetArtistsString();
    }
  });
  writer.join();
  reader.join();
  EXPECT_EQ(item->GetArtists()->GetCount(), kRounds);
  // Three changes in each of 200 rounds give 600 announcements. Both threads have been joined by
  // now, so none can still be on its way.
  EXPECT_EQ(recorder.Take().size(), static_cast<std::size_t>(3 * kRounds));
}

}  // namespace
}  // namespace kes::test
