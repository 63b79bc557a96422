// Reads the exchange files of the music database into a local own database: the first byte
// picks the format (CSV, SAM4 CSV, DRS2006 HRDat.txt as item data; Powergold, MusicGen and DigAS
// as playlists resolved against the database), the rest is the file. The database holds a few
// items under one storage, so lines that find an item reach the save.
#include <memory>
#include <string>

#include "DB/formats/CSVStorage.h"
#include "DB/formats/HourPlanStorage.h"
#include "DB/formats/VendorFormats.h"
#include "DB/own/KestrovaDBLite.h"
#include "DB/schema/SchemaSetup.h"
#include "core/interfaces/IConfiguration.h"
#include "fuzz/FuzzSupport.h"
#include "platform/sql/Sql.h"
#include "playout/items/FilePlaylistItem.h"

namespace {

using namespace kes;

/// The database, made once per process (and never destroyed, as the environment).
Ref<TKestrovaDBLite>& Database() {
  static Ref<TKestrovaDBLite>* db = [] {
    fuzz::Environment& env = fuzz::Environment::Get();
    const std::string file = (env.Folder() / "own.db").string();
    std::string id;
    {
      auto c = sql::DriverManager::Default().GetConnection("zdbc:sqlite-3:" + file);
      id = SetupDatabase(*c, "lite");
      c->CreateStatement()->Execute(
          "INSERT INTO storages (idx, name, description, defaultLocation) VALUES (1, 'Music', '', "
          "'/music/')");
    }
    Ref<IConfiguration> config = env.Data()->GetConfig();
    config->WriteString(ccDatabase, "Database0", "Filename", file);
    config->WriteString(ccDatabase, "Database0", "DatabaseID", id);
    config->WriteString(ccDatabase, "Database0", "Synchronous", "OFF");
    auto* made = new Ref<TKestrovaDBLite>(Make<TKestrovaDBLite>(env.Data()));
    (*made)->LoadConfig(std::string(ccDatabase), "Database0");
    (*made)->SetActiveSync();
    for (const char* name : {"First.mp3", "Second.mp3", "Pop/Third.mp3"}) {
      Ref<TFilePlaylistItem> item = Make<TFilePlaylistItem>(env.Data());
      item->SetFilename(std::string("/music/") + name);
      item->SetTitle(name);
      (*made)->SavePlaylistItemEx(Ref<IPlaylistItem>(item.get()), {soAddItem}, 0);
    }
    return made;
  }();
  return *db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  fuzz::Environment& env = fuzz::Environment::Get();
  Ref<TKestrovaDBLite>& db = Database();
  const Ref<IKestrovaDB> own(db.get());
  const Ref<IDatabase> reference(static_cast<IDatabase*>(db.get()));
  const std::string bytes = fuzz::Bytes(data + 1, size - 1);
  fuzz::Expecting([&] {
    switch (data[0] % 6) {
      case 0:
        Make<TCSVDBImporter>(env.Data())->ImportFile(own, env.WriteFile("items.csv", bytes), nullptr);
        break;
      case 1:
        Make<TSAM4DBImporter>(env.Data())->ImportFile(own, env.WriteFile("sam4.csv", bytes), nullptr);
        break;
      case 2:
        Make<TDRS2006v3DBImporter>(env.Data())->ImportFile(own, env.WriteFile("HRDat.txt", bytes), nullptr);
        break;
      case 3:
        Make<TPowergoldPlaylistImporter>(env.Data())
            ->LoadPlaylist(env.WriteFile("plan.ptm", bytes), reference, nullptr);
        break;
      case 4:
        Make<TMusicGenPlaylistImporter>(env.Data())
            ->LoadPlaylist(env.WriteFile("plan.log", bytes), reference, nullptr);
        break;
      default:
        Make<TDigASPlaylistImporter>(env.Data())
            ->LoadPlaylist(env.WriteFile("show.xml", bytes), nullptr, nullptr);
        break;
    }
  });
  return 0;
}
