/*
 * Checks how playlist items are read from XML and written back: whole fixture files, older forms,
 * left-out defaults, filters, regional settings and unreadable values. Most tests build an item
 * from text or a file, look at its fields, and then compare the text it writes. The warning count
 * tells a value that was understood from one that was skipped, since a bad value does not raise an
 * error. The last two tests call the value converters directly, without an item.
 */
#include "playout/items/PlaylistItemXML.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/tools/XmlTools.h"
#include "tests/playout/item/ItemTestSupport.h"

namespace kes::test {
namespace {

// The build has to define this macro as the fixture directory, without a trailing slash, because
// the callers add one.
const std::string kFixtures = KES_ITEM_FIXTURES;

/// The fixture in the form the XML library writes it, so texts compare independent of spacing.
std::string Canonical(const std::string& name) {
  return SaveXMLToUTF8String(LoadXMLDocument(kFixtures + "/" + name), ofIndent);
}

// The fixture object is built anew for each test, so English settings are in force at the start of
// each one, even after a test that switched to German.
class PlaylistItemXMLTest : public ::testing::Test, protected ItemTestBase {
 protected:
  // The document is a temporary that lasts until this statement ends, which is long enough for the
  // item to be built from its element.
  Ref<IPlaylistItem> Load(const std::string& name) {
    return factory_.CreatePlaylistItemFromXML(LoadXMLDocument(kFixtures + "/" + name)->DocumentElement());
  }
  Ref<IPlaylistItem> Read(const std::string& xml) { return factory_.CreatePlaylistItemFromXMLString(xml); }
  /// The names of the element's children in order.
  static std::vector<std::string> Children(const std::string& xml) {
    // Takes direct children only, so the entries inside Options or Attributes do not appear in the
    // list.
    std::vector<std::string> names;
    for (const XMLNode& child : LoadXMLDocumentFromString(xml)->DocumentElement().ChildNodes())
      names.push_back(child.NodeName());
    return names;
  }

  ScopedFormatSettings formats_{EnglishFormats()};
};

TEST_F(PlaylistItemXMLTest, TheFixtureWithEveryChildReadsAndWritesBackEqual) {
  Ref<IPlaylistItem> item = Load("full.xml");
  EXPECT_EQ(item->GetArtists()->GetCount(), 3);
  // Three entries but two names: the string leaves out the empty one, while the list keeps it so
  // that it can be written back.
  EXPECT_EQ(item->GetArtistsString(), "Anna Berg/Das Trio");
  EXPECT_EQ(item->GetTitle(), "Morgenlied");
  EXPECT_EQ(item->GetItemType(), pitJingle);
  // At 10,000,000 units to the second this is 205.5 seconds, or 3:25.500.
  EXPECT_EQ(item->GetDuration(), 2'055'000'000);
  EXPECT_EQ(item->GetStartTime(sttReal), EncodeDateTime(2026, 12, 20, 17, 45, 9));
  // A time without a date is kept on day zero of TDateTime, 1899-12-30, so the value is just the
  // fraction of the day: 6.5 / 24.
  EXPECT_EQ(item->GetStartTime(sttFixed), EncodeDateTime(1899, 12, 30, 6, 30, 0));
  EXPECT_EQ(item->GetDatabaseID(), "4711");
  // The single DatabaseID element fills both fields.
  EXPECT_EQ(item->GetPersistentDatabaseID(), "4711");
  EXPECT_EQ(item->GetColor(), 0x563412);
  EXPECT_TRUE(item->GetColored());
  EXPECT_EQ(item->GetAttributes()->GetValue("Year"), "1999");
  EXPECT_EQ(item->GetIconData()->GetSize(), 8);
  EXPECT_EQ(item->GetOptions(), (TPlaylistItemOptions{pioNoLogging, pioLinked}));
  EXPECT_EQ(item->GetFlags(), TPlaylistItemFlags{pifCustomized});
  ASSERT_EQ(item->GetVolumeEnvelope()->GetCount(), 2);
  EXPECT_EQ(item->GetVolumeEnvelope()->GetValue(0), -3.5f);
  EXPECT_EQ(Warnings(), 0u);
  EXPECT_EQ(item->GetXMLUTF8(ofIndent), Canonical("full.xml"));
}

// The result is compared with a second fixture, not with the input: the older forms are understood
// on reading but never written again. A change to the written form therefore needs
// legacy-written.xml to be updated too.
TEST_F(PlaylistItemXMLTest, EveryLegacyFormIsReadAndWrittenInTheCurrentForm) {
  Ref<IPlaylistItem> item = Load("legacy.xml");
  EXPECT_EQ(item->GetIconFilename(), "unknown.png");
  EXPECT_EQ(item->GetIconData()->GetBase64String(), "iVBORw0KGgo=");
  EXPECT_EQ(item->GetAttributes()->GetCount(), 1) << "the item without a name is skipped";
  EXPECT_EQ(item->GetDuration(), 2'055'000'000) << "3:25.500";
  EXPECT_FALSE(item->GetColored());
  EXPECT_EQ(item->GetOptions(), TPlaylistItemOptions{pioNoLogging});
  EXPECT_TRUE(item->GetFlags().Empty());
  EXPECT_EQ(item->GetStartTime(sttReal), EncodeDateTime(2026, 12, 20, 17, 45, 9));
  EXPECT_EQ(item->GetStartTime(sttFixed), EncodeDateTime(1899, 12, 30, 6, 30, 0));
  EXPECT_EQ(Warnings(), 0u);
  EXPECT_EQ(item->GetXMLUTF8(ofIndent), Canonical("legacy-written.xml"));
}

// In the older Picture element a file name takes precedence, and the embedded data next to it is
// dropped.
TEST_F(PlaylistItemXMLTest, APictureWithAFileNameGivesTheIconFileNameOnly) {
  Ref<IPlaylistItem> item = Read(
      "<PlaylistItem Class=\"TestItem\"><Picture><Filename>/icons/a.png</Filename><Extension>png</Extension>"
      "<Data>AAEC</Data></Picture></PlaylistItem>");
  EXPECT_EQ(item->GetIconFilename(), "/icons/a.png");
  EXPECT_FALSE(item->GetIconData()->HasData());
}

TEST_F(PlaylistItemXMLTest, AnItemWithOnlyATitleWritesClassAndTitle) {
  Ref<TTestItem> item = NewItem();
  item->SetTitle("Only");
  // An empty filter leaves nothing out, so whatever is missing from this text was skipped because
  // it has its default value. The text has no line breaks or indentation.
  EXPECT_EQ(item->GetFilteredXML({}),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><PlaylistItem Class=\"TestItem\"><Title>Only</Title>"
            "</PlaylistItem>");
}

TEST_F(PlaylistItemXMLTest, DefaultsAreNotWritten) {
  Ref<TTestItem> item = NewItem();
  // Needed because a new item is titled with its class description, which would be written as a
  // Title child.
  item->SetTitle("");
  item->SetColor(0x123456);  // without Colored
  EXPECT_TRUE(Children(item->GetFilteredXML({})).empty());
}

// In memory red is the lowest byte, so 0x12, 0x34 and 0x56 combine to 0x563412, while the XML puts
// red first: #123456. Reading a color also turns Colored on, as the XML has no separate element
// for it here.
TEST_F(PlaylistItemXMLTest, ColorIsWrittenAsRedGreenBlueAndReadBack) {
  Ref<TTestItem> item = NewItem();
  item->SetColor(0x12 + 0x34 * 256 + 0x56 * 65536);
  item->SetColored(true);
  const std::string xml = item->GetXMLUTF8(ofNone);
  EXPECT_NE(xml.find("<Color>#123456</Color>"), std::string::npos);
  Ref<IPlaylistItem> back = Read(xml);
  EXPECT_EQ(back->GetColor(), 0x563412);
  EXPECT_TRUE(back->GetColored());
}

TEST_F(PlaylistItemXMLTest, OptionsAndFlagsAreEmptyChildrenInOrdinalOrder) {
  Ref<TTestItem> item = NewItem();
  // Named in reverse on purpose: the written order below comes from the enum, not from the order
  // in which the options were given.
  item->SetOptions({pioLinked, pioNoLogging});
  item->SetFlags({pifCustomized});
  const std::string xml = item->GetXMLUTF8(ofNone);
  EXPECT_NE(xml.find("<Options><NoLogging/><Linked/></Options>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<Flags><Customized/></Flags>"), std::string::npos) << xml;
  Ref<IPlaylistItem> back = Read(xml);
  EXPECT_EQ(back->GetOptions(), (TPlaylistItemOptions{pioNoLogging, pioLinked}));
  EXPECT_EQ(back->GetFlags(), TPlaylistItemFlags{pifCustomized});
}

// An ID without a database is not written at all, which leaves Title as the one child. Once the
// database is set, the persistent ID "stored" is written and the other one, "live", is not.
TEST_F(PlaylistItemXMLTest, DatabaseLinkIsWrittenFromThePersistentIDAndOnlyWithTheDatabase) {
  Ref<TTestItem> item = NewItem();
  item->SetDatabaseID("live");
  item->SetPersistentDatabaseID("stored");
  EXPECT_EQ(Children(item->GetFilteredXML({})), std::vector<std::string>{"Title"});
  item->SetDatabase("db");
  EXPECT_NE(item->GetFilteredXML({}).find("<DatabaseID>stored</DatabaseID>"), std::string::npos);
}

TEST_F(PlaylistItemXMLTest, TheMetadataFilterLeavesOutTheDatabaseLinkOnly) {
  Ref<IPlaylistItem> item = Load("full.xml");
  // The filter names what to leave out, not what to keep. pidFilename removes none of the children
  // checked below.
  const std::vector<std::string> children = Children(item->GetFilteredXML({pidFilename, pidDatabaseLink}));
  auto has = [&](const std::string& name) {
    return std::find(children.begin(), children.end(), name) != children.end();
  };
  EXPECT_FALSE(has("Database"));
  EXPECT_FALSE(has("DatabaseID"));
  for (const char* kept :
       {"ExternalID", "LastPlayed", "FixTime", "Options", "Title", "Artist", "VolumeEnvelope"})
    EXPECT_TRUE(has(kept)) << kept;
  Ref<IXMLDocument> document = CreateXMLDocument();
  // Unlike the text form, this returns an element made for the given document, so it can be
  // examined without parsing.
  const XMLNode element = item->SaveAsFilteredXML(document, {pidDatabaseLink});
  EXPECT_EQ(element.GetAttribute("Class"), "TestItem");
  EXPECT_FALSE(element.ChildByName("Database"));
  EXPECT_TRUE(element.ChildByName("Title"));
}

// Each expected list is the unfiltered one minus the named children, so the test also notices a
// filter that removes too much or changes the order. The fixture must contain every child listed
// here for its row to prove anything.
TEST_F(PlaylistItemXMLTest, EachFilterMemberLeavesOutItsChildren) {
  Ref<IPlaylistItem> item = Load("full.xml");
  const std::vector<std::pair<TPlaylistItemData, std::vector<std::string>>> cases = {
      {pidArtist, {"Artist"}},         {pidTitle, {"Title"}},
      {pidDuration, {"Duration"}},     {pidItemType, {"Type"}},
      {pidAttributes, {"Attributes"}}, {pidComment, {"Comment"}},
      {pidFlags, {"Flags"}},           {pidEndType, {"EndType"}},
      {pidColor, {"Color"}},           {pidIcon, {"IconFilename", "IconData"}},
  };
  const std::vector<std::string> all = Children(item->GetFilteredXML({}));
  for (const auto& [member, gone] : cases) {
    std::vector<std::string> expected;
    for (const std::string& name : all)
      if (std::find(gone.begin(), gone.end(), name) == gone.end()) expected.push_back(name);
    EXPECT_EQ(Children(item->GetFilteredXML({member})), expected) << static_cast<int>(member);
  }
}

// Loading into a used item does not merge: fields without an element return to their defaults,
// such as -1.0 for a start time. The title is the exception and survives when no Title element is
// present.
TEST_F(PlaylistItemXMLTest, ReadingWithoutATitleKeepsTheTitleAndResetsTheRest) {
  Ref<TTestItem> item = NewItem();
  item->SetTitle("Kept");
  item->SetColored(true);
  item->SetOptions({pioLinked});
  item->GetArtists()->Add("Gone");
  item->SetStartTime(sttPlanned, TDateTime(46000));
  item->LoadFromXML(LoadXMLDocumentFromString("<PlaylistItem Class=\"TestItem\"/>")->DocumentElement());
  EXPECT_EQ(item->GetTitle(), "Kept");
  EXPECT_FALSE(item->GetColored());
  EXPECT_TRUE(item->GetOptions().Empty());
  EXPECT_EQ(item->GetArtists()->GetCount(), 0);
  EXPECT_EQ(item->GetStartTime(sttPlanned).Value, -1.0);
}

TEST_F(PlaylistItemXMLTest, AnItemWrittenWithGermanSettingsReadsBackUnderEnglishOnes) {
  // German settings use a decimal comma and day-first dates. The written text must show neither,
  // or it could not be read on a machine with other settings.
  formats_.Use(GermanFormats());
  Ref<TTestItem> item = NewItem();
  item->SetStartTime(sttReal, EncodeDateTime(2026, 3, 4, 21, 5, 7));
  item->SetStartTime(sttFixed, EncodeDateTime(1899, 12, 30, 18, 0, 30));
  item->SetDuration(123'456'789);
  item->GetVolumeEnvelope()->Add(5'000'000, -2.5f);
  const std::string written = item->GetXMLUTF8(ofNone);
  EXPECT_NE(written.find("<LastPlayed>2026-03-04 21:05:07</LastPlayed>"), std::string::npos) << written;
  EXPECT_NE(written.find("<FixTime>18:00:30</FixTime>"), std::string::npos) << written;

  // Switching before the read stands for a second machine with different settings.
  formats_.Use(EnglishFormats());
  Ref<IPlaylistItem> back = Read(written);
  EXPECT_EQ(back->GetStartTime(sttReal), item->GetStartTime(sttReal));
  EXPECT_EQ(back->GetStartTime(sttFixed), item->GetStartTime(sttFixed));
  EXPECT_EQ(back->GetDuration(), 123'456'789);
  ASSERT_EQ(back->GetVolumeEnvelope()->GetCount(), 1);
  EXPECT_EQ(back->GetVolumeEnvelope()->GetValue(0), -2.5f);
  EXPECT_EQ(Warnings(), 0u);
}

// Besides the fixed form, the reader accepts dates in the current regional form: with German
// settings 04.03.2026 is 4 March, not 3 April. A time may also leave out its seconds.
TEST_F(PlaylistItemXMLTest, RegionalDatesAndTimesOfTheReadingMachineAreRead) {
  formats_.Use(GermanFormats());
  Ref<IPlaylistItem> item = Read(
      "<PlaylistItem Class=\"TestItem\"><LastPlayed>04.03.2026 21:05:07</LastPlayed>"
      "<FixTime>18:00</FixTime></PlaylistItem>");
  EXPECT_EQ(item->GetStartTime(sttReal), EncodeDateTime(2026, 3, 4, 21, 5, 7));
  EXPECT_EQ(item->GetStartTime(sttFixed), EncodeDateTime(1899, 12, 30, 18, 0, 0));
  EXPECT_EQ(Warnings(), 0u);
}

// A child element with an unreadable value, and a check that the field it would have set still has
// its default.
struct BadValue {
  const char* xml;
  std::function<void(IPlaylistItem&)> check;
};

// The values fail in different ways: 2026-02-30 is well formed but no such day exists, #12 is too
// short, and #GGHHII has the right length but no hexadecimal digits.
TEST_F(PlaylistItemXMLTest, AnUnreadableValueIsAWarningThatLeavesItsFieldUnset) {
  const std::vector<BadValue> cases = {
      {"<FixTime>25:99</FixTime>", [](IPlaylistItem& i) { EXPECT_EQ(i.GetStartTime(sttFixed).Value, -1.0); }},
      {"<FixTime>soon</FixTime>", [](IPlaylistItem& i) { EXPECT_EQ(i.GetStartTime(sttFixed).Value, -1.0); }},
      {"<LastPlayed>yesterday</LastPlayed>",
       [](IPlaylistItem& i) { EXPECT_EQ(i.GetStartTime(sttReal).Value, -1.0); }},
      {"<LastPlayed>2026-02-30 10:00:00</LastPlayed>",
       [](IPlaylistItem& i) { EXPECT_EQ(i.GetStartTime(sttReal).Value, -1.0); }},
      {"<Color>#12</Color>", [](IPlaylistItem& i) { EXPECT_FALSE(i.GetColored()); }},
      {"<Color>#GGHHII</Color>", [](IPlaylistItem& i) { EXPECT_FALSE(i.GetColored()); }},
      {"<Duration>long</Duration>", [](IPlaylistItem& i) { EXPECT_EQ(i.GetDuration(), 0); }},
      {"<Type>Polka</Type>", [](IPlaylistItem& i) { EXPECT_EQ(i.GetItemType(), pitUnknown); }},
  };
  for (const BadValue& c : cases) {
    SCOPED_TRACE(c.xml);
    // The log is shared by all rows, so without clearing it the count of exactly one warning would
    // fail from the second row on.
    instance_->Logger().Clear();
    Ref<IPlaylistItem> item;
    // The title stands after the bad value, so finding it shows that reading went on past the
    // warning.
    ASSERT_NO_THROW(item = Read(std::string("<PlaylistItem Class=\"TestItem\">") + c.xml +
                                "<Title>After</Title></PlaylistItem>"));
    EXPECT_EQ(Warnings(), 1u);
    c.check(*item);
    EXPECT_EQ(item->GetTitle(), "After") << "the rest of the element is still read";
  }
}

TEST(PlaylistItemXMLValues, TimesAndDatesInTheFixedForm) {
  const TFormatSettings english;
  struct Case {
    const char* text;
    bool ok;
    TDateTime value;
  };
  // A date in front of the time is accepted but dropped: "2026-12-20 07:15:00" gives 07:15 on day
  // zero. Hours end at 23, so 24:00:00 is refused, and so is text after a valid time.
  const std::vector<Case> times = {
      {"06:30:00", true, EncodeDateTime(1899, 12, 30, 6, 30, 0)},
      {"6:30", true, EncodeDateTime(1899, 12, 30, 6, 30, 0)},
      {"23:59:59.5", true, EncodeDateTime(1899, 12, 30, 23, 59, 59, 500)},
      {"2026-12-20 07:15:00", true, EncodeDateTime(1899, 12, 30, 7, 15, 0)},
      {"24:00:00", false, {}},
      {"12:60", false, {}},
      {"6:30 later", false, {}},
      {"", false, {}},
  };
  for (const Case& c : times) {
    TDateTime value(-1.0);
    EXPECT_EQ(TryReadItemXMLTime(c.text, english, value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
  EXPECT_EQ(ItemXMLTimeToStr(EncodeDateTime(2026, 1, 2, 3, 4, 5)), "03:04:05");
  EXPECT_EQ(ItemXMLDateTimeToStr(EncodeDateTime(2026, 1, 2, 3, 4, 5)), "2026-01-02 03:04:05");
  TDateTime date;
  // The T between date and time is accepted on reading, though the writer puts a space there.
  EXPECT_TRUE(TryReadItemXMLDateTime("2026-01-02T03:04:05", english, date));
  EXPECT_EQ(date, EncodeDateTime(2026, 1, 2, 3, 4, 5));
}

TEST(PlaylistItemXMLValues, DurationsAsUnitsOrTheOlderClockForm) {
  // Plain digits are units; a colon marks the clock form. 3:25.500 is 205.5 seconds times
  // 10,000,000, and 1:00:00 gives 36,000,000,000, which needs more than 32 bits.
  const std::vector<std::pair<const char*, TTimeValue>> good = {
      {"2055000000", 2'055'000'000}, {"0", 0},   {"3:25.500", 2'055'000'000}, {"3:25,500", 2'055'000'000},
      {"1:00:00", 36'000'000'000},   {"0:00", 0}};
  for (const auto& [text, expected] : good) {
    TTimeValue value = -1;
    EXPECT_TRUE(TryReadItemXMLTimeValue(text, value)) << text;
    EXPECT_EQ(value, expected) << text;
  }
  // The clock form is strict: seconds need two digits and a fraction needs three, so "3:5" and
  // "3:25.5" are refused.
  for (const char* bad : {"", "abc", "3:5", "1.5", "3:25.5"}) {
    // The 7 must still be there afterwards: a failed read leaves the caller's value alone.
    TTimeValue value = 7;
    EXPECT_FALSE(TryReadItemXMLTimeValue(bad, value)) << bad;
    EXPECT_EQ(value, 7) << bad;
  }
}

}  // namespace
}  // namespace kes::test
