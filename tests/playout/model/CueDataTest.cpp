/*
 * Checks that a cue list keeps its items through XML, in-memory copying and the import of CUE
 * sheets. The tests build lists on the shared model fixture, change or reload them, then read the
 * items back through their interfaces, because one list mixes markers and tracks. Loading replaces
 * the whole content, so several tests fill the list beforehand to see the old items go, or stay
 * when the load throws. The last two tests look at loading from outside: what an observer is told
 * and what concurrent readers see.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/interfaces/IStrings.h"
#include "core/messaging/MessageQueue.h"
#include "core/object/Exceptions.h"
#include "core/types/KestrovaEnums.h"
#include "playout/model/CueData.h"
#include "playout/model/CueDataItem.h"
#include "tests/playout/model/ModelTestSupport.h"
#include "tests/support/TempFolder.h"

namespace kes {
namespace {

// Positions are integer counts of 100 ns, so a second is 10,000,000 of them.
constexpr TTimeValue kSecond = kTimeValuePerSecond;

// Minutes, seconds and frames of 1/75 s as 100-ns units, truncated.
constexpr TTimeValue CueTime(std::int64_t m, std::int64_t s, std::int64_t f) {
  // Everything is multiplied before the one division, so only the final fraction is lost. For
  // 3:25:40 the frame count is (205 * 75) + 40 = 15415, and 15415 * 10,000,000 / 75 gives
  // 2055333333. Dividing the frames by 75 first would drop them altogether.
  return ((m * 60 + s) * 75 + f) * kSecond / 75;
}

// The model base is built before the members here, so the factory already knows the core classes
// when a test makes or loads items.
class CueDataTest : public ::testing::Test, protected test::ModelTestBase {
 protected:
  Ref<TCueData> NewCueData() { return Make<TCueData>(data_); }
  // Artists are added in the given order and unfiltered. Empty names go in too, which the tests
  // use to tell stored artists from displayed ones.
  Ref<TTrackCueDataItem> Track(TTimeValue position, std::initializer_list<const char*> artists,
                               const std::string& title) {
    auto track = Make<TTrackCueDataItem>(data_, position);
    for (const char* artist : artists)
      track->GetArtists()->Add(artist);
    track->SetTitle(title);
    return track;
  }
  static void Add(const Ref<TCueData>& list, const Ref<IInterface>& item) { list->Add(item); }
  // Gives the joined display form, for example "X/Z", so one comparison covers both the names and
  // their order.
  static std::string Artists(const Ref<ICueDataItem>& item) {
    return As<ITrackCueDataItem>(item)->GetArtistsString();
  }
  // Binary mode keeps CR and LF exactly as the test wrote them, which the line-ending cases depend
  // on. The stream closes on return, so a load that follows finds the whole text, and writing the
  // same name again replaces the old content.
  void WriteText(const std::string& name, const std::string& text) {
    std::ofstream out(folder_ / name, std::ios::binary);
    out << text;
  }

  test::TempFolder folder_{"kes-cuedata"};
};

TEST_F(CueDataTest, EveryRegisteredItemKindRoundTripsThroughXml) {
  auto list = NewCueData();
  // The odd 3 units make this 120000003, a position that would not survive rounding to
  // milliseconds or passing through a coarser time format.
  Add(list, Make<TMarkerCueDataItem>(data_, 12 * kSecond + 3, ptFadeOut));
  Add(list, Make<TAlternativeMarkerCueDataItem>(data_, 7 * kSecond, ptStartNext));
  // The empty artist in the middle has to come back as an entry of its own, since the counts and
  // each index are compared below.
  Add(list, Track(205 * kSecond, {"A", "", "B"}, "T"));
  Add(list, Track(0, {}, ""));
  Add(list, Make<TMarkerCueDataItem>(data_, 0, ptAnchor));

  const std::string text = list->GetXMLUTF8(ofIndent);
  // The copy is read from parsed text rather than from the document the list built, so escaping
  // and number formatting are part of the round trip.
  Ref<IXMLDocument> document = LoadXMLDocumentFromString(text);
  const XMLNode root = document->DocumentElement();
  ASSERT_EQ(root.NodeName(), "CueData");
  const auto elements = root.ChildNodes();
  ASSERT_EQ(elements.size(), 5u);
  EXPECT_EQ(elements[0].NodeName(), "CueDataItem");
  EXPECT_EQ(elements[0].GetAttribute("Class"), "Marker");
  EXPECT_EQ(elements[0].GetAttribute("Type"), "FadeOut");
  EXPECT_EQ(elements[0].GetAttribute("Position"), std::to_string(12 * kSecond + 3));
  EXPECT_EQ(elements[1].GetAttribute("Class"), "AlternativeMarker");
  EXPECT_EQ(elements[2].GetAttribute("Class"), "Track");
  // A missing child converts to false. The fourth item has no title, so its element must lack the
  // node rather than hold an empty one.
  EXPECT_FALSE(elements[3].ChildByName("Title")) << "an empty title is not written";

  auto copy = NewCueData();
  copy->LoadFromXML(root);
  // The loop indexes both lists with the same i, so unequal counts have to end the test here.
  ASSERT_EQ(copy->GetCount(), list->GetCount());
  for (std::int32_t i = 0; i < copy->GetCount(); ++i) {
    const Ref<ICueDataItem> original = list->GetItem(i);
    const Ref<ICueDataItem> read = copy->GetItem(i);
    EXPECT_EQ(read->GetObjectClassID(), original->GetObjectClassID()) << i;
    EXPECT_EQ(read->GetPosition(), original->GetPosition()) << i;
    EXPECT_EQ(read->GetDescription(), original->GetDescription()) << i;
    EXPECT_EQ(read->GetParameters(), original->GetParameters()) << i;
    // Comparing which interfaces each pair answers to catches an item recreated as a different
    // marker kind even if its texts happen to match.
    EXPECT_EQ(bool(Query<IMarkerCueDataitem>(read)), bool(Query<IMarkerCueDataitem>(original))) << i;
    EXPECT_EQ(bool(Query<IAlternativeMarkerCueDataItem>(read)),
              bool(Query<IAlternativeMarkerCueDataItem>(original)))
        << i;
    // Query yields an empty reference for an interface the item lacks, so tracks pass over this
    // branch and markers over the next one.
    if (auto marker = Query<IBaseMarkerCueDataItem>(original)) {
      EXPECT_EQ(As<IBaseMarkerCueDataItem>(read)->GetPositionType(), marker->GetPositionType()) << i;
    }
    if (auto track = Query<ITrackCueDataItem>(original)) {
      const Ref<ITrackCueDataItem> readTrack = As<ITrackCueDataItem>(read);
      EXPECT_EQ(readTrack->GetTitle(), track->GetTitle()) << i;
      ASSERT_EQ(readTrack->GetArtists()->GetCount(), track->GetArtists()->GetCount()) << i;
      for (int a = 0; a < track->GetArtists()->GetCount(); ++a)
        EXPECT_EQ(readTrack->GetArtists()->GetItem(a), track->GetArtists()->GetItem(a)) << i;
    }
  }
  // The checks in the loop would also pass if both lists were wrong in the same way, so these pin
  // the actual texts.
  EXPECT_EQ(copy->GetItem(0)->GetParameters(), GetCuePositionDisplayName(ptFadeOut));
  EXPECT_EQ(copy->GetItem(0)->GetDescription(), "Cue Marker");
  EXPECT_EQ(copy->GetItem(1)->GetDescription(), "Alternative Cue Marker");
  EXPECT_EQ(copy->GetItem(2)->GetDescription(), "Track Marker");
  EXPECT_EQ(Warnings(), 0u);
}

// The factory filters its classes by the interface asked for. Three classes are cue items, the
// same three the XML round trip uses, and just one of them is also addable.
TEST_F(CueDataTest, TrackIsOfferedForAddingAndMarkersAreNot) {
  const auto addable = factory_.GetClasses(IAddableCueDataItem::IID);
  ASSERT_EQ(addable.size(), 1u);
  EXPECT_EQ(addable[0]->GetClassID(), "Track");
  EXPECT_EQ(factory_.GetClasses(ICueDataItem::IID).size(), 3u);
}

// Bad attribute values do not reject an item: all three elements become items, and what cannot be
// read keeps a fallback value.
TEST_F(CueDataTest, UnknownMarkerTypeKeepsTheTypeAndUnreadablePositionIsAWarning) {
  Ref<IXMLDocument> document = LoadXMLDocumentFromString(
      "<CueData>"
      "<CueDataItem Class='Marker' Position='50' Type='fadeout'/>"
      "<CueDataItem Class='Marker' Position='soon' Type='Outro'/>"
      "<CueDataItem Class='Track' Position='70'><Artist>X</Artist><Title>Y</Title><Artist>Z</Artist>"
      "</CueDataItem>"
      "</CueData>");
  auto list = NewCueData();
  list->LoadFromXML(document->DocumentElement());
  ASSERT_EQ(list->GetCount(), 3);
  // Type names are case-sensitive. The writer produces "FadeOut", so "fadeout" is unknown and the
  // marker stays at ptCueIn.
  EXPECT_EQ(As<IBaseMarkerCueDataItem>(list->GetItem(0))->GetPositionType(), ptCueIn);
  EXPECT_EQ(list->GetItem(0)->GetPosition(), 50);
  EXPECT_EQ(As<IBaseMarkerCueDataItem>(list->GetItem(1))->GetPositionType(), ptOutro);
  // The unreadable "soon" leaves position 0, while the type of the same element is still taken.
  EXPECT_EQ(list->GetItem(1)->GetPosition(), 0);
  // Artist elements are collected on both sides of the title, in document order.
  EXPECT_EQ(Artists(list->GetItem(2)), "X/Z");
  EXPECT_EQ(Warnings(), 1u);
}

// The separators appear only between parts that exist: "/" between non-empty artists and " - "
// when there is both an artist text and a title. So {"", "A", ""} without a title gives plain "A",
// with no stray slash or dash.
TEST_F(CueDataTest, TrackParametersJoinArtistsAndTitle) {
  struct Case {
    std::initializer_list<const char*> artists;
    const char* title;
    const char* expected;
  };
  for (const Case& c : {Case{{"A", "B"}, "T", "A/B - T"}, Case{{}, "T", "T"}, Case{{"A"}, "", "A"},
                        Case{{"", "A", ""}, "", "A"}, Case{{}, "", ""}}) {
    EXPECT_EQ(Track(0, c.artists, c.title)->GetParameters(), c.expected) << c.expected;
  }
}

// This item kind lives in memory only. It can be written to XML and copied between lists, but its
// class name cannot be turned back into an item.
TEST_F(CueDataTest, EndOfFileWarningMarkerIsRecognisedButNeverReadBack) {
  auto warning = Make<TEOFWarningCueDataItem>(data_, 42 * kSecond);
  const Ref<ICueDataItem> item(static_cast<ICueDataItem*>(warning.get()));
  EXPECT_TRUE(Query<IEOFWarningCueDataItem>(item));
  EXPECT_FALSE(Query<IMarkerCueDataitem>(item));
  EXPECT_FALSE(Query<IBaseMarkerCueDataItem>(item));
  // Without a description of its own the item shows its class name, the same text that ends up in
  // the Class attribute below.
  EXPECT_EQ(item->GetDescription(), "TEOFWarningCueDataItem");
  EXPECT_EQ(item->GetParameters(), "");
  EXPECT_EQ(item->GetPosition(), 42 * kSecond);

  auto list = NewCueData();
  // A readable marker comes first, so the load meets a good element before the one it cannot
  // create. That makes a partly replaced list possible and worth checking for.
  Add(list, Make<TMarkerCueDataItem>(data_, kSecond, ptCueOut));
  Add(list, item);
  Ref<IXMLDocument> document = LoadXMLDocumentFromString(list->GetXMLUTF8(ofFlat));
  EXPECT_EQ(document->DocumentElement().ChildNodes()[1].GetAttribute("Class"), "TEOFWarningCueDataItem");

  auto target = NewCueData();
  // Stands for the content that must outlive the failed load: afterwards the list holds this track
  // and nothing of the marker that was readable.
  Add(target, Track(3, {"kept"}, ""));
  EXPECT_THROW(target->LoadFromXML(document->DocumentElement()), EXMLError);
  ASSERT_EQ(target->GetCount(), 1);
  EXPECT_EQ(Artists(target->GetItem(0)), "kept");

  auto copy = NewCueData();
  // Copying works on the items themselves and needs no lookup by class name, so the item that XML
  // cannot restore arrives with its interface and position.
  copy->Copy(Ref<IPersistentList>(list.get()));
  ASSERT_EQ(copy->GetCount(), 2);
  EXPECT_TRUE(Query<IEOFWarningCueDataItem>(copy->GetItem(1)));
  EXPECT_EQ(copy->GetItem(1)->GetPosition(), 42 * kSecond);
}

// The parameter is the file name of a fixture. Each sheet describes the same two tracks in another
// encoding or layout, so one set of expectations serves them all.
class CueSheetTest : public CueDataTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CueSheetTest, TracksReplaceEveryItemAtFramePositions) {
  auto list = NewCueData();
  // One item of each registered kind is put in first, to show that the import clears markers as
  // well as tracks.
  Add(list, Make<TMarkerCueDataItem>(data_, kSecond, ptCueIn));
  Add(list, Make<TAlternativeMarkerCueDataItem>(data_, 2 * kSecond, ptCueOut));
  Add(list, Track(3 * kSecond, {"Old"}, "Old"));

  list->LoadFromCueSheet(std::string(KES_CUE_FIXTURES) + "/" + GetParam());

  ASSERT_EQ(list->GetCount(), 2);
  for (std::int32_t i = 0; i < 2; ++i)
    EXPECT_TRUE(Query<ITrackCueDataItem>(list->GetItem(i))) << i;
  EXPECT_EQ(list->GetItem(0)->GetPosition(), 0);
  EXPECT_EQ(list->GetItem(1)->GetPosition(), CueTime(3, 25, 40));
  // The literal repeats the line above without CueTime, so a mistake in that helper cannot hide
  // the same mistake in the import.
  EXPECT_EQ(list->GetItem(1)->GetPosition(), 2055333333);
  // Expected texts are UTF-8 bytes whatever the encoding of the sheet, so the code page and UTF-16
  // fixtures must be converted on reading.
  EXPECT_EQ(As<ITrackCueDataItem>(list->GetItem(0))->GetTitle(), "D\xC3\xA4mmerung");
  EXPECT_EQ(Artists(list->GetItem(0)), "Ana/Bo");
  EXPECT_EQ(As<ITrackCueDataItem>(list->GetItem(1))->GetTitle(), "Caf\xC3\xA9 Noir");
  EXPECT_EQ(Artists(list->GetItem(1)), "Zo\xC3\xAB");
}

// The unindented sheet ends with a data track whose TITLE and INDEX must not reach track 2.
INSTANTIATE_TEST_SUITE_P(Encodings, CueSheetTest,
                         ::testing::Values("two-tracks-utf8.cue", "two-tracks-cp1252.cue",
                                           "two-tracks-utf16le.cue", "two-tracks-utf16be.cue",
                                           "two-tracks-unindented.cue"));

TEST_F(CueDataTest, CueSheetCommandsAndTheirTracks) {
  // Inside this test the name hides the fixture's Track helper; items are described here only by
  // what is expected of them.
  struct Track {
    TTimeValue position;
    std::string title, artists;
  };
  struct Case {
    const char* name;
    std::string sheet;
    std::vector<Track> tracks;
  };
  // In the first case the later value wins: INDEX 01 00:01:00 is replaced by 01:02:74 and the
  // title "unindented" by "First", while the performer stays because nothing follows it. INDEX 02
  // lies between them and has no effect. In the skipping cases the ignored track carries its own
  // INDEX, which would overwrite the position of the track before it if its commands were still
  // applied.
  const std::vector<Case> cases{
      {"sheet lines before the first track and INDEX numbers other than 01 are ignored",
       "TITLE \"Sheet\"\n  PERFORMER \"before any track\"\n  TRACK 01 AUDIO\n"
       "TITLE \"unindented\"\nPERFORMER \"unindented\"\nINDEX 01 00:01:00\n"
       "    INDEX 02 00:09:00\n    INDEX 01 01:02:74\n    TITLE \"First\"\n",
       {{CueTime(1, 2, 74), "First", "unindented"}}},
      {"tabs indent as blanks do, and CR alone ends a line",
       "\tTRACK 01 AUDIO\r\t\tTITLE \"Tab\"\r\t\tINDEX 01 00:02:00\rTRACK 02 AUDIO\rINDEX 01 00:03:00\r",
       {{CueTime(0, 2, 0), "Tab", ""}, {CueTime(0, 3, 0), "", ""}}},
      {"a data track is skipped with its commands, also between audio tracks",
       "TRACK 01 AUDIO\nINDEX 01 00:00:10\nTRACK 02 MODE1/2352\nTITLE \"Data\"\nINDEX 01 10:00:00\n"
       "TRACK 03 AUDIO\nTITLE \"Last\"\nINDEX 01 20:00:00\n",
       {{CueTime(0, 0, 10), "", ""}, {CueTime(20, 0, 0), "Last", ""}}},
      {"a TRACK line with two blanks before its number is no audio track",
       "  TRACK 01 AUDIO\n    INDEX 01 00:00:01\n  TRACK  02 AUDIO\n    INDEX 01 02:00:01\n"
       "  TRACK 03 AUDIO\n    INDEX 01 99:59:00\n",
       {{CueTime(0, 0, 1), "", ""}, {CueTime(99, 59, 0), "", ""}}},
      {"REM lines and words that merely contain a command change nothing",
       "TRACK 01 AUDIO\nREM TITLE \"Remark\"\nSUBTITLE \"No\"\nTRACKS 2\nINDEX 01 00:04:00\n",
       {{CueTime(0, 4, 0), "", ""}}},
  };
  for (const Case& c : cases) {
    WriteText("case.cue", c.sheet);
    auto list = NewCueData();
    list->LoadFromCueSheet(folder_.File("case.cue"));
    // A wrong count ends the test before the loop reads past the end of the list.
    ASSERT_EQ(list->GetCount(), static_cast<std::int32_t>(c.tracks.size())) << c.name;
    for (std::size_t i = 0; i < c.tracks.size(); ++i) {
      const Ref<ITrackCueDataItem> track = As<ITrackCueDataItem>(list->GetItem(static_cast<std::int32_t>(i)));
      EXPECT_EQ(track->GetPosition(), c.tracks[i].position) << c.name << ", track " << i;
      EXPECT_EQ(track->GetTitle(), c.tracks[i].title) << c.name << ", track " << i;
      EXPECT_EQ(track->GetArtistsString(), c.tracks[i].artists) << c.name << ", track " << i;
    }
  }
}

// Fractions are cut, not rounded: 74 frames are 9866666.67 units and must give 9866666. Three
// frames come out even at 400000. The 120-minute entry shows that minutes may pass 99, and its
// 72,000,000,000 units need more than 32 bits.
TEST_F(CueDataTest, FramesAreExactHundredNanosecondCounts) {
  struct Case {
    const char* index;
    TTimeValue expected;
  };
  for (const Case& c : {Case{"00:00:01", 133333}, Case{"00:00:74", 9866666}, Case{"00:01:00", kSecond},
                        Case{"01:02:03", 62 * kSecond + 400000}, Case{"120:00:00", 7200 * kSecond}}) {
    WriteText("one.cue", std::string("  TRACK 01 AUDIO\n    INDEX 01 ") + c.index + "\n");
    auto list = NewCueData();
    list->LoadFromCueSheet(folder_.File("one.cue"));
    ASSERT_EQ(list->GetCount(), 1) << c.index;
    EXPECT_EQ(list->GetItem(0)->GetPosition(), c.expected) << c.index;
  }
}

// The file error has to surface before the old items are dropped, so a wrong path costs the user
// nothing.
TEST_F(CueDataTest, MissingCueSheetRaisesAndKeepsTheItems) {
  auto list = NewCueData();
  Add(list, Make<TMarkerCueDataItem>(data_, kSecond, ptRamp2));
  EXPECT_THROW(list->LoadFromCueSheet(folder_.File("missing.cue")), EOSError);
  ASSERT_EQ(list->GetCount(), 1);
  EXPECT_EQ(As<IBaseMarkerCueDataItem>(list->GetItem(0))->GetPositionType(), ptRamp2);
}

TEST_F(CueDataTest, CueSheetLoadAnnouncesOneListChange) {
  auto list = NewCueData();
  Add(list, Make<TMarkerCueDataItem>(data_, kSecond, ptCueIn));
  std::mutex mutex;
  std::vector<std::string> messages;
  auto queue = std::make_unique<TSyncMessageQueue>(data_, "CueDataTest");
  queue->SetHandler([&](const Ref<IBaseMessage>& message) {
    // Handler and test body both touch the vector, so each takes the mutex.
    std::lock_guard lock(mutex);
    messages.push_back(message->GetMessageType());
  });
  // Observing starts after the marker was added, so that addition is not counted.
  list->AddObserver(queue->GetHandle());
  list->LoadFromCueSheet(std::string(KES_CUE_FIXTURES) + "/two-tracks-utf8.cue");
  // The list must let go of the handle before the queue is destroyed at the end of the test.
  list->RemoveObserver(queue->GetHandle());
  std::lock_guard lock(mutex);
  // The load removes one item and adds two, yet observers may see one change for all of it.
  // Messages of other types are allowed; their total is printed on failure.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "LIST_CHANGE"), 1) << messages.size();
}

TEST_F(CueDataTest, ReadersNeverSeeAHalfLoadedCueSheet) {
  auto list = NewCueData();
  const std::string sheet = std::string(KES_CUE_FIXTURES) + "/two-tracks-utf8.cue";
  // Loaded once before the readers start, so 2 is the right count from their first look onwards.
  list->LoadFromCueSheet(sheet);
  std::atomic<bool> stop{false};
  std::atomic<int> wrongCounts{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        // The guard spans the count and the item reads. Without it a reload could shrink the list
        // between GetCount and GetItem.
        ReadGuard<IUpdateObject> read(*list);
        // Readers only tally mismatches; the assertion is made once on the test thread after they
        // have ended.
        if (list->GetCount() != 2) ++wrongCounts;
        for (std::int32_t i = 0; i < list->GetCount(); ++i)
          (void)list->GetItem(i)->GetParameters();
      }
    });
  }
  for (int i = 0; i < 50; ++i)
    list->LoadFromCueSheet(sheet);
  // Must come before the joins, because readers leave their loop only on this flag.
  stop = true;
  for (auto& reader : readers)
    reader.join();
  EXPECT_EQ(wrongCounts.load(), 0);
  EXPECT_EQ(list->GetCount(), 2);
}

}  // namespace
}  // namespace kes
