/*
 * Checks how a cueable playlist item keeps its cue positions, its cue data list, tempo and pitch
 * consistent through edits, XML, copying, destruction and a change of lock. Setting a position
 * edits a marker in the list, and edits to the list or to a marker change the position the item
 * reports, so the tests drive both directions. The fixture builds on a test instance and a factory
 * that knows the test classes, and GoogleTest creates it anew for each test. A marker's move
 * reaches the item later, from the dispatch thread, so tests that check its announcement wait on a
 * recorder first.
 */
#include "playout/items/CueableItem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tools/XmlTools.h"
#include "tests/playout/cueable/CueableTestSupport.h"
#include "tests/support/ManualClock.h"

namespace kes::test {
namespace {

// The build has to define this macro as the fixture directory; file names are joined to it with a
// "/".
const std::string kFixtures = KES_CUEABLE_FIXTURES;

/// The fixture in the form the XML library writes it, so texts compare independent of spacing.
std::string Canonical(const std::string& name) {
  // The indent option has to match the one given to GetXMLUTF8 where the texts are compared, or
  // layout alone would make them differ.
  return SaveXMLToUTF8String(LoadXMLDocument(kFixtures + "/" + name), ofIndent);
}

class CueableItemTest : public ::testing::Test, protected CueableTestBase {
 protected:
  /// Adds a marker of `Kind` to the item's cue data directly, as an editor does.
  template <class Kind>
  Ref<Kind> AddMarker(const Ref<TTestCueableItem>& item, TCuePositionType type, TTimeValue position) {
    Ref<Kind> marker = Make<Kind>(data_, position, type);
    // Going through the list bypasses SetCuePosition, which moves an existing marker of the type,
    // so tests can build lists with several markers of one type.
    item->GetCueData()->Add(Entry(marker));
    // The caller gets the same object the list holds, so it can watch or move the entry in place.
    return marker;
  }
  /// "Class:Type@seconds" of every cue data item, in order.
  static std::vector<std::string> Markers(const Ref<IPlaylistItem>& item) {
    std::vector<std::string> out;
    Ref<ICueData> cueData = item->GetCueData();
    for (std::int32_t i = 0; i < cueData->GetCount(); ++i) {
      Ref<ICueDataItem> entry = cueData->GetItem(i);
      std::string text = As<IPersistentListItem>(entry)->GetObjectClassID();
      if (auto marker = Query<IBaseMarkerCueDataItem>(entry))
        text += ":" + GetCuePositionName(marker->GetPositionType());
      // A second is 10,000,000 time units, and std::to_string prints six decimals, so 12,000,000
      // becomes "1.200000".
      text += "@" + std::to_string(static_cast<double>(entry->GetPosition()) / kTimeValuePerSecond);
      out.push_back(text);
    }
    return out;
  }

  // Each test starts with English number formats, whatever an earlier one selected with Use.
  ScopedFormatSettings formats_{EnglishFormats()};
};

// One row of the end calculation: the inputs in whole seconds, the global options, then the
// expected results. A duration of 0 means unknown and forces both ends to 0, even with a cue out
// at 170.
struct EndCase {
  const char* name;
  std::int64_t duration, cueIn, cueOut, startNext, fadeOut, outro;
  TGlobalOptions options;
  // The playback end is the earliest of duration, cue out, start next and fade out; the display
  // end takes the last two only when their option is set. Each duration is its end minus cue in,
  // but not below 0. With 180, cue in 2, cue out 170, start next 165, fade out 168 and no option,
  // playback ends at 165 and lasts 163, while display ends at 170 and lasts 168.
  std::int64_t playbackEnd, playbackDuration, displayEnd, displayDuration;
};

const TGlobalOptions kNone;
// The options matter only to the display end: a fade out at 150 ends playback there under this
// option too, while the display runs on to 180.
const TGlobalOptions kStartNext{goStartNextEffectiveEnd};
const TGlobalOptions kFadeOut{goFadeOutEffectiveEnd};
const TGlobalOptions kBoth{goStartNextEffectiveEnd, goFadeOutEffectiveEnd};

// Seconds; 0 leaves a position unset.
const EndCase kEndCases[] = {
    {"all markers, no option", 180, 2, 170, 165, 168, 60, kNone, 165, 163, 170, 168},
    {"all markers, start next counts", 180, 2, 170, 165, 168, 60, kStartNext, 165, 163, 165, 163},
    {"all markers, fade out counts", 180, 2, 170, 165, 168, 60, kFadeOut, 165, 163, 168, 166},
    {"all markers, both count", 180, 2, 170, 165, 168, 60, kBoth, 165, 163, 165, 163},
    {"nothing set", 180, 0, 0, 0, 0, 0, kBoth, 180, 180, 180, 180},
    {"cue out only", 180, 0, 170, 0, 0, 0, kNone, 170, 170, 170, 170},
    {"cue out at the duration", 180, 0, 180, 0, 0, 0, kNone, 180, 180, 180, 180},
    {"cue out past the duration", 180, 0, 200, 0, 0, 0, kNone, 180, 180, 180, 180},
    {"fade out only, not counted", 180, 0, 0, 0, 150, 0, kStartNext, 150, 150, 180, 180},
    {"fade out only, counted", 180, 0, 0, 0, 150, 0, kFadeOut, 150, 150, 150, 150},
    {"fade out after cue out", 180, 0, 170, 0, 175, 0, kBoth, 170, 170, 170, 170},
    {"start next only, counted", 180, 10, 0, 160, 0, 0, kStartNext, 160, 150, 160, 150},
    {"fade out before start next", 180, 0, 0, 120, 100, 0, kStartNext, 100, 100, 120, 120},
    {"start next past the duration", 180, 0, 0, 200, 0, 0, kBoth, 180, 180, 180, 180},
    {"outro changes no end", 180, 0, 0, 0, 0, 60, kBoth, 180, 180, 180, 180},
    {"outro with cue out and fade out", 180, 0, 170, 0, 168, 60, kNone, 168, 168, 170, 170},
    {"cue in past every end", 180, 175, 170, 0, 0, 0, kBoth, 170, 0, 170, 0},
    {"unknown duration", 0, 0, 170, 165, 0, 0, kBoth, 0, 0, 0, 0},
};

TEST_F(CueableItemTest, EffectiveEndsFollowCueOutStartNextFadeOutAndTheGlobalOptions) {
  for (const EndCase& c : kEndCases) {
    // Names the row in a failure message; the checks below are EXPECTs, so one bad row does not
    // stop the rest.
    SCOPED_TRACE(c.name);
    instance_->SetOptions(c.options);
    // A new item per row keeps markers of the previous row from leaking in, since the options are
    // the only state carried on the shared instance.
    Ref<TTestCueableItem> item = NewCueable();
    item->SetDuration(Seconds(c.duration));
    item->SetCuePosition(ptCueIn, Seconds(c.cueIn));
    item->SetCuePosition(ptCueOut, Seconds(c.cueOut));
    item->SetCuePosition(ptStartNext, Seconds(c.startNext));
    item->SetCuePosition(ptFadeOut, Seconds(c.fadeOut));
    item->SetCuePosition(ptOutro, Seconds(c.outro));
    EXPECT_EQ(item->GetEffectivePlaybackEnd(), Seconds(c.playbackEnd));
    EXPECT_EQ(item->GetEffectivePlaybackDuration(), Seconds(c.playbackDuration));
    EXPECT_EQ(item->GetEffectiveDisplayEnd(), Seconds(c.displayEnd));
    EXPECT_EQ(item->GetEffectiveDisplayDuration(), Seconds(c.displayDuration));
  }
}

TEST_F(CueableItemTest, SettingAPositionAddsMovesAndDeletesItsMarkerAndAnnouncesIt) {
  Ref<TTestCueableItem> item = NewCueable();
  WaitingRecorder recorder(data_, Ref<IPlaylistItem>(item.get()));
  item->SetCuePosition(ptOutro, Seconds(60));
  // Adding the marker and changing the value are announced in one message with both bits, already
  // there when the setter returns.
  EXPECT_EQ(recorder.Take(), std::vector<std::uint32_t>{cdPIPositionValue | cdPICueData});
  ASSERT_EQ(item->GetCueData()->GetCount(), 1);
  Ref<IMarkerCueDataitem> marker = Query<IMarkerCueDataitem>(item->GetCueData()->GetItem(0));
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->GetPositionType(), ptOutro);
  EXPECT_EQ(marker->GetPosition(), Seconds(60));
  EXPECT_EQ(item->GetCuePosition(ptOutro), Seconds(60));

  item->SetCuePosition(ptOutro, Seconds(60));
  EXPECT_TRUE(recorder.Take().empty()) << "the same value announces nothing";

  item->SetCuePosition(ptOutro, Seconds(62));
  EXPECT_EQ(item->GetCueData()->GetCount(), 1);
  EXPECT_EQ(marker->GetPosition(), Seconds(62)) << "the marker itself moves";
  EXPECT_EQ(item->GetCuePosition(ptOutro), Seconds(62));
  // The moved marker reaches the list, and through it the item, from the dispatch thread.
  ASSERT_TRUE(recorder.WaitFor(cdPICueData));
  // WaitFor leaves the collected flags in place, so this takes both messages: the value change
  // from the setter, then the cue data change from the dispatch thread. The size is asserted
  // before indexing.
  const std::vector<std::uint32_t> moved = recorder.Take();
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[0], cdPIPositionValue);
  EXPECT_EQ(moved[1], cdPICueData);

  item->SetCuePosition(ptOutro, 0);
  EXPECT_EQ(item->GetCueData()->GetCount(), 0);
  EXPECT_EQ(item->GetCuePosition(ptOutro), 0);
  // Deleting is announced like adding, in one combined message without a wait, unlike the move
  // above.
  EXPECT_EQ(recorder.Take(), std::vector<std::uint32_t>{cdPIPositionValue | cdPICueData});
}

TEST_F(CueableItemTest, PositionsFollowTheCueMarkersOnlyWithTheLastMarkerOfATypeWinning) {
  Ref<TTestCueableItem> item = NewCueable();
  Ref<TMarkerCueDataItem> first = AddMarker<TMarkerCueDataItem>(item, ptFadeOut, Seconds(100));
  EXPECT_EQ(item->GetCuePosition(ptFadeOut), Seconds(100));
  AddMarker<TAlternativeMarkerCueDataItem>(item, ptFadeOut, Seconds(90));
  AddMarker<TAlternativeMarkerCueDataItem>(item, ptCueOut, Seconds(95));
  item->GetCueData()->Add(Entry(Make<TTrackCueDataItem>(data_, Seconds(30))));
  EXPECT_EQ(item->GetCuePosition(ptFadeOut), Seconds(100)) << "alternative markers set nothing";
  EXPECT_EQ(item->GetCuePosition(ptCueOut), 0);
  EXPECT_EQ(item->GetCuePosition(ptCueIn), 0) << "a track marker is no cue marker";

  AddMarker<TMarkerCueDataItem>(item, ptFadeOut, Seconds(120));
  EXPECT_EQ(item->GetCuePosition(ptFadeOut), Seconds(120));
  // The setter moves the first plain marker of the type, but the getter reports the last one. With
  // markers at 100 and 120, setting 110 gives 110 and 120, so the getter still answers 120.
  item->SetCuePosition(ptFadeOut, Seconds(110));
  EXPECT_EQ(first->GetPosition(), Seconds(110)) << "the first marker of the type moves";
  EXPECT_EQ(item->GetCuePosition(ptFadeOut), Seconds(120)) << "the later marker still wins";

  // Index 4 is the marker at 120, added after the first marker, two alternatives and the track;
  // without it the first one, now at 110, counts again.
  item->GetCueData()->Delete(4);
  EXPECT_EQ(item->GetCuePosition(ptFadeOut), Seconds(110));
  item->SetCuePosition(ptFadeOut, 0);
  EXPECT_EQ(Markers(Ref<IPlaylistItem>(item.get())),
            (std::vector<std::string>{"AlternativeMarker:FadeOut@90.000000",
                                      "AlternativeMarker:CueOut@95.000000", "Track@30.000000"}))
      << "deleting a position leaves the alternative markers";
  // A value outside the position types has to raise an error instead of reading as an unset
  // position.
  EXPECT_THROW(item->GetCuePosition(static_cast<TCuePositionType>(12)), ERangeError);
}

TEST_F(CueableItemTest, MovingAMarkerDirectlyUpdatesThePositionFromTheDispatchThread) {
  Ref<TTestCueableItem> item = NewCueable();
  Ref<TMarkerCueDataItem> marker = AddMarker<TMarkerCueDataItem>(item, ptStartNext, Seconds(30));
  // Created after the marker is added, so the recorder observes only the move.
  WaitingRecorder recorder(data_, Ref<IPlaylistItem>(item.get()));
  marker->SetPosition(Seconds(45));
  // WaitFor needs both bits in a single message. The marker was moved behind the item's back, so
  // the item learns of the new value and the list change together; the position is read only after
  // that.
  ASSERT_TRUE(recorder.WaitFor(cdPICueData | cdPIPositionValue));
  EXPECT_EQ(item->GetCuePosition(ptStartNext), Seconds(45));
}

TEST_F(CueableItemTest, TempoAndPitchAreStoredAnnouncedAndWrittenOnlyWhenSet) {
  Ref<TTestCueableItem> item = NewCueable();
  EXPECT_EQ(item->GetCapabilities(), (TPlaylistItemCapabilities{picPlayable, picCueable}));
  EXPECT_EQ(item->GetTempo(), 0.0f);
  EXPECT_EQ(item->GetPitch(), 0.0f);
  const std::string empty = item->GetXMLUTF8(ofNone);
  EXPECT_EQ(empty.find("Tempo"), std::string::npos);
  EXPECT_EQ(empty.find("Pitch"), std::string::npos);
  EXPECT_EQ(empty.find("CueData"), std::string::npos);

  ChangeRecorder recorder(data_, Ref<IPlaylistItem>(item.get()));
  item->SetTempo(2.5f);
  // Repeating the same tempo must announce nothing, so a single tempo flag is expected below.
  item->SetTempo(2.5f);
  item->SetPitch(-1.25f);
  EXPECT_EQ(recorder.Take(), (std::vector<std::uint32_t>{cdPITempo, cdPIPitch}));

  // Numbers are written with the decimal comma of the current formats. Switching back to English
  // before reading shows that the reader accepts "2,5" even when the current separator is a point.
  formats_.Use(GermanFormats());
  const std::string xml = item->GetXMLUTF8(ofNone);
  EXPECT_NE(xml.find("<Tempo>2,5</Tempo>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<Pitch>-1,25</Pitch>"), std::string::npos) << xml;
  formats_.Use(EnglishFormats());
  Ref<IPlaylistItem> copy = Read(xml);
  EXPECT_EQ(copy->GetTempo(), 2.5f);
  EXPECT_EQ(copy->GetPitch(), -1.25f);
  // Tempo is 2.5 here, yet naming its ID in the filter keeps the element out of the text.
  EXPECT_EQ(item->GetFilteredXML({pidTempo, pidPitch}).find("Tempo"), std::string::npos);
  // Even handing the item its own current envelope has to throw.
  EXPECT_THROW(item->SetVolumeEnvelope(item->GetVolumeEnvelope()), Exception);
}

TEST_F(CueableItemTest, TheOlderElementPerPositionFormIsReadAfterTheCueDataElement) {
  Ref<IPlaylistItem> item = factory_.CreatePlaylistItemFromXML(
      LoadXMLDocument(kFixtures + "/legacy-positions.xml")->DocumentElement());
  EXPECT_EQ(Markers(item), (std::vector<std::string>{
                               "Marker:CueIn@2.000000",
                               "Marker:Ramp1@1.200000",
                               "Marker:FadeOut@170.000000",
                               "AlternativeMarker:FadeOut@165.000000",
                               "Marker:Outro@60.000000",
                               "Marker:Outro@61.000000",
                           }));
  EXPECT_EQ(item->GetCuePosition(ptCueIn), Seconds(2));
  // This is 1.2 seconds in time units, written out because the value is not a whole second.
  EXPECT_EQ(item->GetCuePosition(ptRamp1), 12'000'000);
  EXPECT_EQ(item->GetCuePosition(ptFadeOut), Seconds(170));
  // Outro markers at 60 and 61 are both kept, and the later one in the list decides.
  EXPECT_EQ(item->GetCuePosition(ptOutro), Seconds(61));
  EXPECT_EQ(item->GetTempo(), 1.5f);
  EXPECT_EQ(item->GetPitch(), -2.0f);
  // Fade out at 170 minus cue in at 2; the outro at 61 does not shorten playback.
  EXPECT_EQ(item->GetEffectivePlaybackDuration(), Seconds(168));
  EXPECT_EQ(Warnings(), 0u);
  EXPECT_EQ(item->GetXMLUTF8(ofIndent), Canonical("legacy-positions-written.xml"));
  // Reading back what was just written must give the same markers in the same order, which matters
  // because the last of a type wins.
  EXPECT_EQ(Markers(Read(item->GetXMLUTF8(ofNone))), Markers(item));
}

TEST_F(CueableItemTest, ReadingResetsTempoPitchAndCueDataAndSkipsUnreadablePositions) {
  Ref<TTestCueableItem> item = NewCueable();
  item->SetTempo(3.0f);
  item->SetCuePosition(ptHookIn, Seconds(5));
  // Loads into an item that already has a tempo and a hook in, neither of which the XML mentions,
  // so both must fall back to 0. "later" is no number: it costs one warning and is skipped, while
  // the next value, 70000000, becomes 7 seconds.
  item->LoadFromXML(
      LoadXMLDocumentFromString(
          "<PlaylistItem Class=\"TestCueable\"><HookOut><Value>later</Value><Value>70000000</Value>"
          "</HookOut></PlaylistItem>")
          ->DocumentElement());
  EXPECT_EQ(item->GetTempo(), 0.0f);
  EXPECT_EQ(item->GetCuePosition(ptHookIn), 0);
  EXPECT_EQ(item->GetCuePosition(ptHookOut), Seconds(7));
  EXPECT_EQ(item->GetCueData()->GetCount(), 1);
  EXPECT_EQ(Warnings(), 1u);
}

TEST_F(CueableItemTest, CopiesGetTheirOwnCueDataAndCopiesOfTheListAreUnbound) {
  Ref<TTestCueableItem> item = NewCueable();
  item->SetDuration(Seconds(200));
  item->SetTempo(4.0f);
  item->SetCuePosition(ptCueOut, Seconds(190));
  Ref<IPlaylistItem> clone = As<IPlaylistItem>(item->Clone());
  EXPECT_EQ(clone->GetCuePosition(ptCueOut), Seconds(190));
  EXPECT_EQ(clone->GetTempo(), 4.0f);
  EXPECT_NE(clone->GetCueData().get(), item->GetCueData().get());
  // The list and its entries must both be new objects; with shared markers, moving the clone's cue
  // out to 180 would also move the original's.
  EXPECT_NE(clone->GetCueData()->GetItem(0).get(), item->GetCueData()->GetItem(0).get());
  clone->SetCuePosition(ptCueOut, Seconds(180));
  EXPECT_EQ(item->GetCuePosition(ptCueOut), Seconds(190));

  // Cloning only the list yields a plain TCueData without the tie to an item, so clearing the copy
  // neither announces a change on the item nor empties its list.
  Ref<IPersistentList> copy = item->GetCueData()->Clone();
  EXPECT_EQ(dynamic_cast<TPlaylistItemCueData*>(copy.get()), nullptr);
  ASSERT_NE(dynamic_cast<TCueData*>(copy.get()), nullptr);
  ChangeRecorder recorder(data_, Ref<IPlaylistItem>(item.get()));
  copy->Clear();
  EXPECT_TRUE(recorder.Take().empty());
  EXPECT_EQ(item->GetCueData()->GetCount(), 1);

  Ref<TTestPlayableItem> playable = NewPlayable();
  // Assigning from a playable item that is not cueable must be refused.
  EXPECT_THROW(item->Assign(Ref<IPersistentListItem>(static_cast<IPlaylistItem*>(playable.get()))),
               Exception);
}

TEST_F(CueableItemTest, TheCueDataOutlivesItsItemWithoutReachingBack) {
  Ref<ICueData> cueData;
  {
    Ref<TTestCueableItem> item = NewCueable();
    item->SetCuePosition(ptCueIn, Seconds(1));
    // Keeps the list alive past the block, where the test's reference to the item ends.
    cueData = item->GetCueData();
  }
  // Adding and moving entries would both normally notify the item; with it gone, the list must
  // still accept them and end up with two entries.
  cueData->Add(Entry(Make<TMarkerCueDataItem>(data_, Seconds(3), ptOutro)));
  cueData->GetItem(0)->SetPosition(Seconds(2));
  EXPECT_EQ(cueData->GetCount(), 2);
}

TEST_F(CueableItemTest, AnItemAndItsCueDataLockTogetherAlsoAfterTakingASharedLock) {
  Ref<TTestCueableItem> item = NewCueable();
  Ref<TMutex> shared = Make<TMutex>();
  item->SetSharedLock(Ref<IMutex>(shared.get()));
  // The concrete type is needed to reach CurrentMutex. The pointer owns nothing and relies on the
  // item keeping its list alive.
  auto* cueData = dynamic_cast<TPlaylistItemCueData*>(item->GetCueData().get());
  ASSERT_NE(cueData, nullptr);
  // Both must report the very same mutex object, and it must be the shared one, not merely one
  // lock each.
  EXPECT_EQ(cueData->CurrentMutex(), item->CurrentMutex());
  EXPECT_EQ(item->CurrentMutex(), static_cast<IMutex*>(shared.get()));
  // A position write touches item and list alike, so this shows that both still work under the
  // shared lock.
  item->SetCuePosition(ptHookIn, Seconds(4));
  EXPECT_EQ(item->GetCuePosition(ptHookIn), Seconds(4));
}

}  // namespace
}  // namespace kes::test
