// Two stations: one serves its own database (a real SQLite file) through its REST server with
// a user account; the other's database client browses it, searches it, loads an hour playlist
// and resolves a file item of it to the server's file route, whose bytes are the stored file.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DB/client/DBClientDatabase.h"
#include "DB/client/DBClientModule.h"
#include "DB/own/KestrovaDBLite.h"
#include "audio/BassAudioDevice.h"
#include "core/database/DatabaseList.h"
#include "core/factory/Factory.h"
#include "core/net/HttpClient.h"
#include "core/remote/ClientList.h"
#include "core/tools/URLTools.h"
#include "core/types/DateTime.h"
#include "playout/engine/CoreModule.h"
#include "playout/items/FilePlaylistItem.h"
#include "remote/rest/DBServerModule.h"
#include "remote/rest/RESTRemote.h"
#include "tests/DB/support/OwnDatabaseMaker.h"
#include "tests/audio/BassTestSupport.h"
#include "tests/support/FakeAudio.h"
#include "tests/support/ManualClock.h"
#include "tests/support/RecordingDatabaseTree.h"
#include "tests/support/ServerSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace kes {
namespace {

// The space, colon and at sign would each break a URL if they stood unescaped in its user part, so
// this password shows whether the client encodes it.
constexpr const char* kPassword = "on air:@1";

/// One station: a test instance with its factory and database list. Test thread.
struct Station {
  // Members are initialised in the order they are declared, so the instance, factory and list
  // exist before this body hands them out. The factory is set before the core module is
  // initialised.
  Station() {
    instance->SetFactory(&factory);
    Make<TCoreModule>(data)->Initialize();
    instance->SetDatabases(Ref<IDatabaseList>(list.get()));
  }
  // Takes back what the constructor gave out. The instance keeps a plain pointer to factory, and
  // factory is declared later and so destroyed first; without the reset the instance would end its
  // life pointing at a dead object.
  ~Station() {
    instance->SetDatabases(nullptr);
    list = nullptr;
    instance->Dispatcher().Stop();
    instance->SetFactory(nullptr);
  }
  void Add(const Ref<IDatabase>& database) { list->Add(Ref<IInterface>(database.get())); }

  Ref<test::TestInstance> instance = test::MakeTestInstance();
  Ref<IInstanceData> data{instance.get()};
  TFactory factory{data};
  Ref<TDatabaseList> list = Make<TDatabaseList>(data);
};

class DBClientEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Make<TDBServerModule>(server_.data)->Initialize();
    std::filesystem::create_directories(folder_.File("music"));
    own_ = maker_->Make(server_.data);
    auto connection = maker_->Connect();
    for (const char* statement :
         {"INSERT INTO folders (idx, station, parent, name) VALUES (7, 1, NULL, 'Rock')",
          "INSERT INTO folders (idx, station, parent, name) VALUES (9, 1, 7, 'Classic')"})
      connection->PrepareStatement(statement)->ExecuteUpdatePrepared();
    auto storage = connection->PrepareStatement(
        "INSERT INTO storages (idx, name, description, defaultLocation) VALUES (1, 'Music', '', ?)");
    storage->SetValue(1, sql::Value(folder_.File("music")));
    storage->ExecuteUpdatePrepared();
    // The storage row went in over a separate connection, so own_ reads its storages again before
    // Add saves the first file beneath that folder.
    own_->UpdateStorages();
    song_ = Add("Highway Song", "AC/DC", 208, 7);
    Add("Blue", "Bob", 200, 9);
    server_.Add(Ref<IDatabase>(static_cast<IDatabase*>(own_.get())));
    own_->SetActiveSync();

    port_ = test::FreeLoopbackPort();
    rest_ = Make<TRESTRemote>(server_.data);
    rest_->SetPort(static_cast<std::uint16_t>(port_));
    // With anonymous access off, a request without the right account gets a 401, on which the end
    // of the first test relies.
    rest_->SetAnonymousAccess(false);
    rest_->SetUserPassword("dj", kPassword);
    rest_->SetActive(true);

    Make<TDBClientModule>(client_.data)->Initialize();
    remote_ = Make<TDBClientDatabase>(client_.data);
    remote_->SetHost("127.0.0.1");
    remote_->SetPort(static_cast<std::uint16_t>(port_));
    remote_->SetUser("dj");
    remote_->SetPassword(kPassword);
    client_.Add(Ref<IDatabase>(static_cast<IDatabase*>(remote_.get())));
    remote_->SetActiveSync();
  }
  // Stops the server before the databases are released, so no request can arrive while they go.
  // The references are dropped here because the stations' destructors, which clear the factory,
  // run later.
  void TearDown() override {
    rest_->SetActive(false);
    rest_ = nullptr;
    remote_ = nullptr;
    own_ = nullptr;
  }

  std::string Add(const std::string& title, const std::string& artist, int seconds, std::int32_t folder,
                  const std::string& extension = ".mp3") {
    const std::string file = folder_.File("music") + "/" + title + extension;
    std::ofstream(file, std::ios::binary) << "audio of " << title;
    Ref<TFilePlaylistItem> item = Make<TFilePlaylistItem>(server_.data);
    Updating(*item, [&] {
      item->SetFilename(file);
      item->SetTitle(title);
      item->GetArtists()->Add(artist);
      item->SetItemType(pitMusic);
      item->SetDuration(test::Seconds(seconds));
    });
    own_->SavePlaylistItemEx(item, {soAddItem}, folder);
    return item->GetDatabaseID();
  }
  // Lists the children of one node through the client database and keeps them in nodes_, where
  // Node finds them by caption. A test therefore has to expand a parent before it can name a
  // child.
  std::vector<std::string> Expand(const TDatabaseNodeData& parent) {
    Ref<test::TRecordingTree> tree = Make<test::TRecordingTree>();
    remote_->FillDatabaseTree(Ref<IDatabaseTree>(tree.get()), 0, parent);
    std::vector<std::string> captions;
    for (const TDatabaseNodeData& node : tree->nodes) {
      captions.push_back(node.Caption);
      nodes_.push_back(node);
    }
    return captions;
  }
  // Returns the earliest match, since nodes_ grows over a whole test and captions can repeat: Blue
  // - Bob turns up under Classic and again under its type. An unknown caption throws and so fails
  // the test at once.
  TDatabaseNodeData Node(const std::string& caption) {
    for (const TDatabaseNodeData& node : nodes_)
      if (node.Caption == caption) return node;
    throw Exception("no node " + caption);
  }

  test::TempFolder folder_{"kestrova-dbclient"};
  Station server_;
  Station client_;
  std::unique_ptr<test::OwnDatabaseMaker> maker_ = test::MakeSqliteDatabaseMaker();
  Ref<TKestrovaDB> own_;
  Ref<TRESTRemote> rest_;
  Ref<TDBClientDatabase> remote_;
  int port_ = 0;
  std::string song_;
  std::vector<TDatabaseNodeData> nodes_;
};

TEST_F(DBClientEndToEndTest, BrowsesSearchesLoadsAnHourAndPlaysAFileFromTheServer) {
  // The root is the one node built by hand; the later ones are taken from what earlier expansions
  // returned.
  EXPECT_EQ(Expand({nullptr, ntRoot, "", 0, true, ""}),
            (std::vector<std::string>{"Folders", "Artists", "Types", "Attributes"}));
  EXPECT_EQ(Expand(Node("Folders")), (std::vector<std::string>{"Rock", "Unsorted"}));
  EXPECT_EQ(Expand(Node("Rock")), (std::vector<std::string>{"Classic", "Highway Song - AC/DC"}));
  EXPECT_EQ(Node("Highway Song - AC/DC").Duration, test::Seconds(208));
  EXPECT_EQ(Node("Highway Song - AC/DC").Data, song_);
  EXPECT_EQ(Expand(Node("Classic")), (std::vector<std::string>{"Blue - Bob"}));
  EXPECT_EQ(Expand(Node("Artists")), (std::vector<std::string>{"AC/DC", "Bob"}));
  EXPECT_EQ(Expand(Node("AC/DC")), (std::vector<std::string>{"Highway Song"}));
  // The captions are not compared; the call is there to put the type nodes into nodes_ for the
  // next line.
  Expand(Node("Types"));
  EXPECT_EQ(Expand(Node(GetItemTypeDisplayName(pitMusic))),
            (std::vector<std::string>{"Blue - Bob", "Highway Song - AC/DC"}));

  Ref<IPlaylist> found = client_.factory.CreatePlaylist();
  // A part of the artist name with a slash in it: it has to arrive as one search text and not as
  // two path segments.
  remote_->SearchItems("AC/D", found);
  ASSERT_EQ(found->GetCount(), 1);
  EXPECT_EQ(found->GetItem(0)->GetTitle(), "Highway Song");

  const TDateTime slot = EncodeDateTime(2026, 12, 27, 14);
  Ref<IPlaylist> hour = server_.factory.CreateTemporaryPlaylist();
  hour->Add(Ref<IInterface>(own_->CreatePlaylistItem(song_).get()));
  own_->SavePlaylist(slot, hour);
  // TDateTime counts in days, so 0.5 / 24 is half an hour: the client asks for 14:30 and gets the
  // playlist saved for 14:00.
  Ref<IPlaylist> loaded = remote_->GetPlaylist(slot + 0.5 / 24);
  ASSERT_EQ(loaded->GetCount(), 1);
  Ref<IPlaylistItem> item = loaded->GetItem(0);
  EXPECT_EQ(item->GetTitle(), "Highway Song");
  EXPECT_EQ(item->GetDatabase(), "");
  // The file name holds the client database's ID and the item's ID but neither host nor account,
  // which is why the XML of the playlist can be free of the password.
  EXPECT_EQ(As<IFilePlaylistItem>(item)->GetFilename(), "dbserver://" + remote_->GetUniqueID() + "/" + song_);
  EXPECT_EQ(loaded->GetXMLUTF8(ofIndent).find(kPassword), std::string::npos);

  // Played, the item goes to the server's file route with the account; the bytes are the file's.
  Ref<test::FakeAudioDevice> device = Make<test::FakeAudioDevice>(client_.data.get());
  device->SetDefaultScript(test::FakeSourceScript{});
  item->BuildSource(Ref<IAudioDevice>(device.get()), nullptr);
  ASSERT_EQ(device->Builds().size(), 1u);
  const std::string url = device->Builds()[0].argument;
  EXPECT_EQ(url, "http://dj:" + EncodeURLUserInfo(kPassword) + "@127.0.0.1:" + std::to_string(port_) +
                     "/database/file/" + song_);
  EXPECT_EQ(TIdHTTPEx(client_.data).Get(url), "audio of Highway Song");

  // A wrong password is refused by the server, and the error names the route without it.
  // A changed password restarts the connection; the test connects at once instead of waiting.
  remote_->SetPassword("wrong");
  remote_->SetActive(false);
  remote_->SetActiveSync();
  // Reconnecting happens outside the try block: the refusal is expected from the first request
  // that follows, not from activation.
  try {
    Expand(Node("Folders"));
    ADD_FAILURE() << "a wrong password was accepted";
  } catch (const EHTTPError& error) {
    const std::string text = error.what();
    EXPECT_NE(text.find("401"), std::string::npos) << text;
    EXPECT_NE(text.find("/database/folders"), std::string::npos) << text;
    EXPECT_EQ(text.find("wrong"), std::string::npos) << text;
  }
}

TEST_F(DBClientEndToEndTest, AFileItemOfTheServerPlaysOnTheOfflineBackend) {
  using kaudio::Frames;
  constexpr Frames kRate = 44100;
  constexpr int kOutputs = 2;
  // Add first writes plain text under this name and saves the item; the next call replaces the
  // text with a real WAV. In the other order Add would overwrite the WAV.
  const std::string id = Add("Ramp", "Generator", 1, 0, ".wav");
  test::WriteRampWav(folder_.File("music") + "/Ramp.wav", kRate);

  // The engine takes ownership of the backend, and this plain pointer remains valid as long as the
  // engine lives. The card runs at the file's rate, 44100, so samples can be compared without
  // resampling in between.
  auto* backend = new kaudio::OfflineBackend({{"Card", kOutputs, 44100, 0}});
  kaudio::Engine engine{std::unique_ptr<kaudio::Backend>(backend), kaudio::EngineOptions{}};
  Ref<test::TestBassManager> manager = Make<test::TestBassManager>(engine);
  Ref<TClientList> clients = Make<TClientList>();
  clients->AddStrong(Ref<IInterface>(static_cast<IBassManager*>(manager.get())));
  client_.instance->SetClients(Ref<IClientList>(clients.get()));
  {
    Ref<IAudioDevice> device(
        Make<TBassAudioDevice>(client_.data, 1, 0, "Card", Ref<IBassManager>(manager.get())).get());
    Ref<IPlaylistItem> item = remote_->CreatePlaylistItem(id);
    Ref<ICueableAudioSource> source = Query<ICueableAudioSource>(item->BuildSource(device, nullptr));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->GetDuration(), kTimeValuePerSecond);
    const Frames from = backend->rendered(1);
    source->Start();
    // The test itself moves the backend's time on: 300 ms at 44100 Hz are 13230 frames, plenty for
    // the 1000 compared below.
    backend->advance(std::chrono::milliseconds(300));
    ASSERT_TRUE(test::FlushDispatch(client_.data));
    const std::vector<float>& out = backend->recording(1);
    Frames first = from;
    // Samples are interleaved, so frame f starts at index 2 * f. The start is looked for in the
    // second channel, while the frame numbers are read from the first.
    while (first < backend->rendered(1) && out[std::size_t(first * kOutputs + 1)] == 0.0f)
      ++first;
    ASSERT_LT(first, backend->rendered(1));
    // The stored file's own samples, frame by frame from its start.
    for (Frames k = 0; k < 1000; ++k)
      ASSERT_EQ(test::RampFrame(out[std::size_t((first + k) * kOutputs)]), k) << "device frame " << first + k;
    source->Stop();
    backend->advance(std::chrono::milliseconds(50));
  }
  test::FlushDispatch(client_.data);
  client_.instance->SetClients(nullptr);
  engine.drainReaper();
}

}  // namespace
}  // namespace kes
