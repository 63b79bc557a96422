// The foreign backends as a user configures them: a database.ini naming an on-the-fly folder,
// a library file and an eldoDB store is read through the instance's database list with the two
// database modules loaded, and everything connects and serves its tree and items.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DB/SQLDatabasesModule.h"
#include "DB/files/MiscDatabasesModule.h"
#include "DB/files/OnTheFlyDatabase.h"
#include "DB/files/iTunesDatabase.h"
#include "DB/vendors/EldoDBDatabase.h"
#include "audio/BassFileTypeHandler.h"
#include "core/config/IniFileConfiguration.h"
#include "core/database/DatabaseList.h"
#include "core/factory/Factory.h"
#include "core/remote/ClientList.h"
#include "playout/engine/CoreModule.h"
#include "tests/DB/files/FileDatabaseTestSupport.h"
#include "tests/audio/BassTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"
#include "tests/support/WavWriter.h"

namespace fs = std::filesystem;

namespace kes {
namespace {

using Lines = std::vector<std::string>;

// Builds a whole instance in memory, with an offline audio engine, a client list, a factory and a
// database list, and drives it from configuration text to served items. The constructor wires up
// the instance before the modules initialise, because they are handed nothing but data_. The test
// then puts its music, store and ini text into one temporary folder, loads the list and connects
// it. The destructor takes the wiring apart again, since the instance was given a plain pointer to
// factory_, which is destroyed before instance_.
class FileDatabasesEndToEnd : public ::testing::Test {
 protected:
  FileDatabasesEndToEnd() {
    clients_->AddStrong(Ref<IInterface>(static_cast<IBassManager*>(manager_.get())));
    instance_->SetClients(Ref<IClientList>(clients_.get()));
    instance_->SetFactory(&factory_);
    Make<TCoreModule>(data_)->Initialize();
    // The audio module registers the file type handler; its devices play no part here.
    factory_.RegisterClass(IFileTypeHandler::IID, TBassFileTypeHandler::ClassRef().GetFactoryClass(), 0);
    instance_->GetSupportedFileExtensions()->Add(".wav");
    Make<TSQLDatabasesModule>(data_)->Initialize();
    Make<TMiscDatabasesModule>(data_)->Initialize();
    instance_->SetDatabases(databases_);
  }
  // The list is detached, deactivated and emptied while the dispatcher, clients and factory are
  // still in place, so closing databases can still use them. Members then go in reverse order of
  // declaration, which leaves folder_ and its files until last.
  ~FileDatabasesEndToEnd() override {
    instance_->SetDatabases(nullptr);
    databases_->SetActive(false);
    databases_->Clear();
    instance_->Dispatcher().Stop();
    instance_->SetConfig(nullptr);
    instance_->SetClients(nullptr);
    instance_->SetFactory(nullptr);
  }

  /// Seconds of 8 kHz mono silence.
  void Wav(const std::string& name, int seconds) {
    // A name may contain a folder: for c/d.wav this creates music/c, and for a.wav the music
    // folder itself. The writer is given a frame count, so 3 seconds become 3 * 8000 = 24000
    // frames.
    fs::create_directories(fs::path(music_ + "/" + name).parent_path());
    test::WriteWavFile(
        music_ + "/" + name, 1, seconds * 8000, false, [](std::int64_t, int) { return 0.0; }, 8000);
  }
  /// The eldoDB store of the vendor tests, in a SQLite file.
  void MakeEldoStore() {
    Ref<TEldoDBDatabase> store = Make<TEldoDBDatabase>(data_);
    store->SetProtocol("sqlite-3");
    store->SetHost("studio");
    store->SetDatabase(eldo_);
    store->SetActiveSync();
    for (const std::string& statement : test::FixtureStatements("eldodb.sql"))
      store->ExecuteSQL(statement);
    // The store is filled through the same class that later reads it, then disconnected, so the
    // list opens the file at eldo_ with a connection of its own.
    store->SetActive(false);
  }

  test::TempFolder folder_{"kestrova-filedb"};
  std::string music_ = folder_.File("music");
  std::string eldo_ = folder_.File("eldo.db");
  kaudio::Engine engine_{std::make_unique<kaudio::OfflineBackend>(), kaudio::EngineOptions{}};
  Ref<test::TestBassManager> manager_ = Make<test::TestBassManager>(engine_);
  Ref<TClientList> clients_ = Make<TClientList>();
  Ref<test::TestInstance> instance_ = test::MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
  Ref<TDatabaseList> databases_ = Make<TDatabaseList>(data_);
};

TEST_F(FileDatabasesEndToEnd, ADatabaseIniWithEveryKindConnectsThroughTheModules) {
  Wav("a.wav", 1);
  Wav("B.wav", 2);
  Wav("c/d.wav", 3);
  MakeEldoStore();
  const fs::path config = folder_.File("config");
  fs::create_directories(config);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the configuration reads it. The section numbers become the positions in the list:
  // Database0 is GetDatabase(0).
  std::ofstream(config / "database.ini") << "[Database0]\nType=OnTheFly\nDirectory=" << music_
                                         << "\n[Database1]\nType=iTunes\nMusicLibrary=" << KES_ITUNES_FIXTURES
                                         << "/library.xml\n[Database2]\nType=eldoDB\nProtocol=sqlite-3\n"
                                         << "Host=studio\nDatabase=" << eldo_ << "\n";
  instance_->SetConfig(Make<TIniFileConfiguration>(config.string()));
  databases_->LoadConfig(std::string(ccDatabase), "Database%d");
  ASSERT_EQ(databases_->GetCount(), 3);
  databases_->ConnectAllSync();

  Ref<IDatabase> folder = databases_->GetDatabase(0);
  Ref<IDatabase> library = databases_->GetDatabase(1);
  Ref<IDatabase> eldo = databases_->GetDatabase(2);
  // Each Type text must have produced its own class; Query gives an empty reference when the
  // interface is missing.
  ASSERT_TRUE(Query<IOnTheFlyDatabase>(folder));
  ASSERT_TRUE(Query<IiTunesDatabase>(library));
  ASSERT_TRUE(Query<IEldoDBDatabase>(eldo));
  for (const Ref<IDatabase>& db : {folder, library, eldo})
    EXPECT_EQ(db->GetState(), dsConnected) << db->GetCaption() << ": " << db->GetErrorMessage();

  // The files with the durations their handler read.
  EXPECT_EQ(test::TreeChildren(*folder, ntListAllItems, ""), (Lines{"1|a|0|1|-", "1|B|1|2|-", "1|d|2|3|-"}));
  // The ini text does not mention caching, so the cache file shows that it is on by default.
  EXPECT_TRUE(fs::exists(TOnTheFlyDatabase::CacheFile(music_)));
  EXPECT_EQ(test::TitlesOf(library->GetPlaylistByID("0")), (Lines{"First", "Second"}));
  EXPECT_EQ(eldo->CreatePlaylistItem("10")->GetTitle(), "Radio Ga Ga");
  EXPECT_EQ(databases_->FindByUniqueID("OnTheFly: " + music_), folder);
}

}  // namespace
}  // namespace kes
