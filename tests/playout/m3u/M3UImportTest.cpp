// M3U lists through the storages the core module registers: every directive with its pending
// values, container nesting and the stray end, error items, the include chain, encodings and
// line ends, the reference database, and export followed by import.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/database/BaseDatabase.h"
#include "core/database/DatabaseList.h"
#include "core/interfaces/IDatabase.h"
#include "core/messaging/MessageQueue.h"
#include "core/tools/TextTools.h"
#include "core/types/DateTime.h"
#include "core/types/TimeValue.h"
#include "playout/items/ContainerPlaylistItem.h"
#include "playout/storage/M3UStorage.h"
#include "tests/playout/storage/StoragesTestSupport.h"

namespace kes {
namespace {

namespace fs = std::filesystem;

// Expected file names are put together from this path and compared as text, not as files on disk,
// so its spelling has to match the folder part of the names the importer returns.
const fs::path kFixtures = KES_M3U_FIXTURES;

/// A database for the ID and file lines: items "DB <unique id> <id>", the id "broken" raises,
/// and with reverse lookup a file name gives an item titled "Known <file name>". Any thread.
class LookupDatabase final : public TBaseDatabase {
  KES_CLASS(LookupDatabase, TBaseDatabase)
 public:
  // The unique ID is what an ID line may give after the item id, as in "ID 2 Second". It also goes
  // into each created title, so a test can read from the title which database answered.
  LookupDatabase(Ref<IInstanceData> instance, std::string uniqueID, bool reverseLookup)
      : TBaseDatabase(std::move(instance)), uniqueID_(std::move(uniqueID)), reverseLookup_(reverseLookup) {}
  std::string GetUniqueID() override { return uniqueID_; }
  // ReverseLookup does not look at the flag itself. This set is the only difference between the
  // two kinds of test database, so the importer has to ask for it before looking up a file line.
  TDatabaseCapabilities GetCapabilities() override {
    return reverseLookup_ ? TDatabaseCapabilities{TDatabaseCapability::dcReverseLookup}
                          : TDatabaseCapabilities{};
  }
  // The result is a break item rather than a file item on purpose of the check: helpers that ask
  // for IFilePlaylistItem get null and fall back to the title, which then shows "Known" and the
  // full name that was passed in.
  Ref<IPlaylistItem> ReverseLookup(const std::string& fileName) override {
    Ref<IPlaylistItem> item = Instance()->GetFactory()->CreateBreakPlaylistItem();
    item->SetTitle("Known " + fileName);
    return item;
  }
  // The exception text matters: the import turns it into the title of the error item, and
  // DatabaseLinesChooseTheirDatabase compares that title word for word.
  Ref<IPlaylistItem> CreatePlaylistItem(const std::string& id) override {
    if (id == "broken") throw Exception("Database is offline");
    Ref<IPlaylistItem> item = Instance()->GetFactory()->CreateDummyPlaylistItem();
    item->SetTitle("DB " + uniqueID_ + " " + id);
    return item;
  }

 protected:
  // No connection state is kept, so both lookups give the same answer whether or not a connect
  // came before them.
  void DoConnect() override {}
  void DoDisconnect() override {}

 private:
  std::string uniqueID_;
  bool reverseLookup_;
};
KES_DEFINE_CLASS(LookupDatabase)

/// The core module's storages plus the region container (which the regions module brings) and
/// two configured regions.
class M3UTest : public test::StoragesTest {
 protected:
  void SetUp() override {
    StoragesTest::SetUp();
    factory_.RegisterClass(IPlaylistItem::IID, TRegionContainerPlaylistItem::ClassRef().GetFactoryClass(), 0);
    // The order fixes the region indexes: North is 0 and South is 1. The tests read the region
    // containers by these numbers through GetPlaylist(0) and GetPlaylist(1).
    instance_->GetRegions()->Add("North");
    instance_->GetRegions()->Add("South");
  }

  Ref<IPlaylist> Import(const std::string& fileName, const Ref<IDatabase>& reference = nullptr) {
    Ref<IPlaylistImporter> importer = Importer("m3u");
    EXPECT_TRUE(importer);
    return importer->LoadPlaylist(fileName, reference, nullptr);
  }
  // The text goes through a real file in folder_, so relative names in it count from that folder.
  // Repeated calls in one test use the same name, which means each call has to replace the earlier
  // text.
  Ref<IPlaylist> ImportText(const std::string& text, const Ref<IDatabase>& reference = nullptr) {
    return Import(WriteFile(folder_ / "list.m3u", text), reference);
  }
  static std::string Attribute(const Ref<IPlaylistItem>& item, const std::string& name) {
    return item->GetAttributes()->GetValue(name);
  }
  // Gives a marker text for other kinds of item, so a wrong kind shows up as a readable mismatch
  // in the comparison instead of a null access.
  static std::string FileName(const Ref<IPlaylistItem>& item) {
    Ref<IFilePlaylistItem> file = Query<IFilePlaylistItem>(item);
    return file ? file->GetFilename() : "(not a file item)";
  }
  static Ref<IPlaylist> Inner(const Ref<IPlaylistItem>& item) {
    return As<IContainerPlaylistItem>(item)->GetPlaylist();
  }
  // The value is a fraction of a day, so 14:00 is 14/24. The tests take a negative value as "no
  // fixed time".
  static double FixedTime(const Ref<IPlaylistItem>& item) { return item->GetStartTime(sttFixed).Value; }
  // Fractions of a second are cut off, not rounded: 59.9 seconds gives 59. The round-trip test
  // depends on this, because the exported line carries whole seconds only.
  static std::int64_t Secs(const Ref<IPlaylistItem>& item) {
    return item->GetDuration() / kTimeValuePerSecond;
  }
};

TEST_F(M3UTest, StoragesFollowTheDesktopImporterWithTheirFilters) {
  struct Expected {
    std::string id, caption, filter;
  };
  const std::vector<std::pair<Guid, std::vector<Expected>>> categories{
      {IPlaylistImporter::IID,
       {{"KXPImport", "", ""},
        {"KXDImport", "", ""},
        {"M3UImport", "M3U Import", "M3U playlist (*.m3u)=*.m3u"}}},
      {IPlaylistExporter::IID,
       {{"KXPExport", "", ""},
        {"M3UExport", "M3U Export", "M3U playlist (*.m3u)=*.m3u"},
        {"HTMLExport", "HTML Export", "Printable HTML File (*.html)=*.html"},
        {"CustomText", "Custom Text File Export", "Custom Text File (*.txt)=*.txt"}}}};
  for (const auto& [category, expected] : categories) {
    const std::vector<Ref<IFactoryClass>> classes = factory_.GetClasses(category);
    // Only a lower bound: more classes may follow, but the listed ones have to come first and in
    // this order. The check is fatal because the loop below indexes up to expected.size().
    ASSERT_GE(classes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(classes[i]->GetClassID(), expected[i].id);
      // An entry with an empty caption is checked for its id and position only.
      if (expected[i].caption.empty()) continue;
      EXPECT_EQ(classes[i]->GetClassDescription(), expected[i].caption);
      Ref<IStrings> filters = As<IFileStorageClass>(classes[i])->GetFileFilter();
      ASSERT_EQ(filters->GetCount(), 1);
      EXPECT_EQ(filters->GetItem(0), expected[i].filter);
    }
  }
  // The lookup ignores letter case but compares the whole extension: "M3u" finds the storage,
  // while "m3u8" below finds nothing although it begins with the same letters. "html" has an
  // exporter and no importer.
  for (const char* extension : {"m3u", "M3U", "M3u"}) {
    EXPECT_EQ(StorageFor(IPlaylistImporter::IID, extension)->GetClassID(), "M3UImport");
    EXPECT_EQ(StorageFor(IPlaylistExporter::IID, extension)->GetClassID(), "M3UExport");
  }
  EXPECT_EQ(StorageFor(IPlaylistExporter::IID, "Html")->GetClassID(), "HTMLExport");
  EXPECT_EQ(StorageFor(IPlaylistExporter::IID, "txt")->GetClassID(), "CustomText");
  EXPECT_FALSE(StorageFor(IPlaylistImporter::IID, "html"));
  EXPECT_FALSE(StorageFor(IPlaylistImporter::IID, "m3u8"));
}

TEST_F(M3UTest, EveryDirectiveWithPendingValuesUpToTheStrayEnd) {
  // The current folder belongs to the whole process, so an import that resolves relative names
  // must leave it as it was.
  const fs::path cwd = fs::current_path();
  Ref<IPlaylist> list = Import((kFixtures / "every-directive.m3u").string());
  EXPECT_EQ(fs::current_path(), cwd);
  // Fatal, because the items are read by fixed index from here on and kinds has 17 entries as
  // well.
  ASSERT_EQ(list->GetCount(), 17);
  const std::vector<std::string> kinds{
      "File",   "File",   "Break",     "Break",           "Dummy", "Dummy", "Silence", "Command", "Command",
      "Stream", "Stream", "Container", "RegionContainer", "Dummy", "Dummy", "Dummy",   "Dummy"};
  for (std::int32_t i = 0; i < list->GetCount(); ++i)
    EXPECT_EQ(list->GetItem(i)->GetXMLNodeName(), kinds[static_cast<std::size_t>(i)]) << "item " << i;

  // Comment lines of other programs are ignored; relative names count from the list's folder.
  EXPECT_EQ(FileName(list->GetItem(0)), (kFixtures / "music/first.mp3").string());
  EXPECT_LT(FixedTime(list->GetItem(0)), 0.0);
  EXPECT_FALSE(list->GetItem(0)->GetColored());

  // FIXTIME, COLOR and TYPE go to the next item only.
  Ref<IPlaylistItem> jingle = list->GetItem(1);
  EXPECT_EQ(FileName(jingle), "/srv/audio/jingle.mp3");
  // The tolerance is in days: 1e-9 of a day is about 0.09 milliseconds, enough for floating-point
  // noise and far below one second.
  EXPECT_NEAR(FixedTime(jingle), 14.0 / 24.0, 1e-9);
  EXPECT_TRUE(jingle->GetColored());
  EXPECT_EQ(ColorToHTMLColor(jingle->GetColor()), "#FF0000");
  EXPECT_EQ(jingle->GetItemType(), pitJingle);
  EXPECT_LT(FixedTime(list->GetItem(2)), 0.0);
  EXPECT_FALSE(list->GetItem(2)->GetColored());
  EXPECT_NE(list->GetItem(2)->GetItemType(), pitJingle);

  Ref<IFactory> factory = instance_->GetFactory();
  EXPECT_EQ(list->GetItem(2)->GetTitle(), "Top of the hour");
  // A directive without a title keeps what the factory gives a new item. Comparing with a fresh
  // item instead of a literal keeps the test valid when the default title changes; items 5, 8 and
  // 9 use the same approach.
  EXPECT_EQ(list->GetItem(3)->GetTitle(), factory->CreateBreakPlaylistItem()->GetTitle());
  EXPECT_EQ(list->GetItem(4)->GetTitle(), "Ninety seconds");
  EXPECT_EQ(Secs(list->GetItem(4)), 90);
  Ref<IPlaylistItem> freshDummy = factory->CreateDummyPlaylistItem();
  EXPECT_EQ(list->GetItem(5)->GetTitle(), freshDummy->GetTitle());
  EXPECT_EQ(list->GetItem(5)->GetDuration(), freshDummy->GetDuration());
  EXPECT_EQ(list->GetItem(6)->GetTitle(), "Gap");
  EXPECT_EQ(Secs(list->GetItem(6)), 90);
  EXPECT_EQ(list->GetItem(7)->GetTitle(), "Automation on");
  EXPECT_EQ(As<ICommandPlaylistItem>(list->GetItem(7))->GetCommand(), "AUTOMATION 1 ON");
  EXPECT_EQ(list->GetItem(8)->GetTitle(), factory->CreateCommandPlaylistItem()->GetTitle());
  EXPECT_EQ(As<ICommandPlaylistItem>(list->GetItem(8))->GetCommand(), "PLAYER 1 STOP");
  EXPECT_EQ(list->GetItem(9)->GetTitle(), "Radio One");
  EXPECT_EQ(As<IURLPlaylistItem>(list->GetItem(9))->GetURL(), "http://stream.example.org/one");
  EXPECT_EQ(list->GetItem(9)->GetDuration(), factory->CreateStreamPlaylistItem()->GetDuration());
  // Without a title a stream shows its address as the title, unlike the other kinds, which keep
  // the factory default.
  EXPECT_EQ(list->GetItem(10)->GetTitle(), "http://stream.example.org/two");
  EXPECT_EQ(Secs(list->GetItem(10)), 3600);

  // The type before BEGINCONTAINER marks the container, not its contents; a blank line inside
  // is skipped and the nested container without a title stays untitled.
  Ref<IPlaylistItem> opener = list->GetItem(11);
  EXPECT_EQ(opener->GetTitle(), "Hour opener");
  EXPECT_EQ(opener->GetItemType(), pitJingle);
  Ref<IPlaylist> openerItems = Inner(opener);
  ASSERT_EQ(openerItems->GetCount(), 2);
  EXPECT_EQ(openerItems->GetItem(0)->GetTitle(), "Inside");
  EXPECT_NE(openerItems->GetItem(0)->GetItemType(), pitJingle);
  EXPECT_EQ(openerItems->GetItem(1)->GetTitle(), "");
  Ref<IPlaylist> nested = Inner(openerItems->GetItem(1));
  ASSERT_EQ(nested->GetCount(), 1);
  // The file lies one folder above the fixtures. The comparison is on text and the expected name
  // adds no ".." part, so the importer has to return the path already normalised.
  EXPECT_EQ(FileName(nested->GetItem(0)), (kFixtures.parent_path() / "second.mp3").string());

  // One container per region by index: the break in the second place takes the second
  // region's slot, so the South container is not used.
  Ref<IPlaylistItem> region = list->GetItem(12);
  EXPECT_EQ(region->GetTitle(), "Regional news");
  Ref<IRegionContainerPlaylistItem> regions = As<IRegionContainerPlaylistItem>(region);
  ASSERT_EQ(regions->GetPlaylist(0)->GetCount(), 1);
  EXPECT_EQ(regions->GetPlaylist(0)->GetItem(0)->GetTitle(), "North news");
  EXPECT_EQ(regions->GetPlaylist(1)->GetCount(), 0);
  EXPECT_FALSE(region->GetColored());

  // The unresolved database line keeps the pending colour for the next item.
  Ref<IPlaylistItem> noDatabase = list->GetItem(13);
  EXPECT_EQ(noDatabase->GetTitle(), "Invalid database");
  EXPECT_EQ(noDatabase->GetArtistsString(), "Error");
  EXPECT_FALSE(noDatabase->GetColored());

  // An invalid time is an error item, added with the values pending at that point.
  Ref<IPlaylistItem> badTime = list->GetItem(14);
  // An error item keeps the whole line in its title and the reason in the "Error Message"
  // attribute. The title is therefore compared exactly, while the wording of the reason is left
  // open here.
  EXPECT_EQ(badTime->GetTitle(), "M3U IMPORT ERROR: #Kestrova FIXTIME 25:00:00");
  EXPECT_NE(Attribute(badTime, "Error Message"), "");
  EXPECT_TRUE(badTime->GetColored());
  EXPECT_EQ(ColorToHTMLColor(badTime->GetColor()), "#0000FF");
  EXPECT_EQ(badTime->GetItemType(), pitNews);

  // The included list's own items; its INCLUDE of this list is one error item, not a loop.
  EXPECT_EQ(list->GetItem(15)->GetTitle(), "Included");
  EXPECT_EQ(Secs(list->GetItem(15)), 5);
  Ref<IPlaylistItem> loop = list->GetItem(16);
  EXPECT_EQ(loop->GetTitle(), "M3U IMPORT ERROR: #Kestrova INCLUDE every-directive.m3u");
  EXPECT_NE(Attribute(loop, "Error Message").find("includes itself"), std::string::npos);
}

// Neither begin line has an end line, yet each container must still reach its parent when the text
// runs out. The expected tree is Outer, in it Inner, in it Deep, with one item on each level.
TEST_F(M3UTest, ContainerOpenAtTheEndOfTheFileEndsWithIt) {
  Ref<IPlaylist> list = ImportText(
      "#Kestrova BEGINCONTAINER Outer\n#Kestrova BEGINCONTAINER Inner\n"
      "#Kestrova BREAK Deep\n");
  ASSERT_EQ(list->GetCount(), 1);
  Ref<IPlaylist> outer = Inner(list->GetItem(0));
  ASSERT_EQ(outer->GetCount(), 1);
  EXPECT_EQ(outer->GetItem(0)->GetTitle(), "Inner");
  ASSERT_EQ(Inner(outer->GetItem(0))->GetCount(), 1);
  EXPECT_EQ(Inner(outer->GetItem(0))->GetItem(0)->GetTitle(), "Deep");
}

// The 100 begin lines must exceed the limit for the test to mean anything. A refused begin line
// opens no level, so everything after it lands in the deepest container. If the limit were 32,
// that container would hold 68 error items and the break, 69 in all, which is what 100 - limit + 1
// gives.
TEST_F(M3UTest, ContainerNestingIsBounded) {
  std::string text;
  for (int i = 0; i < 100; ++i)
    text += "#Kestrova BEGINCONTAINER Level\n";
  Ref<IPlaylist> list = ImportText(text + "#Kestrova BREAK Bottom\n");
  std::size_t depth = 0;
  Ref<IPlaylist> level = list;
  // Follows the first item of each level downwards. The count is tested first, since an empty
  // level has no item 0, and the walk stops at the deepest level because its first item is an
  // error item and not a container.
  while (level->GetCount() > 0 && Query<IContainerPlaylistItem>(level->GetItem(0))) {
    level = Inner(level->GetItem(0));
    ++depth;
  }
  EXPECT_EQ(depth, TM3UPlaylistImporter::kMaxContainerDepth);
  // The deepest level holds the refused begin lines as error items, then the last line.
  ASSERT_EQ(level->GetCount(), static_cast<std::int32_t>(100 - TM3UPlaylistImporter::kMaxContainerDepth + 1));
  EXPECT_EQ(level->GetItem(0)->GetTitle(), "M3U IMPORT ERROR: #Kestrova BEGINCONTAINER Level");
  EXPECT_EQ(level->GetItem(level->GetCount() - 1)->GetTitle(), "Bottom");
}

// Box uses up the colour set before it, so After must come out uncoloured. The type set inside Box
// finds no item before the end line and must not be handed on to After either.
TEST_F(M3UTest, PendingValuesBelongToTheirLevel) {
  Ref<IPlaylist> list = ImportText(
      "#Kestrova COLOR #123456\n#Kestrova BEGINCONTAINER Box\n"
      "#Kestrova TYPE News\n#Kestrova ENDCONTAINER\n#Kestrova BREAK After\n");
  ASSERT_EQ(list->GetCount(), 2);
  EXPECT_TRUE(list->GetItem(0)->GetColored());
  EXPECT_EQ(ColorToHTMLColor(list->GetItem(0)->GetColor()), "#123456");
  EXPECT_EQ(Inner(list->GetItem(0))->GetCount(), 0);
  // The TYPE inside the container had no item there and ends with its level.
  EXPECT_NE(list->GetItem(1)->GetItemType(), pitNews);
  EXPECT_FALSE(list->GetItem(1)->GetColored());
}

// One list as raw bytes. Both expected texts are the same for every case, so each entry has to
// encode the same two lines.
struct LineEndCase {
  const char* name;
  std::string bytes;
};

class M3ULineEndTest : public M3UTest, public ::testing::WithParamInterface<LineEndCase> {};

TEST_P(M3ULineEndTest, NamesAreReadInEveryEncodingAndLineEnd) {
  Ref<IPlaylist> list = ImportText(GetParam().bytes);
  ASSERT_EQ(list->GetCount(), 2);
  EXPECT_EQ(FileName(list->GetItem(0)), (folder_ / "Caf\xC3\xA9.mp3").string());
  // The literal is split because a hex escape takes in every hex digit that follows: with the "e"
  // directly behind \x9F it would become part of the escape. The file name above needs no split,
  // since a dot follows \xA9.
  EXPECT_EQ(list->GetItem(1)->GetTitle(),
            "Stra\xC3\x9F"
            "e");
}

// Whatever the input encoding, the items hold UTF-8: byte E9 in the Cp1252 cases becomes C3 A9,
// and DF becomes C3 9F. The Utf8Lf case has no line end after its last line, which must still be
// read, and in the last case the byte order mark must not become part of the first file name.
INSTANTIATE_TEST_SUITE_P(Files, M3ULineEndTest,
                         ::testing::Values(LineEndCase{"Cp1252CrLf",
                                                       "Caf\xE9.mp3\r\n#Kestrova BREAK Stra\xDF"
                                                       "e\r\n"},
                                           LineEndCase{"Cp1252Cr",
                                                       "Caf\xE9.mp3\r#Kestrova BREAK Stra\xDF"
                                                       "e\r"},
                                           LineEndCase{"Utf8Lf",
                                                       "Caf\xC3\xA9.mp3\n#Kestrova BREAK Stra\xC3\x9F"
                                                       "e"},
                                           LineEndCase{"Utf8BomCrLf",
                                                       "\xEF\xBB\xBF"
                                                       "Caf\xC3\xA9.mp3\r\n#Kestrova BREAK Stra\xC3\x9F"
                                                       "e\r\n"}),
                         [](const ::testing::TestParamInfo<LineEndCase>& c) {
                           // GoogleTest appends this to the test name, so it may hold only
                           // letters, digits and underscores and must differ between the cases.
                           return std::string(c.param.name);
                         });

TEST_F(M3UTest, LinesOfOtherProgramsAfterLeadingBlanksAndWebAddresses) {
  // Kind and key of each item: a file by its bare name (the folder is the test's), a stream by
  // its address and title, anything else by its title.
  const auto describe = [](const Ref<IPlaylistItem>& item) -> std::string {
    if (Ref<IStreamPlaylistItem> stream = Query<IStreamPlaylistItem>(item))
      return "stream " + stream->GetURL() + " [" + item->GetTitle() + "]";
    if (Ref<IFilePlaylistItem> file = Query<IFilePlaylistItem>(item))
      return "file " + fs::path(file->GetFilename()).filename().string();
    return item->GetXMLNodeName() + " " + item->GetTitle();
  };
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> items;
  };
  const std::vector<Case> cases{
      {"comments indented by tabs and blanks",
       "#EXTM3U\r\n\t\t#EXTINF:-1,A - B\r\nsong.mp3\r\n  #EXTINF:5,C\r\n "
       "\t#EXTVLCOPT:no-video\r\nnext.mp3\r\n",
       {"file song.mp3", "file next.mp3"}},
      {"an indented directive", "\t#Kestrova BREAK Indented\n", {"Break Indented"}},
      {"web addresses of both schemes, in any letter case",
       "http://media.example.org/tracks/1/0/A_-_B,_C.mp3\nHTTPS://secure.example.org/live?a=1&b=2\n",
       {"stream http://media.example.org/tracks/1/0/A_-_B,_C.mp3 "
        "[http://media.example.org/tracks/1/0/A_-_B,_C.mp3]",
        "stream HTTPS://secure.example.org/live?a=1&b=2 [HTTPS://secure.example.org/live?a=1&b=2]"}},
      {"a web address after blanks",
       "  http://radio.example.org/hi\t\n",
       {"stream http://radio.example.org/hi [http://radio.example.org/hi]"}},
      {"other schemes and near misses stay file lines",
       "rtsp://box.example.org/stream?service=1\nhttp:/one-slash.mp3\nhttpx://odd.mp3\n",
       {"file stream?service=1", "file one-slash.mp3", "file odd.mp3"}},
  };
  // The comparison does not stop the test, so one run reports every failing case, each by its
  // name.
  for (const Case& c : cases) {
    Ref<IPlaylist> list = ImportText(c.text);
    std::vector<std::string> items;
    for (std::int32_t i = 0; i < list->GetCount(); ++i)
      items.push_back(describe(list->GetItem(i)));
    EXPECT_EQ(items, c.items) << c.name;
  }
}

TEST_F(M3UTest, WebAddressLineIsTheStreamDirectiveWithoutTitle) {
  Ref<IPlaylist> list = ImportText(
      "#Kestrova STREAM - http://stream.example.org/one\n"
      "#Kestrova COLOR #00FF00\n#Kestrova TYPE Jingle\nhttp://stream.example.org/one\n"
      "after.mp3\n");
  ASSERT_EQ(list->GetCount(), 3);
  // Item 0, from the directive, serves as the expected value for item 1, from the bare address.
  // COLOR and TYPE stand between the two lines, so those values are checked on the second item
  // alone and not compared.
  Ref<IPlaylistItem> directive = list->GetItem(0), line = list->GetItem(1);
  EXPECT_EQ(line->GetXMLNodeName(), directive->GetXMLNodeName());
  EXPECT_EQ(As<IURLPlaylistItem>(line)->GetURL(), As<IURLPlaylistItem>(directive)->GetURL());
  EXPECT_EQ(line->GetTitle(), directive->GetTitle());
  EXPECT_EQ(line->GetDuration(), directive->GetDuration());
  // The pending values go to the stream, not to the file after it.
  EXPECT_TRUE(line->GetColored());
  EXPECT_EQ(ColorToHTMLColor(line->GetColor()), "#00FF00");
  EXPECT_EQ(line->GetItemType(), pitJingle);
  EXPECT_FALSE(list->GetItem(2)->GetColored());
}

TEST_F(M3UTest, EachLevelIsAddedInOneUpdate) {
  // One update per level means one start-time pass per level, however long the list is.
  std::vector<std::string> messages;
  auto queue = std::make_unique<TSyncMessageQueue>(data_, "M3UTest");
  // The handler writes into messages by reference. The vector is declared before the queue and so
  // is destroyed after it.
  queue->SetHandler([&](const Ref<IBaseMessage>& message) { messages.push_back(message->GetMessageType()); });
  Ref<IPlaylist> playlist = factory_.CreatePlaylist();
  playlist->AddObserver(queue->GetHandle());
  std::string text;
  for (int i = 0; i < 50; ++i)
    text += "#Kestrova DUMMY 1 Item " + std::to_string(i) + "\n";
  text +=
      "#Kestrova BEGINCONTAINER Box\n#Kestrova BREAK Inside\n#Kestrova "
      "ENDCONTAINER\nhttp://a.example.org/s\n";
  TM3ULines lines = TM3ULines::FromText(text);
  // ImportLines is called directly on a playlist made here, because the observer has to be
  // attached before the first item is added. LoadPlaylist would hand the list over only when it is
  // already filled.
  Make<TM3UPlaylistImporter>(data_)->ImportLines(playlist, lines, nullptr, folder_.Path());
  playlist->RemoveObserver(queue->GetHandle());
  // 50 dummies, the box and the stream make 52; the break counts inside the box only.
  ASSERT_EQ(playlist->GetCount(), 52);
  // Other message types may arrive too and are not counted. On failure the total number of
  // messages is printed.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "PLAYLIST_CHANGE"), 1) << messages.size();
  EXPECT_EQ(playlist->GetItem(51)->GetXMLNodeName(), "Stream");
}

TEST_F(M3UTest, SelfInclusionAndLinkLoopsGiveOneErrorItem) {
  WriteFile(folder_ / "self.m3u", "#Kestrova BREAK Before\n#Kestrova INCLUDE self.m3u\n");
  WriteFile(folder_ / "a.m3u", "#Kestrova BREAK In A\n#Kestrova INCLUDE sub/b.m3u\n");
  WriteFile(folder_ / "sub/b.m3u", "#Kestrova INCLUDE ../a.m3u\n");
  // The first argument is the target and the second the link, so loop2 points to loop1 and loop1
  // back to loop2, and neither leads to a file. The first call works although its target does not
  // exist yet.
  fs::create_symlink(folder_ / "loop1.m3u", folder_ / "loop2.m3u");
  fs::create_symlink(folder_ / "loop2.m3u", folder_ / "loop1.m3u");
  WriteFile(folder_ / "linkloop.m3u", "#Kestrova INCLUDE loop1.m3u\n");
  fs::create_symlink(folder_ / "self.m3u", folder_ / "alias.m3u");
  WriteFile(folder_ / "viaalias.m3u", "#Kestrova INCLUDE alias.m3u\n");

  struct Case {
    std::string file;
    std::vector<std::string> titles;
  };
  // The error title repeats the line that closes the circle, in the list where it stands. For
  // a.m3u the chain is a.m3u, sub/b.m3u, then "../a.m3u", so the title shows the text from b.m3u,
  // whose names count from the folder sub.
  const std::vector<Case> cases{
      {"self.m3u", {"Before", "M3U IMPORT ERROR: #Kestrova INCLUDE self.m3u"}},
      {"a.m3u", {"In A", "M3U IMPORT ERROR: #Kestrova INCLUDE ../a.m3u"}},
      {"linkloop.m3u", {"M3U IMPORT ERROR: #Kestrova INCLUDE loop1.m3u"}},
      // The link names the list that is being read: its own INCLUDE is the loop.
      {"viaalias.m3u", {"Before", "M3U IMPORT ERROR: #Kestrova INCLUDE self.m3u"}},
  };
  for (const Case& c : cases) {
    Ref<IPlaylist> list = Import(folder_.File(c.file));
    std::vector<std::string> titles;
    for (std::int32_t i = 0; i < list->GetCount(); ++i)
      titles.push_back(list->GetItem(i)->GetTitle());
    EXPECT_EQ(titles, c.titles) << c.file;
  }
}

TEST_F(M3UTest, IncludeDepthIsBounded) {
  // Four files more than the limit, so the chain is cut well before the "Bottom" list. Were the
  // limit 8, level0 to level7 would give 8 dummies and the refused INCLUDE of level8 the ninth
  // item: limit + 1 in total, with the first file counted as one level.
  const std::size_t files = TM3UPlaylistImporter::kMaxIncludeDepth + 4;
  for (std::size_t i = 0; i < files; ++i)
    WriteFile(folder_ / ("level" + std::to_string(i) + ".m3u"),
              "#Kestrova DUMMY 1 Level " + std::to_string(i) + "\n#Kestrova INCLUDE level" +
                  std::to_string(i + 1) + ".m3u\n");
  WriteFile(folder_ / ("level" + std::to_string(files) + ".m3u"), "#Kestrova DUMMY 1 Bottom\n");
  Ref<IPlaylist> list = Import(folder_.File("level0.m3u"));
  ASSERT_EQ(list->GetCount(), static_cast<std::int32_t>(TM3UPlaylistImporter::kMaxIncludeDepth + 1));
  Ref<IPlaylistItem> last = list->GetItem(list->GetCount() - 1);
  // rfind with position 0 is a test for the beginning of the text; the level number after it
  // depends on the limit and is left open.
  EXPECT_EQ(last->GetTitle().rfind("M3U IMPORT ERROR: #Kestrova INCLUDE level", 0), 0U);
  EXPECT_NE(Attribute(last, "Error Message").find("nested too deeply"), std::string::npos);
}

TEST_F(M3UTest, DatabaseLinesChooseTheirDatabase) {
  Ref<TDatabaseList> databases = Make<TDatabaseList>(data_);
  Ref<IDatabase> first = Make<LookupDatabase>(data_, "First", false);
  Ref<IDatabase> second = Make<LookupDatabase>(data_, "Second", false);
  Ref<IDatabase> reference = Make<LookupDatabase>(data_, "Reference", true);
  // One line for each way to choose: no name, a known name, an unknown name, and an id whose
  // lookup raises. The file line at the end shows whether the reference database is asked for
  // plain file names as well.
  const std::string text =
      "#Kestrova ID 1\n#Kestrova ID 2 Second\n#Kestrova ID 3 Missing\n#Kestrova ID broken First\nsong.mp3\n";

  // Without databases every ID line is an error item; the file line is an ordinary file item.
  Ref<IPlaylist> none = ImportText(text);
  ASSERT_EQ(none->GetCount(), 5);
  for (std::int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(none->GetItem(i)->GetTitle(), "Invalid database") << i;
    EXPECT_EQ(none->GetItem(i)->GetArtistsString(), "Error") << i;
  }
  EXPECT_EQ(FileName(none->GetItem(4)), folder_.File("song.mp3"));

  // First has to be added before Second, because an ID line without a name takes the first
  // database of the list when no reference is given.
  databases->Add(Ref<IInterface>(static_cast<IInterface*>(first.get())));
  databases->Add(Ref<IInterface>(static_cast<IInterface*>(second.get())));
  instance_->SetDatabases(databases);
  struct Case {
    Ref<IDatabase> reference;
    std::vector<std::string> titles;
  };
  // With a reference, "ID 1" moves from First to Reference, while "ID 2 Second" still goes by its
  // name. The failing lookup costs only its own line, and the file line after it is read as usual.
  const std::vector<Case> cases{
      {nullptr,
       {"DB First 1", "DB Second 2", "Invalid database", "Database is offline", folder_.File("song.mp3")}},
      {reference,
       {"DB Reference 1", "DB Second 2", "Invalid database", "Database is offline",
        "Known " + folder_.File("song.mp3")}},
  };
  for (const Case& c : cases) {
    Ref<IPlaylist> list = ImportText(text, c.reference);
    std::vector<std::string> titles;
    for (std::int32_t i = 0; i < list->GetCount(); ++i) {
      Ref<IPlaylistItem> item = list->GetItem(i);
      // File items are listed by name, since their title is not what the line gave. The item from
      // the reverse lookup is not a file item and so appears with its "Known" title.
      titles.push_back(Query<IFilePlaylistItem>(item) ? FileName(item) : item->GetTitle());
    }
    EXPECT_EQ(titles, c.titles);
  }
  instance_->SetDatabases(nullptr);
}

TEST_F(M3UTest, UnreadableFileRaisesNamingIt) {
  const std::string missing = folder_.File("missing.m3u");
  try {
    Import(missing);
    FAIL() << "no error";
  } catch (const std::exception& e) {
    // Only the beginning of the message is fixed: the prefix and the full file name. The cause
    // that follows may differ between systems.
    EXPECT_EQ(std::string(e.what()).rfind("Error loading " + missing, 0), 0U) << e.what();
  }
}

TEST_F(M3UTest, LineBreaksInExportedTextsCannotStartDirectives) {
  // The list must exist for the check to count: if the title's second line were written as a line
  // of its own, the import would bring in "Injected" and the list would hold more than one item.
  WriteFile(folder_ / "other.m3u", "#Kestrova BREAK Injected\n");
  Ref<IFactory> factory = instance_->GetFactory();
  Ref<IPlaylist> source = factory->CreatePlaylist();
  Ref<IPlaylistItem> item = factory->CreateBreakPlaylistItem();
  item->SetTitle("Two\r\n#Kestrova INCLUDE other.m3u\nlines");
  source->Add(Ref<IInterface>(static_cast<IInterface*>(item.get())));
  const std::string fileName = folder_.File("out.m3u");
  Exporter("m3u")->SavePlaylist(source, fileName, nullptr);
  // CR and LF each become one blank, so "Two\r\n#" turns into "Two" and two blanks, while the lone
  // LF before "lines" gives one.
  EXPECT_EQ(ReadFile(fileName), "#Kestrova BREAK Two  #Kestrova INCLUDE other.m3u lines\r\n");
  Ref<IPlaylist> back = Import(fileName);
  ASSERT_EQ(back->GetCount(), 1);
  EXPECT_EQ(back->GetItem(0)->GetTitle(), "Two  #Kestrova INCLUDE other.m3u lines");
}

TEST_F(M3UTest, ExportThenImportKeepsKindsTitlesAndDurations) {
  Ref<IFactory> factory = instance_->GetFactory();
  Ref<IPlaylist> source = factory->CreatePlaylist();
  // Returns the item so that the caller can set what belongs to its kind only. A negative length
  // leaves the duration the item already has.
  const auto add = [](const Ref<IPlaylist>& list, const Ref<IPlaylistItem>& item, const std::string& title,
                      double seconds) {
    item->SetTitle(title);
    if (seconds >= 0) item->SetDuration(SecondsToTimeValue(seconds));
    list->Add(Ref<IInterface>(static_cast<IInterface*>(item.get())));
    return item;
  };
  Ref<IPlaylistItem> file = FileItem(folder_.File("music/one.mp3"));
  // Noon as a fixed time, together with the colour, is set to show what the export leaves out:
  // both are expected to be gone after the import.
  file->SetStartTime(sttFixed, TDateTime(0.5));
  file->SetColored(true);
  add(source, file, "one.mp3", -1);
  add(source, factory->CreateBreakPlaylistItem(), "Stop here", -1);
  add(source, factory->CreateDummyPlaylistItem(), "Almost a minute", 59.9);
  Ref<IPlaylistItem> command = add(source, factory->CreateCommandPlaylistItem(), "Switch", -1);
  As<ICommandPlaylistItem>(command)->SetCommand("AUTOMATION 2 ON");
  add(source, factory->CreateSilencePlaylistItem(), "Pause", 12);
  Ref<IPlaylistItem> stream = add(source, factory->CreateStreamPlaylistItem(), "Relay", 600);
  As<IURLPlaylistItem>(stream)->SetURL("http://relay.example.org/live");
  Ref<IPlaylistItem> box = add(source, factory->CreateContainerPlaylistItem(), "Box", -1);
  add(Inner(box), factory->CreateDummyPlaylistItem(), "Boxed", 7);
  Ref<IPlaylistItem> region = add(source, factory->CreateRegionContainerPlaylistItem(), "Regions", -1);
  add(As<IRegionContainerPlaylistItem>(region)->GetPlaylist(1), factory->CreateDummyPlaylistItem(),
      "South only", 8);

  const std::string fileName = folder_.File("out.m3u");
  Exporter("M3U")->SavePlaylist(source, fileName, nullptr);
  const std::string text = ReadFile(fileName);
  // 59.9 seconds are written as 59. The line end in front of the text makes sure that the match
  // starts at the beginning of a line.
  EXPECT_NE(text.find("\r\n#Kestrova DUMMY 59 Almost a minute\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("\r\n"), text.size() - 2);

  Ref<IPlaylist> back = Import(fileName);
  ASSERT_EQ(back->GetCount(), source->GetCount());
  // A std::function, because the lambda has to call itself for the contents of containers. A
  // failed ASSERT inside leaves only the current call, and the comparison goes on with the
  // caller's next item.
  const std::function<void(const Ref<IPlaylist>&, const Ref<IPlaylist>&)> same =
      [&](const Ref<IPlaylist>& a, const Ref<IPlaylist>& b) {
        ASSERT_EQ(a->GetCount(), b->GetCount());
        for (std::int32_t i = 0; i < a->GetCount(); ++i) {
          Ref<IPlaylistItem> x = a->GetItem(i), y = b->GetItem(i);
          EXPECT_EQ(x->GetXMLNodeName(), y->GetXMLNodeName()) << i;
          // A file item is written by its name only; title and duration come from the file.
          if (!Query<IFilePlaylistItem>(x)) {
            EXPECT_EQ(x->GetTitle(), y->GetTitle()) << i;
            EXPECT_EQ(Secs(x), Secs(y)) << x->GetTitle();
          }
          if (Query<IContainerPlaylistItem>(x)) same(Inner(x), Inner(y));
        }
      };
  same(source, back);
  // The indexes follow the order of the add calls above: 0 is the file, 3 the command, 5 the
  // stream and 7 the region container.
  EXPECT_EQ(FileName(back->GetItem(0)), folder_.File("music/one.mp3"));
  EXPECT_LT(FixedTime(back->GetItem(0)), 0.0);
  EXPECT_FALSE(back->GetItem(0)->GetColored());
  EXPECT_EQ(As<ICommandPlaylistItem>(back->GetItem(3))->GetCommand(), "AUTOMATION 2 ON");
  EXPECT_EQ(As<IURLPlaylistItem>(back->GetItem(5))->GetURL(), "http://relay.example.org/live");
  // Read by region index, since the item has to come back in South's list and not just somewhere
  // in the container. North's list, which was left empty, must not shift it.
  EXPECT_EQ(As<IRegionContainerPlaylistItem>(back->GetItem(7))->GetPlaylist(1)->GetItem(0)->GetTitle(),
            "South only");
}

}  // namespace
}  // namespace kes
