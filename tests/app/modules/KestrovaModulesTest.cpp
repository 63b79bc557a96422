#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/KestrovaModules.h"
#include "audio/dsp/IBassDSPPlugin.h"
#include "core/factory/Factory.h"
#include "core/interfaces/IActionList.h"
#include "core/interfaces/ICueData.h"
#include "core/interfaces/IDBStorage.h"
#include "core/interfaces/IDatabase.h"
#include "core/interfaces/ILogger.h"
#include "core/interfaces/IMainWindowClass.h"
#include "core/interfaces/IModule.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/interfaces/IPlaylistStorage.h"
#include "core/interfaces/IREST.h"
#include "core/module/ModuleList.h"
#include "tests/support/TestInstance.h"

namespace kes {
namespace {

/// The instance's AddModule over a test instance: the real adding step on its own module list.
/// `failAt` (1-based) makes that AddModule call raise instead. Test thread only.
class ModuleLoadingInstance final : public test::TestInstance {
 public:
  ModuleLoadingInstance()
      : modules_(Make<TModuleList>()), factory_(std::make_unique<TFactory>(Ref<IInstanceData>(this))) {
    SetFactory(factory_.get());
  }
  Ref<IModuleList> GetModules() override { return Ref<IModuleList>(modules_.get()); }
  void AddModule(const Ref<IModule>& module) override {
    if (++calls_ == failAt) throw Exception("module refused");
    AddAndInitializeModule(*this, *modules_, module);
  }
  /// The instance's Finalize step: finalise in reverse order, then drop the list (the modules
  /// hold the instance, so this ends the cycle).
  void FinalizeAndRelease() {
    FinalizeModules(*modules_);
    modules_ = nullptr;
    SetFactory(nullptr);
    factory_.reset();
  }
  int failAt = 0;

 private:
  Ref<TModuleList> modules_;
  std::unique_ptr<TFactory> factory_;  // holds the instance until FinalizeAndRelease
  int calls_ = 0;
};

const std::vector<std::string> kModuleIDs{"Core",
                                          "Playout",
                                          "LayoutSkin",
                                          "Scripting",
                                          "CoreGUI",
                                          "CoreRemote",
                                          "CoreLogging",
                                          "BassAudio",
                                          "BassASIO",
                                          "BassVST",
                                          "AutoCue",
                                          "Mixdown",
                                          "BassStreaming",
                                          "SQLDatabases",
                                          "DBLite",
                                          "DBPro",
                                          "WindowsMixer",
                                          "WindowsMidi",
                                          "WindowsJoystick",
                                          "IOWarrior",
                                          "MiscDatabases",
                                          "DigAS",
                                          "SAS",
                                          "WMClient",
                                          "DMAX",
                                          "HTTP",
                                          "InpOut32",
                                          "AudioFileTypes",
                                          "Regions",
                                          "audimark",
                                          "Powergold",
                                          "DHD",
                                          "REST",
                                          "DRS2006",
                                          "DBClient",
                                          "DBServer",
                                          "PlaylistExport"};

TEST(KestrovaModulesTest, LoadsTheThirtySevenModulesInOrder) {
  Ref<ModuleLoadingInstance> instance = Make<ModuleLoadingInstance>();
  LoadKestrovaModules(Ref<IInstanceData>(instance.get()));

  // Modules write their own lines while they load (the audio module lists its devices); the
  // loading lines are the status lines.
  auto entries = instance->Logger().Entries();
  std::erase_if(entries, [](const auto& entry) { return entry.category != lcStatus; });
  ASSERT_EQ(entries.size(), kModuleIDs.size());
  for (std::size_t i = 0; i < entries.size(); ++i)
    EXPECT_EQ(entries[i].text, "Loading module " + kModuleIDs[i] + "...");
  EXPECT_EQ(entries.front().text, "Loading module Core...");
  EXPECT_EQ(entries.back().text, "Loading module PlaylistExport...");

  Ref<IModuleList> modules = instance->GetModules();
  ASSERT_EQ(modules->GetCount(), 37);
  for (std::int32_t i = 0; i < 37; ++i)
    EXPECT_EQ(modules->GetItem(i)->GetID(), kModuleIDs[static_cast<std::size_t>(i)]);
  EXPECT_EQ(modules->GetItem(0)->GetDescription(), "Kestrova Core Module");
  EXPECT_EQ(modules->GetItem(6)->GetDescription(), "Core Logging Mechanisms");
  EXPECT_EQ(modules->GetItem(36)->GetDescription(), "KXPE Playlist Export");
  EXPECT_EQ(KestrovaModuleClasses().size(), 37U);

  // What the modules register, in the order users and look-ups see it.
  const auto ids = [&instance](const Guid& category) {
    std::vector<std::string> result;
    for (const Ref<IFactoryClass>& cls : instance->GetFactory()->GetClasses(category))
      result.push_back(cls->GetClassID());
    return result;
  };
  EXPECT_EQ(ids(IPlaylistItem::IID),
            (std::vector<std::string>{"Break", "Command", "Container", "Dummy", "Silence", "Stream",
                                      "InfiniteStream", "NetworkFile", "File", "AudimarkBlock"}));
  // The own database's backends first (priorities 100 and 99), then in module order the script
  // database (the scripting module loads before the database modules), the other programs'
  // stores, the file databases, the advertising-block one and the client of another
  // workstation's database.
  EXPECT_EQ(ids(IDatabase::IID),
            (std::vector<std::string>{"KestrovaDBPro", "KestrovaDBLite", "Script", "eldoDB", "radioDB2",
                                      "SAM4", "OnTheFly", "iTunes", "audimark", "KestrovaDBREST"}));
  EXPECT_EQ(modules->GetItem(13)->GetDescription(), "SQL Database Connections");
  EXPECT_EQ(modules->GetItem(20)->GetDescription(), "Miscellaneous Database Connections");
  EXPECT_EQ(modules->GetItem(29)->GetDescription(), "audimark Interface");
  EXPECT_EQ(modules->GetItem(34)->GetDescription(), "KestrovaDB (REST) Client");
  const std::vector<std::string> addable{"Stream", "InfiniteStream", "NetworkFile", "Break",
                                         "Dummy",  "Command",        "Silence",     "Container"};
  EXPECT_EQ(ids(IAddablePlaylistItem::IID), addable);
  EXPECT_EQ(ids(IDBAddablePlaylistItem::IID), addable);
  // The core module's storages come first, then the plan imports of the network database, DigAS
  // and Powergold modules in module order; the exported-playlist module, loaded last, adds its
  // own behind every other.
  EXPECT_EQ(ids(IPlaylistImporter::IID),
            (std::vector<std::string>{"KXPImport", "KXDImport", "M3UImport", "MusicGen", "DigASImport",
                                      "Powergold", "KPXEImport"}));
  // The local backend's CSV formats, the network backend's MusicGen and Raduga exports, then the
  // Powergold export and the DRS2006 import.
  EXPECT_EQ(ids(IDBExporter::IID),
            (std::vector<std::string>{"CSV", "MusicGen", "RadugaAlbum", "RadugaAlbumShuffled",
                                      "RadugaRotation", "RadugaRotationShuffled", "Powergold"}));
  EXPECT_EQ(ids(IDBImporter::IID), (std::vector<std::string>{"CSV", "SAM4", "DRS2006v3"}));
  EXPECT_EQ(ids(IPlaylistExporter::IID),
            (std::vector<std::string>{"KXPExport", "M3UExport", "HTMLExport", "CustomText", "KXPEExport"}));
  // The audio module adds the container's point inside an inner source, which comes back as XML.
  EXPECT_EQ(ids(ICueDataItem::IID),
            (std::vector<std::string>{"Marker", "AlternativeMarker", "Track", "Meta"}));
  EXPECT_EQ(ids(IBassDSPPlugin::IID), (std::vector<std::string>{"VST"}));
  // The HTTP module registers the streaming module's stream-title interfaces behind its own.
  EXPECT_EQ(ids(ILogInterface::IID),
            (std::vector<std::string>{"File", "Database", "HTTPGET", "HTTPPOST", "Shoutcast", "Icecast2"}));
  EXPECT_EQ(modules->GetItem(25)->GetDescription(), "HTTP-based Communication and Logging");
  // The REST module adds the encoder's plug-in because the streaming module is loaded; the
  // database server's plug-in comes behind the REST module's own.
  EXPECT_EQ(ids(IRESTPlugin::IID),
            (std::vector<std::string>{"Encoder", "ExecuteCommand", "GeneralRead", "DB"}));
  EXPECT_EQ(modules->GetItem(35)->GetDescription(), "KestrovaDB (REST) Server");
  EXPECT_EQ(modules->GetItem(9)->GetDescription(), "LV2 effect plug-in support");
#if KES_TEST_HAVE_GUI
  // The on-air mode of the playout module, then the core GUI module's two.
  EXPECT_EQ(modules->GetItem(1)->GetDescription(), "Playout");
  EXPECT_EQ(ids(IMainWindowClass::IID),
            (std::vector<std::string>{"playout", "layout", "designer", "config", "tag"}));
#endif
  // The scripting module's action is registered by the core module, behind all of its own.
  const std::vector<std::string> actions = ids(IAction::IID);
  const auto encoder = std::find(actions.begin(), actions.end(), "EncoderLocalOutputDisable");
  ASSERT_NE(encoder, actions.end());
  ASSERT_NE(encoder + 1, actions.end());
  EXPECT_EQ(*(encoder + 1), "RunScript");
  EXPECT_EQ(modules->GetItem(3)->GetDescription(), "KestrovaScript");
  modules = nullptr;
  instance->FinalizeAndRelease();
}

TEST(KestrovaModulesTest, AnErrorEndsTheLoading) {
  Ref<ModuleLoadingInstance> instance = Make<ModuleLoadingInstance>();
  instance->failAt = 3;
  EXPECT_THROW(LoadKestrovaModules(Ref<IInstanceData>(instance.get())), Exception);
  EXPECT_EQ(instance->GetModules()->GetCount(), 2);
  EXPECT_EQ(instance->Logger().Count(lcStatus), 2U);
  instance->FinalizeAndRelease();
}

}  // namespace
}  // namespace kes
