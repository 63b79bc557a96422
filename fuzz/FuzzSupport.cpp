/*
 * Sets up the single process-wide environment in which fuzz inputs run: a private folder, the core
 * and export modules, and a fake audio device. The first call of Get builds it, and it then lives
 * until the process ends. Input bytes reach the code under test through files written to the
 * private folder. The playback engine is added only on request, and Settle waits until the
 * dispatch thread has answered a probe message.
 */
#include "fuzz/FuzzSupport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "core/interfaces/IConfiguration.h"
#include "core/messaging/Message.h"
#include "core/messaging/MessageQueue.h"
#include "core/remote/ClientList.h"
#include "core/remote/RemoteController.h"

namespace kes::fuzz {

namespace {

/// The private folder of the process, removed when libFuzzer ends the run (the environment that
/// owns it is never destroyed). A run that crashes leaves it for a look.
const std::filesystem::path* gFolder = nullptr;

void RemoveFolder() {
  // With an error code a failed removal is ignored; an exception leaving an exit handler would end
  // in std::terminate.
  std::error_code ec;
  std::filesystem::remove_all(*gFolder, ec);
}

}  // namespace

void CountingLogger::SystemLog(TLogCategory, const std::string& text) {
  // The match is on the whole text, so a changed wording in the logged message would stop the
  // count.
  if (text == "No errors found." || text == "Some items caused errors.") ++checkAnswers_;
}

Environment& Environment::Get() {
  // Never deleted, so `folder_` is still alive when RemoveFolder reads its path through `gFolder`
  // at exit.
  static Environment* environment = new Environment();
  return *environment;
}

Environment::Environment() {
  // Must be set before the handler can run, because RemoveFolder dereferences it without a test.
  gFolder = &folder_.Path();
  std::atexit(RemoveFolder);
  // Logger, factory and root folder are set before the modules are created, so they are in place
  // when Initialize runs.
  instance_->SetLogger(logger_);
  instance_->SetFactory(&factory_);
  instance_->SetRootFolder((folder_.Path() / "root").string() + "/");
  std::filesystem::create_directories(folder_.Path() / "root" / "config");
  core_ = Make<TCoreModule>(data_);
  core_->Initialize();
  export_ = Make<TPlaylistExportModule>(data_);
  export_->Initialize();
  // Items load into decks through the device assignment; their fake sources play whatever
  // they are given for a minute.
  device_ = Make<test::FakeAudioDevice>(instance_.get(), "Device1");
  test::FakeSourceScript script;
  script.duration = test::Seconds(60);
  device_->SetDefaultScript(script);
  devices_ = Make<TAudioDeviceList>(data_);
  devices_->Add(Ref<IInterface>(static_cast<IAudioDevice*>(device_.get())));
  instance_->SetAudioDevices(devices_);
  instance_->SetDeviceConfig(Make<TAudioDeviceConfig>(data_));
}

Ref<IPlaylistImporter> Environment::Importer(const std::string& extension) {
  for (const Ref<IFactoryClass>& cls : factory_.GetClasses(IPlaylistImporter::IID)) {
    Ref<IFileStorageClass> storage = Query<IFileStorageClass>(cls);
    // Classes without file storage are skipped, and the first one that supports the extension
    // wins. Each call creates a new importer; null means that none fits.
    if (storage && storage->SupportsExtension(extension))
      return As<IPlaylistImporter>(cls->CreateInstance(data_));
  }
  return nullptr;
}

std::string Environment::WriteFile(const std::string& name, std::string_view bytes) {
  const std::filesystem::path path = folder_.Path() / name;
  // `name` may contain subfolders. Using a name again replaces the earlier content, because the
  // file is opened with truncation.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path.string();
}

void Environment::LoadListFile(const Ref<IPersistentList>& list, const std::string& name,
                               std::string_view bytes) {
  const std::string file = WriteFile(name, bytes);
  Expecting([&] {
    list->LoadFromFile(file);
    // Writes the loaded list out again and drops the text, so the XML writer runs on the same
    // input. It is skipped when loading throws.
    list->GetXMLUTF8(ofIndent);
  });
}

Ref<TPlaybackEngine> Environment::Engine(std::int32_t playlists, bool cartwall) {
  // The arguments count only in the first call; later calls return the existing engine unchanged.
  if (engine_) return engine_;
  instance_->SetRemoteController(Make<TRemoteController>(data_));
  instance_->SetClients(Make<TClientList>());
  const Ref<IConfiguration> config = instance_->GetConfig();
  config->WriteString(ccMain, "General", "PlaylistCount", std::to_string(playlists));
  config->WriteString(ccMain, "Cartwall", "Enabled", cartwall ? "on" : "off");
  // Decks that load items by themselves would keep working after a command has been handled.
  for (std::int32_t playlist = 0; playlist < playlists; ++playlist)
    for (int deck = 0; deck < 2; ++deck)
      config->WriteString(ccMain, "Player" + std::to_string(playlist) + "_" + std::to_string(deck),
                          "AutoLoad", "off");
  engine_ = Make<TPlaybackEngine>(data_);
  engine_->Initialize();
  return engine_;
}

}  // namespace kes::fuzz

namespace kes::fuzz {

void Environment::Settle() {
  // Declared before the probe, so it outlives the queue whose handler refers to it. It is atomic
  // because the wait below polls it while the handler may run on another thread.
  std::atomic<bool> done{false};
  TDefaultMessageQueue probe(data_, "FuzzSettleProbe");
  probe.SetHandler([&](const Ref<IBaseMessage>&) { done = true; });
  instance_->Dispatcher().PostMessage(probe.GetHandle(), MakeMessage("SETTLE", 0));
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done.load()) {
    if (std::chrono::steady_clock::now() > until) {
      std::fputs("fuzz: the dispatch thread did not answer within a minute\n", stderr);
      // Ends the process instead of returning, so a stalled dispatch thread shows up as a failed
      // run.
      std::abort();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

}  // namespace kes::fuzz
