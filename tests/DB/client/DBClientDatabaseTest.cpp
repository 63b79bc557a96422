// The database client against a route server in the test process with canned XML replies:
// every request's path and credentials, the nodes made of the replies, failures of every kind,
// and file items that keep no credentials but play from the server's file route.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "DB/client/DBClientDatabase.h"
#include "DB/client/DBClientModule.h"
#include "core/database/DatabaseList.h"
#include "core/factory/Factory.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/IPlaylist.h"
#include "core/net/HttpClient.h"
#include "core/tools/TextTools.h"
#include "core/types/DateTime.h"
#include "playout/engine/CoreModule.h"
#include "playout/items/FilePlaylistItem.h"
#include "tests/support/FakeAudio.h"
#include "tests/support/RecordingDatabaseTree.h"
#include "tests/support/RecordingHttpServer.h"
#include "tests/support/ServerSupport.h"
#include "tests/support/TestInstance.h"

namespace kes {
namespace {

using namespace std::chrono_literals;
using test::RecordingHttpServer;

// Holds ":" and "@", which separate the parts of a URL's user info, so the plain and the
// URL-encoded form differ. The tests search for both when they check that the password does not
// show.
constexpr const char* kPassword = "s3cr:t@pw";

// Puts a node on one line as type, caption, "+" for expected children or "-" for none, duration
// and data. "5|Folders|+|0|" is a node of type 5 with children, duration 0 and empty data.
std::string Line(const TDatabaseNodeData& node) {
  return std::to_string(node.NodeType) + "|" + node.Caption + "|" + (node.ExpectChildren ? "+" : "-") + "|" +
         std::to_string(node.Duration) + "|" + node.Data;
}

// Gives each test its own instance, factory and database list, with the core and client modules
// initialized. Tests start their own servers and connect to them through Client().
class DBClientDatabaseTest : public ::testing::Test {
 protected:
  // The client module has to be initialized before Client() is called, which looks for its class
  // in factory_.
  void SetUp() override {
    instance_->SetFactory(&factory_);
    Make<TCoreModule>(data_)->Initialize();
    Make<TDBClientModule>(data_)->Initialize();
    list_ = Make<TDatabaseList>(data_);
    instance_->SetDatabases(Ref<IDatabaseList>(list_.get()));
  }
  // The instance holds a plain pointer to factory_, which is destroyed before the instance, so the
  // pointer has to be cleared here. The databases go before the dispatcher stops and while the
  // factory is still set.
  void TearDown() override {
    instance_->SetDatabases(nullptr);
    list_ = nullptr;
    instance_->Dispatcher().Stop();
    instance_->SetFactory(nullptr);
  }

  /// A connected client of the server at `port`, made by the factory as the database list does.
  Ref<TDBClientDatabase> Client(int port, const std::string& databaseID = "", const std::string& user = "",
                                const std::string& password = "") {
    // Stays null if no registered class has the ID; the cast below then gives null as well, and
    // the exception names the cause instead of a crash in the test.
    Ref<IDatabase> made;
    for (const Ref<IFactoryClass>& cls : factory_.GetClasses(IDatabase::IID))
      if (cls->GetClassID() == "KestrovaDBREST") made = As<IDatabase>(cls->CreateInstance(data_));
    Ref<TDBClientDatabase> client(dynamic_cast<TDBClientDatabase*>(made.get()));
    if (!client) throw Exception("the client module registered no KestrovaDBREST");
    client->SetHost("127.0.0.1");
    client->SetPort(static_cast<std::uint16_t>(port));
    client->SetDatabaseID(databaseID);
    client->SetUser(user);
    client->SetPassword(password);
    list_->Add(Ref<IInterface>(static_cast<IDatabase*>(client.get())));
    // Leaves the client connected even when no server listens at the port: the failure test below
    // checks dsConnected with the server off. Every setting is in place before this call.
    client->SetActiveSync();
    return client;
  }

  /// The XML the serving side writes for a file item and a note of its database.
  std::string FileItemXML(const std::string& id, const std::string& title) {
    Ref<TFilePlaylistItem> item = Make<TFilePlaylistItem>(data_);
    // The filename is a path on the serving side, and the database and its IDs are those of the
    // remote end. The client has to replace the first and empty the others, which the file item
    // test checks.
    Updating(*item, [&] {
      item->SetFilename("/srv/music/" + title + ".mp3");
      item->SetTitle(title);
      item->SetDatabase("KestrovaDB:remote");
      item->SetDatabaseID(id);
      item->SetPersistentDatabaseID(id);
    });
    return item->GetXMLUTF8(ofFlat);
  }
  std::string PlaylistXML() {
    Ref<IPlaylist> playlist = factory_.CreatePlaylist();
    // The file item comes first and the note second; the tests rely on the indexes 0 and 1. Going
    // through FileItemXML gives the same item as the single item route.
    playlist->Add(Ref<IInterface>(factory_.CreatePlaylistItemFromXMLString(FileItemXML("42", "Song")).get()));
    // A dummy item has no filename, yet it carries database IDs, so it shows that the client
    // empties them on other items than files too.
    Ref<IPlaylistItem> note = factory_.CreateDummyPlaylistItem();
    Updating(*note, [&] {
      note->SetTitle("Note");
      note->SetDatabase("KestrovaDB:remote");
      note->SetDatabaseID("7");
      note->SetPersistentDatabaseID("7");
    });
    playlist->Add(Ref<IInterface>(note.get()));
    return playlist->GetXMLUTF8(ofFlat);
  }

  // The order of these members matters: data_ is made from instance_ and factory_ from data_, and
  // they are destroyed in reverse.
  Ref<test::TestInstance> instance_ = test::MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
  Ref<TDatabaseList> list_;
};

// The first item is complete. The second lacks the artists and has a duration that is no number,
// to show that such an item is still listed, with duration 0. Several routes share this reply, so
// their cases differ only in how the caption is made.
const char* const kItems =
    R"(<Items><Item ID="42" Title="Song" Artists="Band" Duration="185.500" Class="File" Type="Music"/>)"
    R"(<Item ID="43" Title="Song" Duration="long"/></Items>)";

// Runs a table of parent nodes, comparing both the requests in their order and the nodes added for
// each.
TEST_F(DBClientDatabaseTest, EachNodeKindAsksItsRouteAndAddsTheRepliedNodes) {
  const std::string folder = std::to_string(ntFolder);
  const std::string item = std::to_string(ntItem);
  const std::string artist = std::to_string(TDBClientDatabase::ntArtist);
  // Durations in 100-ns units: 185.5 s, and 0 for one that does not read.
  const std::string song = item + "|Song - Band|-|1855000000|42";
  // An empty databaseID gives paths that begin with "/database/", and "abc" gives
  // "/database/abc/". The expected nodes are written in the form of Line().
  struct Case {
    std::string name;
    std::string databaseID;
    TDatabaseNodeData parent;
    std::vector<std::pair<std::string, std::string>> replies;  // target -> body
    std::vector<std::string> requests;
    std::vector<std::string> nodes;
  };
  // A folder is asked for by its data, the ID 7, and not by its caption. An artist is asked for by
  // its caption, and its items show the title alone; elsewhere the caption is "title - artists",
  // which leaves "Song - " when there are none. An attribute value needs two names: its data holds
  // the attribute, which comes first in the path, and its caption the value.
  const std::vector<Case> cases = {
      {"root",
       "",
       {nullptr, ntRoot, "", 0, true, ""},
       {},
       {},
       {"5|Folders|+|0|", "6|Artists|+|0|", "11|Types|+|0|", "8|Attributes|+|0|"}},
      {"folder root",
       "",
       {nullptr, ntFolderRoot, "Folders", 0, true, ""},
       {{"/database/folders",
         R"(<Folders><Folder ID="7" Name="Seven"/><Folder ID="0" Name="Unsorted"/></Folders>)"}},
       {"/database/folders"},
       {folder + "|Seven|+|0|7", folder + "|Unsorted|+|0|0"}},
      {"folder: subfolders, then items with title and artists",
       "",
       {nullptr, ntFolder, "Seven", 0, true, "7"},
       {{"/database/folder/7/subfolders", R"(<Folders Parent="7"><Folder ID="3" Name="Rock"/></Folders>)"},
        {"/database/folder/7/items", kItems}},
       {"/database/folder/7/subfolders", "/database/folder/7/items"},
       {folder + "|Rock|+|0|3", song, item + "|Song - |-|0|43"}},
      {"artists of a database by ID",
       "abc",
       {nullptr, ntArtistRoot, "Artists", 0, true, ""},
       {{"/database/abc/artists", R"(<Artists><Artist Name="AC/DC Live"/><Artist/></Artists>)"}},
       {"/database/abc/artists"},
       {artist + "|AC/DC Live|+|0|", artist + "||+|0|"}},
      {"artist: escaped name, title alone",
       "",
       {nullptr, TDBClientDatabase::ntArtist, "AC/DC Live?", 0, true, ""},
       {{"/database/artist/AC%2FDC%20Live%3F/items", kItems}},
       {"/database/artist/AC%2FDC%20Live%3F/items"},
       {item + "|Song|-|1855000000|42", item + "|Song|-|0|43"}},
      {"type: the name unescaped",
       "",
       {nullptr, ntType, "Music", 0, true, "Music"},
       {{"/database/type/Music/items", kItems}},
       {"/database/type/Music/items"},
       {song, item + "|Song - |-|0|43"}},
      {"attributes",
       "",
       {nullptr, ntAttributeRoot, "Attributes", 0, true, ""},
       {{"/database/attributes", R"(<Attributes><Attribute Name="Mood/Feel"/></Attributes>)"}},
       {"/database/attributes"},
       {"9|Mood/Feel|+|0|"}},
      {"attribute values carry the attribute's name",
       "",
       {nullptr, ntAttribute, "Mood/Feel", 0, true, ""},
       {{"/database/attribute/Mood%2FFeel/values",
         R"(<AttributeValues Name="Mood/Feel"><AttributeValue Value="Very loud"/></AttributeValues>)"}},
       {"/database/attribute/Mood%2FFeel/values"},
       {"10|Very loud|+|0|Mood/Feel"}},
      {"attribute value: both escaped",
       "",
       {nullptr, ntAttributeValue, "Very loud", 0, true, "Mood/Feel"},
       {{"/database/attribute/Mood%2FFeel/Very%20loud/items", kItems}},
       {"/database/attribute/Mood%2FFeel/Very%20loud/items"},
       {song, item + "|Song - |-|0|43"}},
      {"a reply without the expected elements adds nothing",
       "",
       {nullptr, ntFolderRoot, "Folders", 0, true, ""},
       {{"/database/folders", "<Artists><Artist Name=\"x\"/></Artists>"}},
       {"/database/folders"},
       {}},
      {"an unknown kind asks nothing", "", {nullptr, ntPlaylistRoot, "", 0, true, ""}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    // A new server for each case keeps the requests of one case out of the next. It also sees the
    // connecting in Client(), so the cases that expect no request show that connecting sends none.
    RecordingHttpServer server;
    for (const auto& [target, body] : c.replies)
      server.SetRoute(target, 200, body);
    Ref<TDBClientDatabase> client = Client(server.Port(), c.databaseID);
    Ref<test::TRecordingTree> tree = Make<test::TRecordingTree>();
    client->FillDatabaseTree(Ref<IDatabaseTree>(tree.get()), 0, c.parent);
    std::vector<std::string> requests;
    for (const auto& r : server.Requests()) {
      requests.push_back(r.target);
      // No user is set in these cases, so no Authorization header may appear.
      EXPECT_EQ(r.authorization, "") << c.name;
    }
    EXPECT_EQ(requests, c.requests) << c.name;
    std::vector<std::string> nodes;
    for (const TDatabaseNodeData& node : tree->nodes) {
      nodes.push_back(Line(node));
      // Each node must point back to the client that added it, not just to some database.
      EXPECT_EQ(node.Database.get(), static_cast<IDatabase*>(client.get())) << c.name;
    }
    EXPECT_EQ(nodes, c.nodes) << c.name;
  }
}

// The types come from the client itself, so the server gets no route and must see no request. The
// count and the two ends of the list are fixed here and have to follow a change of the list.
TEST_F(DBClientDatabaseTest, TypeRootListsEveryItemTypeWithoutARequest) {
  RecordingHttpServer server;
  Ref<TDBClientDatabase> client = Client(server.Port());
  Ref<test::TRecordingTree> tree = Make<test::TRecordingTree>();
  client->FillDatabaseTree(Ref<IDatabaseTree>(tree.get()), 0, {nullptr, ntTypeRoot, "Types", 0, true, ""});
  EXPECT_TRUE(server.Requests().empty());
  ASSERT_EQ(tree->nodes.size(), 27u);
  EXPECT_EQ(tree->nodes.front().Data, "Music");
  EXPECT_EQ(tree->nodes.back().Data, "Custom4");
  for (const TDatabaseNodeData& node : tree->nodes) {
    EXPECT_EQ(node.NodeType, ntType);
    EXPECT_TRUE(node.ExpectChildren);
    // The data has to read back as a known type, since it is what a type node passes on.
    EXPECT_NE(ItemTypeFromName(node.Data), pitUnknown) << node.Data;
  }
}

TEST_F(DBClientDatabaseTest, IdentityRoutesOfSlotsAndSearchesAndTheSettings) {
  RecordingHttpServer server;
  server.SetRoute("/database/playlist/2024/3/5/7", 200, PlaylistXML());
  server.SetRoute("/database/search/Song%20%2F%20B%3F", 200, PlaylistXML());
  Ref<TDBClientDatabase> client = Client(server.Port());
  // Only the date and hour reach the path: 07:59:30 on 5 March 2024 asks for 2024/3/5/7, without
  // leading zeros and with the minutes and seconds dropped.
  Ref<IPlaylist> hour = client->GetPlaylist(EncodeDateTime(2024, 3, 5, 7, 59, 30));
  EXPECT_EQ(hour->GetCount(), 2);
  Ref<IPlaylist> result = factory_.CreatePlaylist();
  // The slash and the question mark have to be escaped, or they would split the path and start a
  // query: "Song / B?" becomes "Song%20%2F%20B%3F". The handler is already inactive on return and
  // the result filled, so the test need not wait.
  Ref<IDatabaseSearchHandler> search = client->SearchItems("Song / B?", result);
  EXPECT_FALSE(search->IsActive());
  ASSERT_EQ(result->GetCount(), 2);
  EXPECT_EQ(result->GetItem(0)->GetTitle(), "Song");
  EXPECT_EQ(result->GetItem(1)->GetTitle(), "Note");

  // The unique ID, the kind and what this backend does not offer.
  Ref<TDBClientDatabase> studio = Make<TDBClientDatabase>(data_);
  EXPECT_EQ(studio->GetPort(), 9300);
  studio->SetHost("studio2");
  // The ID joins the class, host, port and database ID with colons; with no database ID the last
  // colon stays.
  EXPECT_EQ(studio->GetUniqueID(), "KestrovaDBREST:studio2:9300:");
  EXPECT_EQ(studio->GetID(), "KestrovaDBREST");
  EXPECT_EQ(studio->GetCaption(), "KestrovaDB (REST)");
  EXPECT_TRUE(client->GetCapabilities().Empty());
  EXPECT_ANY_THROW(client->SavePlaylistItem(result->GetItem(0)));
  EXPECT_EQ(client->GetPlaylistByID("1")->GetCount(), 0);
  // Just the hour and the search were asked for. Saving an item raises and a playlist by ID comes
  // back empty, both without a request.
  EXPECT_EQ(server.Requests().size(), 2u);
}

// Saves one client and loads another from the same section and key, so every value compared has
// passed through the configuration.
TEST_F(DBClientDatabaseTest, SettingsRoundTripAndAPortOutOfRangeFailsTheLoad) {
  Ref<TDBClientDatabase> saved = Make<TDBClientDatabase>(data_);
  saved->SetHost("studio2");
  saved->SetPort(9400);
  saved->SetUser("dj");
  saved->SetPassword(kPassword);
  saved->SetDatabaseID("abc");
  saved->SaveConfig("database", "Database0");
  Ref<TDBClientDatabase> loaded = Make<TDBClientDatabase>(data_);
  loaded->LoadConfig("database", "Database0");
  EXPECT_EQ(loaded->GetUniqueID(), "KestrovaDBREST:studio2:9400:abc");
  EXPECT_EQ(loaded->GetUser(), "dj");
  EXPECT_EQ(loaded->GetPassword(), kPassword);
  EXPECT_EQ(loaded->GetFileServerAddress(), "studio2:9400/abc");

  // One value above the range of a port and one below it. Cut to 16 bits they would become 4464
  // and 65535 and look valid, so the load has to check the full number. They are written to the
  // configuration directly because a 16-bit port cannot carry them.
  for (const std::int32_t port : {70000, -1}) {
    instance_->Config().WriteInteger("database", "Database0", "Port", port);
    try {
      Make<TDBClientDatabase>(data_)->LoadConfig("database", "Database0");
      ADD_FAILURE() << "port " << port << " was accepted";
    } catch (const ERangeError& error) {
      EXPECT_EQ(std::string(error.what()), "Invalid port: " + std::to_string(port));
    }
  }
}

TEST_F(DBClientDatabaseTest, CredentialsGoAsBasicAuthenticationOnlyWithAUser) {
  const std::string folders = R"(<Folders><Folder ID="1" Name="A"/></Folders>)";
  RecordingHttpServer server;
  server.RequireBasic("dj", kPassword);
  server.SetRoute("/database/folders", 200, folders);
  Ref<TDBClientDatabase> client = Client(server.Port(), "", "dj", kPassword);
  Ref<test::TRecordingTree> tree = Make<test::TRecordingTree>();
  client->FillDatabaseTree(Ref<IDatabaseTree>(tree.get()), 0, {nullptr, ntFolderRoot, "", 0, true, ""});
  ASSERT_EQ(tree->nodes.size(), 1u);
  // The header is compared in full: the user, a colon and the password in Base64. The colon inside
  // the password does no harm, as the user name ends at the first one.
  EXPECT_EQ(server.Requests().back().authorization,
            "Basic " + Base64Encode(std::string("dj:") + kPassword, false));

  // A password without a user is not sent: the server refuses.
  RecordingHttpServer other;
  // The server asks for just what a client with an empty user could send, so the refusal shows
  // that nothing was sent. The loop below checks the headers as well.
  other.RequireBasic("", kPassword);
  Ref<TDBClientDatabase> anonymous = Client(other.Port(), "", "", kPassword);
  EXPECT_THROW(anonymous->FillDatabaseTree(Ref<IDatabaseTree>(tree.get()), 0,
                                           {nullptr, ntFolderRoot, "", 0, true, ""}),
               EHTTPError);
  for (const auto& r : other.Requests())
    EXPECT_EQ(r.authorization, "");
}

// Each case makes one operation fail in its own way and then checks the error's text and that the
// client stays connected.
TEST_F(DBClientDatabaseTest, EveryFailedRequestRaisesOutOfItsOperationWithThePathButNoPassword) {
  // Keeps the case of the silent server short: the client gives up after 1 s, far below the
  // server's delay of 20 s.
  instance_->Config().WriteInteger(ccMain, "Options", "HTTPTimeout", 1000);
  // setUp may be empty when no server is needed. An empty path or text matches any message, as
  // searching for an empty string always succeeds; the cases use this where the error is not
  // expected to name the route.
  struct Case {
    std::string name;
    std::function<void(RecordingHttpServer&)> setUp;
    bool serverOff;
    std::function<void(TDBClientDatabase&)> operation;
    std::string path;
    std::string text;
  };
  // Shared by the cases that differ only in what the server does with the same request.
  auto browseFolders = [](TDBClientDatabase& client) {
    client.FillDatabaseTree(Make<test::TRecordingTree>(), 0, {nullptr, ntFolderRoot, "", 0, true, ""});
  };
  const std::vector<Case> cases = {
      {"a disconnected remote database",
       [](RecordingHttpServer& s) { s.SetRoute("/database/folders", 500, "Not connected", "text/plain"); },
       false, browseFolders, "/database/folders", "HTTP error 500"},
      {"a route no one answers",
       [](RecordingHttpServer& s) { s.SetRoute("/database/folders", 404, "404 - not found", "text/plain"); },
       false, browseFolders, "/database/folders", "404 - not found"},
      {"a reply that is no XML",
       [](RecordingHttpServer& s) { s.SetRoute("/database/folders", 200, "no <xml"); }, false, browseFolders,
       "/database/folders", "XML Error"},
      {"an item of an unknown class",
       [](RecordingHttpServer& s) {
         s.SetRoute("/database/item/5", 200,
                    R"(<PlaylistItem Class="Gramophone"><Title>x</Title></PlaylistItem>)");
       },
       false, [](TDBClientDatabase& client) { client.CreatePlaylistItem("5"); }, "",
       "Invalid PlaylistItem Class: Gramophone"},
      {"an hour playlist with an item of an unknown class",
       [](RecordingHttpServer& s) {
         s.SetRoute("/database/playlist/2024/3/5/7", 200,
                    R"(<Playlist><PlaylistItem Class="Gramophone"/></Playlist>)");
       },
       false, [](TDBClientDatabase& client) { client.GetPlaylist(EncodeDateTime(2024, 3, 5, 7)); }, "",
       "Gramophone"},
      {"an item reply without an element",
       [](RecordingHttpServer& s) { s.SetRoute("/database/item/5", 200, "<?xml version=\"1.0\"?>"); }, false,
       [](TDBClientDatabase& client) { client.CreatePlaylistItem("5"); }, "/database/item/5", ""},
      {"the server switched off", nullptr, true, browseFolders, "/database/folders", "failed"},
      {"a server that never answers", [](RecordingHttpServer& s) { s.SetDelay(20s); }, false, browseFolders,
       "/database/folders", "timed out after 1000 ms"},
  };
  for (const Case& c : cases) {
    RecordingHttpServer server;
    // With credentials demanded, a case reaches its scripted reply only if the client sends them,
    // so the password is in use when the error text is made.
    server.RequireBasic("dj", kPassword);
    if (c.setUp) c.setUp(server);
    // The server object still runs in this case, but the client is pointed at another port that is
    // free.
    const int port = c.serverOff ? test::FreeLoopbackPort() : server.Port();
    Ref<TDBClientDatabase> client = Client(port, "", "dj", kPassword);
    EXPECT_EQ(client->GetState(), dsConnected) << c.name;
    std::string text;
    try {
      c.operation(*client);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const Exception& error) {
      text = error.what();
    }
    EXPECT_NE(text.find(c.path), std::string::npos) << c.name << ": " << text;
    EXPECT_NE(text.find(c.text), std::string::npos) << c.name << ": " << text;
    // The password must not show in either form: the plain one, or the encoded one that a URL in
    // the message would hold.
    EXPECT_EQ(text.find(kPassword), std::string::npos) << c.name << ": " << text;
    EXPECT_EQ(text.find(EncodeURLUserInfo(kPassword)), std::string::npos) << c.name << ": " << text;
    // A failed request is an error of that operation alone and does not disconnect the database.
    EXPECT_EQ(client->GetState(), dsConnected) << c.name;
  }
  // The server's own words come with the status.
  RecordingHttpServer server;
  // Here the body of the reply is looked for, where the table's first case checks the status code.
  server.SetRoute("/database/folders", 500, "Not connected", "text/plain");
  try {
    browseFolders(*Client(server.Port()));
    ADD_FAILURE() << "no error";
  } catch (const EHTTPError& error) {
    EXPECT_NE(std::string(error.what()).find(": Not connected"), std::string::npos) << error.what();
  }
}

// The two requests of a folder run one after the other, and the nodes of the first reply are added
// before the second is sent. The error of the second still reaches the caller, but what was added
// stays in the tree.
TEST_F(DBClientDatabaseTest, AFolderKeepsItsSubfoldersWhenTheItemRequestFails) {
  RecordingHttpServer server;
  server.SetRoute("/database/folder/7/subfolders", 200, R"(<Folders><Folder ID="3" Name="Rock"/></Folders>)");
  server.SetRoute("/database/folder/7/items", 500, "Not connected", "text/plain");
  Ref<TDBClientDatabase> client = Client(server.Port());
  Ref<test::TRecordingTree> tree = Make<test::TRecordingTree>();
  EXPECT_THROW(
      client->FillDatabaseTree(Ref<IDatabaseTree>(tree.get()), 0, {nullptr, ntFolder, "Seven", 0, true, "7"}),
      EHTTPError);
  // Only "Rock" from the subfolder reply is there, neither lost nor joined by an item.
  ASSERT_EQ(tree->nodes.size(), 1u);
  EXPECT_EQ(tree->nodes[0].Caption, "Rock");
}

// Follows a file item from the reply to playback, once for the unnamed database and once for one
// with an ID. The item keeps a name that points to its database, and the address with the
// credentials is made only when a source is built.
TEST_F(DBClientDatabaseTest, FileItemsKeepNoCredentialsAndPlayFromTheFileRoute) {
  for (const std::string databaseID : {"", "abc"}) {
    const std::string prefix = databaseID.empty() ? "/database" : "/database/" + databaseID;
    RecordingHttpServer server;
    server.RequireBasic("dj", kPassword);
    server.SetRoute(prefix + "/item/42", 200, FileItemXML("42", "Song"));
    server.SetRoute(prefix + "/playlist/2024/3/5/7", 200, PlaylistXML());
    server.SetRoute(prefix + "/file/42", 200, "the audio bytes", "audio/mpeg");
    Ref<TDBClientDatabase> client = Client(server.Port(), databaseID, "dj", kPassword);
    const std::string name = "dbserver://" + client->GetUniqueID() + "/42";

    Ref<IPlaylistItem> item = client->CreatePlaylistItem("42");
    Ref<IFilePlaylistItem> file = Query<IFilePlaylistItem>(item);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->GetFilename(), name);
    // The remote end's database name and ID must not remain, as they mean nothing on this side.
    EXPECT_EQ(item->GetDatabase(), "");
    EXPECT_EQ(item->GetDatabaseID(), "");

    Ref<IPlaylist> hour = client->GetPlaylist(EncodeDateTime(2024, 3, 5, 7));
    ASSERT_EQ(hour->GetCount(), 2);
    // An item inside a playlist gets the same name as one fetched alone.
    EXPECT_EQ(As<IFilePlaylistItem>(hour->GetItem(0))->GetFilename(), name);
    Ref<IPlaylistItem> note = hour->GetItem(1);
    EXPECT_FALSE(Query<IFilePlaylistItem>(note));
    EXPECT_EQ(note->GetTitle(), "Note");
    EXPECT_EQ(note->GetDatabase(), "");
    EXPECT_EQ(note->GetDatabaseID(), "");

    // Played, the item asks this database for the server and its credentials.
    Ref<test::FakeAudioDevice> device = Make<test::FakeAudioDevice>(data_.get());
    // The fake device records what it is asked to build, so the test can read the address without
    // playing anything.
    device->SetDefaultScript(test::FakeSourceScript{});
    item->BuildSource(Ref<IAudioDevice>(device.get()), nullptr);
    ASSERT_EQ(device->Builds().size(), 1u);
    const std::string url = device->Builds()[0].argument;
    // The password is encoded here because its "@" would otherwise end the user info too early and
    // change the host.
    EXPECT_EQ(url, "http://dj:" + EncodeURLUserInfo(kPassword) +
                       "@127.0.0.1:" + std::to_string(server.Port()) + prefix + "/file/42");
    // Fetching the address from the server, which demands the credentials, shows that they decode
    // back to the right ones and that the file route answers.
    EXPECT_EQ(TIdHTTPEx(data_).Get(url), "the audio bytes");

    // Nothing that is kept or shown holds the password.
    for (const std::string& kept :
         {hour->GetXMLUTF8(ofIndent), item->GetXMLUTF8(ofIndent), item->GetSummary()}) {
      EXPECT_EQ(kept.find(kPassword), std::string::npos) << kept;
      EXPECT_EQ(kept.find(EncodeURLUserInfo(kPassword)), std::string::npos) << kept;
      // The name has to be in each text; otherwise the two checks above would also pass on a text
      // that leaves the filename out.
      EXPECT_NE(kept.find(name), std::string::npos) << kept;
    }
    // The log belongs to the instance, so the second round also searches the entries of the first.
    for (const auto& entry : instance_->Logger().Entries())
      EXPECT_EQ(entry.text.find(kPassword), std::string::npos) << entry.text;
  }
}

}  // namespace
}  // namespace kes
