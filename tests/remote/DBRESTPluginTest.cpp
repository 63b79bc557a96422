// The database server plug-in end to end: the REST server answers Python's http.client from
// the own database in real SQLite files (two of them, and one disconnected), over every route,
// with the audio files of the storages and a search that never ends.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "DB/own/KestrovaDBLite.h"
#include "core/database/DatabaseList.h"
#include "core/factory/Factory.h"
#include "core/tools/XmlTools.h"
#include "platform/sql/Sql.h"
#include "playout/engine/CoreModule.h"
#include "playout/items/FilePlaylistItem.h"
#include "remote/rest/DBRESTPlugin.h"
#include "remote/rest/DBServerModule.h"
#include "remote/rest/RESTRemote.h"
#include "tests/DB/support/OwnDatabaseMaker.h"
#include "tests/support/ManualClock.h"
#include "tests/support/ServerSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace kes {
namespace {

/// One reply as Python's http.client received it.
struct Reply {
  // Stays 0 when no reply came, which no HTTP status equals.
  int status = 0;
  std::string type;
  std::string disposition;
  std::string body;
};

/// A search that never ends. Any thread.
class TNeverEndingSearch final : public TUpdateObject, public virtual IDatabaseSearchHandler {
 public:
  using TUpdateObject::TUpdateObject;
  // Whoever waits for this search can leave only by a time limit of its own.
  bool IsActive() override { return true; }
};

/// The local own database whose searches never end. Any thread, as TKestrovaDBLite.
class TStuckSearchDB final : public TKestrovaDBLite {
 public:
  using TKestrovaDBLite::TKestrovaDBLite;

 protected:
  Ref<IDatabaseSearchHandler> DoSearchItems(const std::string&, const Ref<IPlaylist>&) override {
    return Ref<IDatabaseSearchHandler>(Make<TNeverEndingSearch>(Instance()).get());
  }
};

// Turns hexadecimal digits back into bytes, two digits at a time: "4869" becomes "Hi". An odd
// digit at the end is dropped, and text of fewer than two characters gives an empty string.
std::string Hex(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return out;
}

class DBRESTPluginTest : public ::testing::Test {
 protected:
  // Fills both databases before they join the list, and starts the server last, when there is
  // something to answer from. Both files get the same folders and storage, so it is the items that
  // tell them apart in a reply.
  void SetUp() override {
    instance_->SetFactory(&factory_);
    Make<TCoreModule>(data_)->Initialize();
    Make<TDBServerModule>(data_)->Initialize();
    std::filesystem::create_directories(folder_.File("music"));
    first_ = maker_->Make(data_);
    // Connect opens the database that Make produced last, so it has to follow its own Make: this
    // one belongs to first_, the later one to second_.
    fixture_ = maker_->Connect();
    second_ = maker_->Make(data_);
    second_->SetCustomCaption("Second");
    auto secondFixture = maker_->Connect();
    for (const auto& connection : {fixture_, secondFixture}) {
      Exec(*connection,
           "INSERT INTO storages (idx, name, description, defaultLocation) VALUES (1, 'Music', '', ?)",
           {folder_.File("music")});
      // Folder 7 with two children, and a second top-level folder whose name sorts first.
      Exec(*connection, "INSERT INTO folders (idx, station, parent, name) VALUES (7, 1, NULL, 'Seven')", {});
      // ID 12 with the earlier name and ID 7 with the later one make sorting by name and sorting
      // by ID give different lists; Jazz (9) and Rock (3) do the same one level down.
      Exec(*connection, "INSERT INTO folders (idx, station, parent, name) VALUES (12, 1, NULL, 'Archive')",
           {});
      Exec(*connection, "INSERT INTO folders (idx, station, parent, name) VALUES (3, 1, 7, 'Rock')", {});
      Exec(*connection, "INSERT INTO folders (idx, station, parent, name) VALUES (9, 1, 7, 'Jazz')", {});
      // Belongs to station 2 and must not show up in the folder list of station 1.
      Exec(*connection,
           "INSERT INTO folders (idx, station, parent, name) VALUES (20, 2, NULL, 'Other station')", {});
    }
    first_->UpdateStorages();
    second_->UpdateStorages();
    // The slash in Era/Decade has to survive both as an attribute name and as part of a route; the
    // text after the equals sign is the value.
    thunder_ = Add(first_, "Thunderstruck", "AC/DC", pitMusic, 292, 3, {"Mood=Loud", "Era/Decade=90s"});
    highway_ = Add(first_, "Highway", "AC/DC", pitMusic, 208, 3, {"Mood=Loud"});
    quote_ = Add(first_, "Say \"Hi\"", "Ann", pitJingle, 9, 7, {"Mood=Calm"});
    umlaut_ = Add(first_, "Über Alles", "Ann", pitMusic, 180, 0, {"Era/Decade=80s"});
    blues_ = Add(first_, "Blue", "Bob", pitMusic, 200, 9);
    Add(second_, "Elsewhere", "Zed", pitMusic, 100, 0);
    // Stays in the list but is not connected.
    offline_ = maker_->Make(data_);
    offline_->SetActive(false);

    list_ = Make<TDatabaseList>(data_);
    // The order counts: /database/list reports it, and routes without a database ID answer from
    // the first entry.
    for (const auto& database : {first_, second_, offline_})
      list_->Add(Ref<IInterface>(static_cast<IDatabase*>(database.get())));
    // An inactive list deactivates what it receives.
    first_->SetActiveSync();
    second_->SetActiveSync();
    instance_->SetDatabases(Ref<IDatabaseList>(list_.get()));
    StartServer();
  }
  // Stops the server first, so no request runs while the list and databases are taken apart. The
  // reset at the end is needed because the search timeout is static and would carry over into the
  // tests that follow.
  void TearDown() override {
    remote_->SetActive(false);
    remote_ = nullptr;
    instance_->SetDatabases(nullptr);
    list_ = nullptr;
    fixture_.reset();
    first_ = second_ = offline_ = nullptr;
    instance_->Dispatcher().Stop();
    instance_->SetFactory(nullptr);
    TDBRESTPlugin::SetSearchTimeout(TDBRESTPlugin::kDefaultSearchTimeout);
  }

  void StartServer() {
    port_ = test::FreeLoopbackPort();
    remote_ = Make<TRESTRemote>(data_);
    remote_->SetPort(static_cast<std::uint16_t>(port_));
    remote_->SetAnonymousAccess(true);
    remote_->SetActive(true);
  }

  static void Exec(sql::Connection& connection, const std::string& text,
                   std::initializer_list<sql::Value> values) {
    test::Prepared(connection, text, values)->ExecuteUpdatePrepared();
  }

  /// A new file item of `database` in `folder` (0: none), its audio file written; its ID.
  std::string Add(const Ref<TKestrovaDB>& database, const std::string& title, const std::string& artist,
                  TPlaylistItemType type, int seconds, std::int32_t folder,
                  const std::vector<std::string>& attributes = {}) {
    const std::string file = folder_.File("music") + "/" + title + ".mp3";
    std::ofstream(file, std::ios::binary) << Content(title);
    Ref<TFilePlaylistItem> item = Make<TFilePlaylistItem>(data_);
    Updating(*item, [&] {
      item->SetFilename(file);
      item->SetTitle(title);
      if (!artist.empty()) item->GetArtists()->Add(artist);
      item->SetItemType(type);
      item->SetDuration(test::Seconds(seconds));
      for (const std::string& a : attributes)
        item->GetAttributes()->Add(a);
    });
    database->SavePlaylistItemEx(item, {soAddItem}, folder);
    return item->GetDatabaseID();
  }

  /// The first column of the first row of `text` on the first database's file.
  std::string Column(const std::string& text) {
    // Reads over the separate fixture connection, so the expected values do not pass through the
    // database class being tested.
    sql::ResultSet rows = fixture_->PrepareStatement(text)->ExecuteQueryPrepared();
    return rows.Next() ? rows.GetString(1) : std::string("(none)");
  }
  static std::string Content(const std::string& title) {
    // The zero byte in the middle reveals code that treats the file as a C string. For Blue the
    // content is 9 + 4 + 1 + 3 = 17 bytes, and a reply cut at the zero would have 13.
    return "bytes of " + title + std::string(1, '\0') + "end";
  }

  /// GETs every path (percent-encoded as sent) with Python's http.client, one connection each.
  std::vector<Reply> Fetch(const std::vector<std::string>& paths) {
    // The script sends the bodies back as hexadecimal text because JSON strings cannot hold
    // arbitrary bytes; Hex undoes that. Paths and replies travel in files, and the replies keep
    // the order of the paths.
    const std::string script = folder_.File("fetch.py");
    // The unnamed stream is closed at the end of the statement, so the script is complete on disk
    // before Python is started. The same holds for the paths below.
    std::ofstream(script)
        << "import http.client, json, sys\n"
           "port, out = int(sys.argv[1]), sys.argv[2]\n"
           "replies = []\n"
           "for path in json.load(open(sys.argv[3])):\n"
           "    c = http.client.HTTPConnection('127.0.0.1', port, timeout=60)\n"
           "    c.request('GET', path)\n"
           "    r = c.getresponse()\n"
           "    replies.append({'status': r.status, 'type': r.getheader('Content-Type', ''),\n"
           "                    'disposition': r.getheader('Content-Disposition', ''),\n"
           "                    'body': r.read().hex()})\n"
           "    c.close()\n"
           "json.dump(replies, open(out, 'w'))\n";
    const std::string input = folder_.File("paths.json");
    const std::string output = folder_.File("replies.json");
    std::ofstream(input) << nlohmann::json(paths).dump();
    // A later Fetch in the same test would otherwise read the replies of an earlier one if the
    // script failed.
    std::filesystem::remove(output);
    const std::string command =
        "python3 " + script + " " + std::to_string(port_) + " " + output + " " + input;
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::vector<Reply> replies;
    std::ifstream in(output);
    if (!in) return replies;
    for (const auto& r : nlohmann::json::parse(in))
      replies.push_back({r["status"].get<int>(), r["type"].get<std::string>(),
                         r["disposition"].get<std::string>(), Hex(r["body"].get<std::string>())});
    return replies;
  }
  Reply FetchOne(const std::string& path) {
    std::vector<Reply> replies = Fetch({path});
    return replies.empty() ? Reply{} : replies[0];
  }

  /// "attribute=value,..." of every element the XPath selects, one line each.
  static std::vector<std::string> Select(const std::string& xml, const std::string& path,
                                         const std::vector<std::string>& attributes) {
    std::vector<std::string> lines;
    Ref<IXMLDocument> document = LoadXMLDocumentFromString(xml);
    for (const XMLNode& node : document->DocumentElement().SelectNodes(path)) {
      std::string line;
      // Writes the values alone, with a bar between them: ID and Name of folder 12 give
      // "12|Archive". The bar is added when the line already holds text, so an empty first value
      // leaves none behind.
      for (const std::string& a : attributes)
        line += (line.empty() ? "" : "|") + node.GetAttribute(a);
      lines.push_back(line);
    }
    return lines;
  }

  Ref<test::TestInstance> instance_ = test::MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
  test::TempFolder folder_{"kestrova-dbrest"};
  std::unique_ptr<test::OwnDatabaseMaker> maker_ = test::MakeSqliteDatabaseMaker();
  Ref<TKestrovaDB> first_, second_, offline_;
  std::shared_ptr<sql::Connection> fixture_;
  Ref<TDatabaseList> list_;
  std::string thunder_, highway_, quote_, umlaut_, blues_;
  int port_ = 0;
  Ref<TRESTRemote> remote_;
};

TEST_F(DBRESTPluginTest, EveryRouteAnswersFromTheChosenDatabase) {
  const std::string second = "/database/" + second_->GetDatabaseID();
  // The class and type columns as the database wrote them.
  const std::string cls = Column("SELECT xmltype FROM items WHERE idx=" + thunder_);
  const std::string music = Column("SELECT type FROM items WHERE idx=" + thunder_);
  const std::string jingle = Column("SELECT type FROM items WHERE idx=" + quote_);
  // With equal codes the type column and the type route would prove nothing.
  ASSERT_NE(music, jingle);
  struct Case {
    std::string path;  // as sent, percent-encoded
    std::string select;
    std::vector<std::string> attributes;
    std::vector<std::string> expected;
  };
  // The folder route accepts leading zeros and echoes them: 007 finds folder 7, yet Parent stays
  // "007". A folder's items do not include those of its subfolders, so folder 7 gives just the
  // jingle. Folders, artists and items come sorted by name or title, not in the order of
  // insertion: Highway was saved after Thunderstruck and comes first.
  const std::vector<Case> cases = {
      {"/database/list",
       "/DatabaseList/Database",
       {"ID", "Name", "Type", "Connected"},
       {first_->GetDatabaseID() + "|" + first_->GetCaption() + "|Local|true",
        second_->GetDatabaseID() + "|Second|Local|true",
        offline_->GetDatabaseID() + "|" + offline_->GetCaption() + "|Local|false"}},
      {second + "/artists", "/Artists/Artist", {"Name"}, {"Zed"}},
      {"/database/artists", "/Artists/Artist", {"Name"}, {"AC/DC", "Ann", "Bob"}},
      {"/database/" + first_->GetDatabaseID() + "/attributes",
       "/Attributes/Attribute",
       {"Name"},
       {"Era/Decade", "Mood"}},
      {"/database/folders", "/Folders/Folder", {"ID", "Name"}, {"12|Archive", "7|Seven", "0|Unsorted"}},
      {"/database/folder/007/subfolders",
       "/Folders[@Parent='007']/Folder",
       {"ID", "Name"},
       {"9|Jazz", "3|Rock"}},
      {"/database/folder/3/items",
       "/Items/Item",
       {"ID", "Title", "Artists", "Duration", "Class", "Type"},
       {highway_ + "|Highway|AC/DC|208.000|" + cls + "|" + music,
        thunder_ + "|Thunderstruck|AC/DC|292.000|" + cls + "|" + music}},
      {"/database/folder/0/items", "/Items/Item", {"Title"}, {"Über Alles"}},
      {"/database/folder/7/items", "/Items/Item", {"Title", "Type"}, {"Say \"Hi\"|" + jingle}},
      {"/database/artist/AC%2FDC/items", "/Items/Item", {"Title"}, {"Highway", "Thunderstruck"}},
      {"/database/type/" + music + "/items",
       "/Items/Item",
       {"Title"},
       {"Blue", "Highway", "Thunderstruck", "Über Alles"}},
      {"/database/attribute/Mood/values",
       "/AttributeValues[@Name='Mood']/AttributeValue",
       {"Value"},
       {"Calm", "Loud"}},
      // The name group is greedy: everything up to the last "/" before the value.
      {"/database/attribute/Era%2FDecade/80s/items", "/Items/Item", {"Title"}, {"Über Alles"}},
      {"/database/attribute/Mood/Loud/items", "/Items/Item", {"Title"}, {"Highway", "Thunderstruck"}},
  };
  std::vector<std::string> paths;
  for (const Case& c : cases)
    paths.push_back(c.path);
  const std::vector<Reply> replies = Fetch(paths);
  ASSERT_EQ(replies.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Stops here on another status, because the body would then be an error line and not XML for
    // Select.
    ASSERT_EQ(replies[i].status, 200) << c.path << ": " << replies[i].body;
    EXPECT_EQ(replies[i].type, "application/xml") << c.path;
    EXPECT_EQ(Select(replies[i].body, c.select, c.attributes), c.expected) << c.path;
  }
}

TEST_F(DBRESTPluginTest, SearchItemAndHourPlaylistRepliesAreTheSystemsOwnXML) {
  Ref<IPlaylist> hour = factory_.CreateTemporaryPlaylist();
  hour->Add(first_->CreatePlaylistItem(blues_));
  hour->Add(first_->CreatePlaylistItem(quote_));
  first_->SavePlaylist(EncodeDateTime(2026, 12, 27, 14, 0, 0), hour);

  const std::vector<Reply> replies =
      Fetch({"/database/search/AC%2FD", "/database/item/" + umlaut_, "/database/playlist/2026/12/27/14",
             "/database/playlist/2026/12/27/15", "/database/search/nothing%20like%20this"});
  ASSERT_EQ(replies.size(), 5u);
  // Loads the reply with the playlist's own reader, which shows that the XML is complete enough to
  // rebuild it. Sorting the titles makes the comparison independent of the order of the entries.
  auto titles = [&](const Reply& reply) {
    EXPECT_EQ(reply.status, 200) << reply.body;
    Ref<IPlaylist> playlist = factory_.CreateTemporaryPlaylist();
    playlist->LoadFromXML(LoadXMLDocumentFromString(reply.body)->DocumentElement());
    std::vector<std::string> out;
    for (std::int32_t i = 0; i < playlist->GetCount(); ++i)
      out.push_back(playlist->GetItem(i)->GetTitle());
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(titles(replies[0]), (std::vector<std::string>{"Highway", "Thunderstruck"}));
  ASSERT_EQ(replies[1].status, 200) << replies[1].body;
  Ref<IPlaylistItem> item = factory_.CreatePlaylistItemFromXMLString(replies[1].body);
  EXPECT_EQ(item->GetTitle(), "Über Alles");
  EXPECT_EQ(item->GetDatabaseID(), umlaut_);
  EXPECT_EQ(titles(replies[2]), (std::vector<std::string>{"Blue", "Say \"Hi\""}));
  // An hour without a playlist and a search without hits still answer 200 with an empty playlist,
  // not with an error.
  EXPECT_TRUE(titles(replies[3]).empty());
  EXPECT_TRUE(titles(replies[4]).empty());
}

TEST_F(DBRESTPluginTest, FilesOnlyFromInsideTheStorages) {
  // A secret beside the storage, reached by a link inside it and by a stored "..".
  const std::string secret = folder_.File("secret.txt");
  std::ofstream(secret) << "not for the network";
  // The link must exist before Add, whose stream then writes through it: the text lands in
  // secret.txt and Linked.mp3 remains a link. By name the file lies inside the storage, by its
  // real place outside.
  std::filesystem::create_symlink(secret, folder_.File("music") + "/Linked.mp3");
  const std::string linked = Add(first_, "Linked", "", pitMusic, 1, 0);
  const std::string climbing = Add(first_, "Climbing", "", pitMusic, 1, 0);
  // Changes the stored name behind the database's back; resolved from the music folder,
  // ../secret.txt leads to the file one level up.
  Exec(*fixture_, "UPDATE item_filenames SET filename=? WHERE item=?",
       {std::string("../secret.txt"), std::stoi(climbing)});
  // A folder where the file was.
  const std::string gone = Add(first_, "Gone", "", pitMusic, 1, 0);
  std::filesystem::remove(folder_.File("music") + "/Gone.mp3");
  std::filesystem::create_directories(folder_.File("music") + "/Gone.mp3");
  // Larger than one piece of the server's sending.
  const std::string big = Add(first_, "Big", "", pitMusic, 1, 0);
  std::string bigBytes;
  // Makes 3 * 1024 * 1024 + 17 = 3145745 bytes, so the size is no round multiple. The unsigned
  // arithmetic wraps by definition and starts from 1, giving the same bytes in every run, varied
  // enough for a lost or repeated piece to show.
  for (std::uint32_t i = 0, x = 1; i < 3 * 1024 * 1024 + 17; ++i, x = x * 1103515245u + 12345u)
    bigBytes += static_cast<char>(x >> 24);
  std::ofstream(folder_.File("music") + "/Big.mp3", std::ios::binary) << bigBytes;
  const std::string deleted = Add(first_, "Deleted", "", pitMusic, 1, 0);
  std::filesystem::remove(folder_.File("music") + "/Deleted.mp3");

  struct Case {
    std::string id;
    int status;
    std::string body;
    std::string disposition;
  };
  // Ü takes two bytes in UTF-8, C3 9C, and each becomes an underscore in the plain name; the
  // second form carries the exact name, percent-encoded. A name of ASCII characters gets no second
  // form, even when quotation marks were dropped from it. Refused files carry no disposition.
  const std::vector<Case> cases = {
      {umlaut_, 200, Content("Über Alles"),
       "attachment; filename=\"__ber Alles.mp3\"; filename*=UTF-8''%C3%9Cber%20Alles.mp3"},
      {quote_, 200, Content("Say \"Hi\""), "attachment; filename=\"Say Hi.mp3\""},
      {big, 200, bigBytes, "attachment; filename=\"Big.mp3\""},
      {linked, 403, "File is outside the database's storages", ""},
      {climbing, 403, "File is outside the database's storages", ""},
      {gone, 404, "File not found", ""},
      {deleted, 404, "File not found", ""},
  };
  std::vector<std::string> paths;
  for (const Case& c : cases)
    paths.push_back("/database/file/" + c.id);
  const std::vector<Reply> replies = Fetch(paths);
  ASSERT_EQ(replies.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(replies[i].status, cases[i].status) << paths[i];
    // Sizes and then plain equality are checked, so that a failure with the big file prints
    // numbers and 80 bytes and not three megabytes.
    EXPECT_EQ(replies[i].body.size(), cases[i].body.size()) << paths[i];
    EXPECT_TRUE(replies[i].body == cases[i].body) << paths[i] << ": " << replies[i].body.substr(0, 80);
    EXPECT_EQ(replies[i].disposition, cases[i].disposition) << paths[i];
  }
}

TEST_F(DBRESTPluginTest, BadRequestsAnswerWithOneLineOrAreNotHandled) {
  const std::string offline = "/database/" + offline_->GetDatabaseID();
  struct Case {
    std::string path;
    int status;
    std::string body;  // empty: any one-line text
  };
  // The value 4294967296 is 2 to the power of 32: cut to 32 bits it would become 0 and wrongly
  // list the unsorted items. A well-formed route with an impossible value gives 500, whereas text
  // that fits no route gives 404, as with folder x. An offline database is noticed before the
  // route is looked at, so even its unknown route says "Not connected".
  const std::vector<Case> cases = {
      {offline + "/artists", 500, "Not connected"},
      {offline + "/nothing", 500, "Not connected"},
      {"/database/folder/4294967296/items", 500, ""},
      {"/database/folder/99999999999/subfolders", 500, ""},
      {"/database/playlist/2026/02/30/10", 500, ""},
      {"/database/playlist/2026/12/27/24", 500, ""},
      {"/database/playlist/0/1/1/0", 500, ""},
      {"/database/item/987654", 500, ""},
      {"/database/item/", 500, ""},
      {"/database/nothing", 404, "404 - not found"},
      {"/database/folder/x/items", 404, "404 - not found"},
      {"/databases/artists", 404, "404 - not found"},
      {"/database", 404, "404 - not found"},
  };
  std::vector<std::string> paths;
  for (const Case& c : cases)
    paths.push_back(c.path);
  const std::vector<Reply> replies = Fetch(paths);
  ASSERT_EQ(replies.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(replies[i].status, cases[i].status) << cases[i].path << ": " << replies[i].body;
    EXPECT_EQ(replies[i].type, "text/plain") << cases[i].path;
    EXPECT_FALSE(replies[i].body.empty()) << cases[i].path;
    EXPECT_EQ(replies[i].body.find('\n'), std::string::npos) << cases[i].path;
    if (!cases[i].body.empty()) {
      EXPECT_EQ(replies[i].body, cases[i].body) << cases[i].path;
    }
  }
}

TEST_F(DBRESTPluginTest, ASearchThatNeverEndsAnswers503AndDoesNotHoldTheDatabase) {
  // The same file as the first database, through a backend whose searches never end.
  Ref<TStuckSearchDB> stuck = Make<TStuckSearchDB>(data_);
  stuck->SetFilename(
      As<IKestrovaDBLite>(Ref<IInterface>(static_cast<IDatabase*>(first_.get())))->GetFilename());
  stuck->SetDatabaseID(first_->GetDatabaseID());
  stuck->SetStation(first_->GetStation());
  // The list is emptied first so that the stuck database becomes the first entry, the one that
  // routes without an ID use.
  list_->Clear();
  list_->Add(Ref<IInterface>(static_cast<IDatabase*>(stuck.get())));
  stuck->SetActiveSync();
  TDBRESTPlugin::SetSearchTimeout(std::chrono::milliseconds(1500));

  const auto started = std::chrono::steady_clock::now();
  // Fetching blocks until the reply arrives, so it runs on a thread of its own while this one
  // sends the other request.
  auto search = std::async(std::launch::async, [&] { return FetchOne("/database/search/AC"); });
  // While the search is awaited the database answers other requests.
  httplib::Client client("127.0.0.1", port_);
  int artistsStatus = 0;
  // The wait serves as pause and as check: it gives the search 20 ms and ends the loop if it has
  // finished. Fifty rounds pause for 1000 ms altogether, below the limit of 1500 ms.
  for (int attempt = 0;
       attempt < 50 && search.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready;
       ++attempt) {
    auto artists = client.Get("/database/artists");
    artistsStatus = artists ? artists->status : -1;
    if (artistsStatus == 200) break;
  }
  EXPECT_EQ(artistsStatus, 200);
  // A wait of zero seconds merely polls; timeout means the search was still open when the artists
  // came.
  EXPECT_EQ(search.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the artists arrived only after the search had given up";
  const Reply reply = search.get();
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.body, "Search did not finish in time");
  // The clock was read before the request went out, so the elapsed time cannot be less than the
  // limit unless the server gave up early.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
  list_->Clear();
}

TEST(AttachmentDispositionTest, NamesLoseWhatWouldBreakTheHeader) {
  // The directory is dropped, then quotation marks, backslashes and control characters. Removing
  // CR and LF keeps the name on one header line: the two halves are joined into "lineSet-Cookie:
  // x.mp3". In the last case ü becomes two underscores because it is two bytes, while the encoded
  // form keeps the quotation marks as %22.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/music/plain.mp3", "attachment; filename=\"plain.mp3\""},
      {"/music/a\"b\\c.mp3", "attachment; filename=\"abc.mp3\""},
      {"/music/line\r\nSet-Cookie: x.mp3", "attachment; filename=\"lineSet-Cookie: x.mp3\""},
      {"/music/tab\tbell\a.mp3", "attachment; filename=\"tabbell.mp3\""},
      {"/music/Grün \"1\".mp3",
       "attachment; filename=\"Gr__n 1.mp3\"; filename*=UTF-8''Gr%C3%BCn%20%221%22.mp3"},
  };
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(AttachmentDisposition(name), expected) << name;
}

}  // namespace
}  // namespace kes
