/*
 * Holds the services of one running instance and controls their life from construction to
 * teardown. AfterConstruction creates them in dependency order, Initialize loads their settings,
 * and Finalize stops and releases them, after which most getters return null or a default. One
 * read-write mutex guards the fields, and getters copy a field under it. Commands arrive through
 * the message queue, while slow work goes through ExecuteAsync to a second queue with its own
 * handler. Observers hear of changes through Notify.
 */
#include "core/instance/InstanceData.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "core/database/DatabaseList.h"
#include "core/devices/AudioDeviceConfig.h"
#include "core/factory/Factory.h"
#include "core/file/FileManager.h"
#include "core/i18n/Translation.h"
#include "core/instance/CommandList.h"
#include "core/instance/StandardActionList.h"
#include "core/interfaces/IActionList.h"
#include "core/interfaces/IDatabase.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/IFileManager.h"
#include "core/interfaces/ILogger.h"
#include "core/interfaces/IModule.h"
#include "core/interfaces/IPlaylist.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/interfaces/IRemoteController.h"
#include "core/interfaces/ISerialPortManager.h"
#include "core/interfaces/IStrings.h"
#include "core/log/Logger.h"
#include "core/messaging/Message.h"
#include "core/model/UpdateObject.h"
#include "core/module/ModuleList.h"
#include "core/net/HttpThread.h"
#include "core/remote/ClientList.h"
#include "core/remote/RemoteController.h"
#include "core/remote/SerialPortManager.h"
#include "core/tools/FileTools.h"
#include "core/tools/RegExpr.h"
#include "core/tools/StringsAdapter.h"
#include "core/types/Clock.h"

namespace kes {

namespace {

/// How long Finalize waits for aborted background HTTP requests to end.
constexpr int kHTTPWorkerShutdownMs = 5000;

constexpr std::string_view kOptions = "Options";

// SetLanguage tries the folders in this order, so for the same language name a catalogue beside
// the program wins over one installed system-wide.
std::vector<std::filesystem::path> LocaleFolders() {
  const std::filesystem::path program = GetApplicationDir();
  return {program / ".." / "share" / "locale", program / "share" / "locale", "/usr/local/share/locale",
          "/usr/share/locale"};
}

/// The on-air or off-air list, read from its file and run when its turn comes on the
/// asynchronous thread. Made under the instance's lock, run once on the asynchronous thread;
/// holds the instance until the queue drops it.
class TStandardActionListRun final : public TInterfacedObject, public virtual IRunnable {
 public:
  TStandardActionListRun(Ref<IInstanceData> instance, TStandardActionList kind)
      : instance_(std::move(instance)), kind_(kind) {}
  void Run() override {
    // A missing file is an empty list, which runs nothing: no list is made for it.
    std::error_code ec;
    // Checked when the turn comes, not when the run is queued. If the check itself fails, exists
    // gives false and nothing runs.
    if (!std::filesystem::exists(StandardActionListFile(*instance_, kind_), ec)) return;
    LoadStandardActionList(instance_, kind_)->Execute(0, 0);
  }

 private:
  Ref<IInstanceData> instance_;
  TStandardActionList kind_;
};

/// Runs the instance's read section around a read of `field`.
template <class T>
T Read(TRWMutex& mutex, const T& field) {
  // The value is copied while the guard is held. For a Ref field the copy is a reference of its
  // own, so the caller can go on using the service after Finalize has cleared the field.
  ReadGuard guard(mutex);
  return field;
}

}  // namespace

// rootFolder_ ends with a slash in every case: "/srv/kes" becomes "/srv/kes/", and an empty name
// becomes "/".
TInstanceData::TInstanceData(std::string rootFolder)
    : rootFolder_(rootFolder.empty() || rootFolder.back() != '/' ? rootFolder + "/" : rootFolder),
      mutex_(Make<TRWMutex>()) {}

TInstanceData::~TInstanceData() {
  // The dispatcher's threads stop here; the queues went at Finalize (or go now when it never ran).
  messageQueue_.reset();
  asyncQueue_.reset();
  if (dispatcher_) dispatcher_->Stop();
}

void TInstanceData::AfterConstruction() {
  // The dispatcher's threads may already deliver to the services made here: they wait for the
  // fields until construction has ended.
  WriteGuard guard(*mutex_);
  const Ref<IInstanceData> self(this);
  // The configuration comes first because the options, language, extensions, regions and features
  // below are all read from it.
  config_ = CreateConfig();
  dispatcher_ = std::make_unique<TMessageDispatcher>(tpLower);
  CreateMessageQueue();
  asyncQueue_ = std::make_unique<TThreadMessageQueue>(self, ClassName(), tpLower);
  asyncQueue_->SetHandler([this](const Ref<IBaseMessage>& message) { HandleAsyncMessage(message); });
  observeAdapter_ = Make<TObserveAdapter>(self);
  serialPorts_ = Make<TSerialPortManager>(self);
  timeCorrection_ = TDateTime(0.0);
  IConfiguration& config = *config_;
  options_ = ReadGlobalOptions(
      config, ccMain, kOptions,
      {goFadeOutEffectiveEnd, goOutroEOFWarning, goStartOnAir, goNoLoggingOffAir, goSplashScreen});
  kmdFolder_ = config.ReadString(ccMain, kOptions, "KMDFolder", "");
  onAir_ = false;
  // Applied before the logger exists, so that translated texts such as the start message below
  // already use the configured language.
  ApplyConfiguredLanguage(config, LocaleFolders());
  factory_ = std::make_unique<TFactory>(self);

  supportedExtensions_.SetCaseSensitive(false);
  supportedExtensions_.SetSorted(true);
  supportedExtensionsView_ = TStringsAdapter::CreateWrapper(&supportedExtensions_);
  // Splits the setting at spaces and adds each piece in lower case with a dot in front. "FLAC
  // opus" gives ".flac" and ".opus"; the empty piece between the two spaces is dropped.
  const std::string extra = config.ReadString(ccMain, kOptions, "ExtraFileExtensions", "");
  // At the last piece find returns npos, which min turns into the text's size; start then becomes
  // size + 1 and ends the loop.
  for (std::size_t start = 0; start <= extra.size();) {
    const std::size_t end = std::min(extra.find(' ', start), extra.size());
    std::string piece = extra.substr(start, end - start);
    // The character is taken as unsigned char because tolower is undefined for negative values,
    // which bytes above 127 would give where char is signed.
    std::transform(piece.begin(), piece.end(), piece.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!piece.empty()) supportedExtensionsView_->Add("." + piece);
    start = end + 1;
  }

  clients_ = Make<TClientList>();
  modules_ = Make<TModuleList>();
  logger_ = Make<TLogger>(self);
  remoteController_ = Make<TRemoteController>(self);
  databases_ = Make<TDatabaseList>(self);
  fileManager_ = Make<TFileManager>(self);
  // ReadRegions adds through this view, so it must exist before that call.
  regionsView_ = TStringsAdapter::CreateWrapper(&regions_);
  runtimeData_ = TStringsAdapter::Create();
  audioDevices_ = Make<TAudioDeviceList>(self);
  deviceConfig_ = Make<TAudioDeviceConfig>(self);
  ReadRegions();
  // Built by walking the enum, so a newly added feature is included unless it is excluded here by
  // name.
  TKestrovaFeatures allButContextMenu;
  for (std::size_t i = 0; i < EnumCount<TKestrovaFeature>(); ++i)
    if (static_cast<TKestrovaFeature>(i) != mfDirectoryContextMenu)
      allButContextMenu.Include(static_cast<TKestrovaFeature>(i));
  features_ = ReadFeatureSet(config, ccMain, "EnabledFeatures", allButContextMenu);
  logger_->SystemLog(
      lcInfo, TrFormat("%s Version %s is starting...", {GetProductName(), GetVersionString(true, true)}));
  // Comes last, so the services created above are in place when modules are loaded.
  LoadModules();
}

// Reads Item0, Item1 and so on up to the first missing or empty entry. With Item0, Item1 and Item3
// set, only the first two are taken, so the numbering must have no gaps.
void TInstanceData::ReadRegions() {
  for (int i = 0;; ++i) {
    const std::string region = config_->ReadString(ccMain, "Regions", "Item" + std::to_string(i), "");
    if (region.empty()) break;
    regionsView_->Add(region);
  }
}

// The handler captures a plain pointer to this instance, so the queue must be gone before the
// instance is; Finalize or the destructor resets it.
void TInstanceData::CreateMessageQueue() {
  messageQueue_ = std::make_unique<TDefaultMessageQueue>(Ref<IInstanceData>(this), ClassName());
  messageQueue_->SetHandler([this](const Ref<IBaseMessage>& message) { HandleMessage(message); });
}

// Acts on EXECUTE messages whose first datum is the command text. The on-air commands must match
// exactly, including case, and a text that fits nothing here is ignored.
void TInstanceData::HandleMessage(const Ref<IBaseMessage>& message) {
  if (message->GetMessageType() != "EXECUTE" || message->GetDataCount() < 1) return;
  const std::string command = message->GetData(0).AsString();
  if (command == "ON AIR") {
    SetOnAir(true);
  } else if (command == "OFF AIR") {
    SetOnAir(false);
  } else if (command == "ON/OFF AIR") {
    SetOnAir(!GetOnAir());
  } else {
    // "SYSTEMLOG studio open" writes "studio open" to the system log. The logger is tested because
    // it is null after Finalize.
    TRegExpr systemLog("^SYSTEMLOG\\s+(.*)");
    if (systemLog.Exec(command))
      if (Ref<ILogger> logger = GetLogger()) logger->SystemLog(lcInfo, systemLog.Match(1));
  }
}

// The receiving end of ExecuteAsync: takes the runnable out of the message and runs it. A message
// whose datum is not a runnable is dropped.
void TInstanceData::HandleAsyncMessage(const Ref<IBaseMessage>& message) {
  if (message->GetMessageType() != "EXECUTE_ASYNC" || message->GetDataCount() < 1) return;
  if (Ref<IRunnable> code = message->GetData(0).AsInterfaceOf<IRunnable>()) code->Run();
}

void TInstanceData::GetProductVersion(std::int32_t& major, std::int32_t& minor, std::int32_t& release,
                                      std::int32_t& build, std::string& betaName) {
  int numbers[4];
  // When the version cannot be read, the four numbers keep the values the caller passed in;
  // betaName is cleared either way.
  if (GetFileVersionNumbers(numbers[0], numbers[1], numbers[2], numbers[3])) {
    major = numbers[0];
    minor = numbers[1];
    release = numbers[2];
    build = numbers[3];
  }
  betaName.clear();
}

Ref<IConfiguration> TInstanceData::GetConfig() {
  return Read(*mutex_, config_);
}
Ref<IFactory> TInstanceData::GetFactory() {
  // Read cannot serve here, since factory_ is a unique_ptr and cannot be copied; the reference is
  // made from its raw pointer under the guard.
  ReadGuard guard(*mutex_);
  return Ref<IFactory>(factory_.get());
}
std::string TInstanceData::GetKMDFolder() {
  return Read(*mutex_, kmdFolder_);
}
TGlobalOptions TInstanceData::GetOptions() {
  return Read(*mutex_, options_);
}
Ref<ISerialPortManager> TInstanceData::GetSerialPortManager() {
  return Read(*mutex_, serialPorts_);
}
Ref<IModuleList> TInstanceData::GetModules() {
  return Read(*mutex_, modules_);
}
Ref<IRemoteController> TInstanceData::GetRemoteController() {
  return Read(*mutex_, remoteController_);
}
Ref<IDatabaseList> TInstanceData::GetDatabases() {
  return Read(*mutex_, databases_);
}
Ref<IFileManager> TInstanceData::GetFileManager() {
  return Read(*mutex_, fileManager_);
}
TKestrovaFeatures TInstanceData::GetFeatures() {
  return Read(*mutex_, features_);
}
Ref<IPlaylist> TInstanceData::GetRecycleBin() {
  return Read(*mutex_, recycleBin_);
}
TDateTime TInstanceData::GetTimeCorrection() {
  return Read(*mutex_, timeCorrection_);
}
Ref<IAudioDeviceList> TInstanceData::GetAudioDevices() {
  return Read(*mutex_, audioDevices_);
}
Ref<IAudioDeviceConfig> TInstanceData::GetDeviceConfig() {
  return Read(*mutex_, deviceConfig_);
}
Ref<ILogger> TInstanceData::GetLogger() {
  return Read(*mutex_, logger_);
}
bool TInstanceData::GetOnAir() {
  return Read(*mutex_, onAir_);
}

// Takes no lock: dispatcher_ is set in AfterConstruction, and Finalize leaves it in place.
Ref<IMessageDispatcher> TInstanceData::GetMessageDispatcher() {
  return Ref<IMessageDispatcher>(dispatcher_.get());
}

void TInstanceData::SetTimeCorrection(TDateTime value) {
  WriteGuard guard(*mutex_);
  timeCorrection_ = value;
}

TDateTime TInstanceData::FakeNow() {
  // The correction starts at 0, so until SetTimeCorrection is called this equals Now.
  return Now() + GetTimeCorrection().Value;
}

void TInstanceData::SetOnAir(bool value) {
  // Held to the end, so that with several callers the state, the notice and the queued list follow
  // the same order. Notify opens a read section on this mutex inside the write section, so the
  // code relies on the mutex letting its holder enter again.
  WriteGuard guard(*mutex_);
  // Setting the same state again sends no notice and runs no list.
  if (value == onAir_) return;
  onAir_ = value;
  Notify(MakeMessage("INSTANCE_ONAIRCHANGE", 0, {Variant(value)}));
  // The list file is read on the asynchronous thread, not here under the lock that every
  // service getter takes; the queue keeps the lists in the order of the changes.
  try {
    // ExecuteAsync throws once the queue is gone. The error is only logged, and the on-air change
    // and its notice stand.
    ExecuteAsync(Make<TStandardActionListRun>(Ref<IInstanceData>(this), value ? salOnAir : salOffAir));
  } catch (const Exception& e) {
    if (logger_) logger_->SystemLog(lcError, e.Message());
  }
}

Ref<IStrings> TInstanceData::GetCommandList() {
  ReadGuard guard(*mutex_);
  // modules_ is null after Finalize, which BuildCommandList accepts. The counts come from the
  // engine or, without one, from the configuration.
  return BuildCommandList(*GetEngineInfo(), modules_.get());
}

Ref<IPlaylistItem> TInstanceData::GetRepositoryItem(TRepositoryItem item) {
  ReadGuard guard(*mutex_);
  const std::string file =
      config_ ? config_->ReadString(ccMain, "Repository", GetRepositoryItemName(item), "") : "";
  // Null is the answer when no file is set for the item, and also after Finalize, when
  // configuration and factory are gone.
  if (file.empty() || !factory_) return nullptr;
  return factory_->CreatePlaylistItemFromFile(file, kAllFileImportTasks);
}

// The first client in list order that offers the interface wins; null when there is none.
Ref<IEngine> TInstanceData::GetEngine() {
  for (std::int32_t i = 0; i < clients_->GetCount(); ++i)
    if (Ref<IEngine> engine = Query<IEngine>(clients_->GetItem(i))) return engine;
  return nullptr;
}

Ref<IEngineInfo> TInstanceData::GetEngineInfo() {
  for (std::int32_t i = 0; i < clients_->GetCount(); ++i)
    if (Ref<IEngineInfo> info = Query<IEngineInfo>(clients_->GetItem(i))) return info;
  // The instance answers the same questions from the configuration, so callers get counts even
  // without an engine client.
  return Ref<IEngineInfo>(this);
}

// This and the two counts below are the fallback GetEngineInfo returns; they use fixed values once
// the configuration is released.
std::int32_t TInstanceData::GetPlaybackControlCount() {
  ReadGuard guard(*mutex_);
  return config_ ? config_->ReadInteger(ccMain, "General", "PlaylistCount", 1) : 1;
}

std::int32_t TInstanceData::GetPlayerCount(std::int32_t playlistIndex) {
  ReadGuard guard(*mutex_);
  // The section name uses the index from 0: the first playlist reads "Playlist0".
  return config_ ? config_->ReadInteger(ccMain, "Playlist" + std::to_string(playlistIndex), "PlayerCount", 2)
                 : 2;
}

std::int32_t TInstanceData::GetCartPlayerCount() {
  ReadGuard guard(*mutex_);
  // A disabled cart wall counts as no players, which also removes its commands from the command
  // list.
  if (!config_ || !config_->ReadOnOff(ccMain, "Cartwall", "Enabled", true)) return 0;
  // Columns times rows; the defaults 3 and 2 give 6 players.
  return config_->ReadInteger(ccMain, "Cartwall", "PlayerCountX", 3) *
         config_->ReadInteger(ccMain, "Cartwall", "PlayerCountY", 2);
}

void TInstanceData::AddObserver(TMessageHandle handle) {
  if (Ref<IObserveAdapter> adapter = Read(*mutex_, observeAdapter_)) adapter->AddObserver(handle);
}

void TInstanceData::RemoveObserver(TMessageHandle handle) {
  if (Ref<IObserveAdapter> adapter = Read(*mutex_, observeAdapter_)) adapter->RemoveObserver(handle);
}

void TInstanceData::Notify(const Ref<IBaseMessage>& message) {
  // The adapter is copied first and called after the read section has closed. After Finalize it is
  // null and the message is dropped.
  if (Ref<IObserveAdapter> adapter = Read(*mutex_, observeAdapter_)) adapter->Notify(message);
}

void TInstanceData::AddModule(const Ref<IModule>& module) {
  WriteGuard guard(*mutex_);
  // The write lock is held while the module is initialised, so other threads wait in the getters
  // until that is done.
  AddAndInitializeModule(*this, *modules_, module);
}

void TInstanceData::CreateRecycleBin() {
  Ref<IFactory> factory = GetFactory();
  if (!factory) return;
  // Looks for the factory class with the recycle bin's class ID. If none is registered,
  // recycleBin_ stays null.
  for (const Ref<IFactoryClass>& cls : factory->GetClasses(IPlaylist::IID)) {
    if (cls->GetClassID() != kRecycleBinPlaylistClassID) continue;
    Ref<IPlaylist> bin = As<IPlaylist>(cls->CreateInstance(Ref<IInstanceData>(this)));
    // Taken only now, so the playlist is created without the write lock held.
    WriteGuard guard(*mutex_);
    recycleBin_ = std::move(bin);
    return;
  }
}

void TInstanceData::Initialize() {
  // Done before the lock below, because CreateRecycleBin takes it itself for the final assignment.
  // An existing bin is kept.
  if (!GetRecycleBin()) CreateRecycleBin();
  WriteGuard guard(*mutex_);
  remoteController_->LoadConfig(std::string(ccRemote), "Remote%d");
  if (Ref<ILoggerEx> logger = Query<ILoggerEx>(logger_)) logger->LoadConfig();
  databases_->LoadConfig(std::string(ccDatabase), "Database%d");
  deviceConfig_->LoadConfig();
  // Observed after the settings are loaded; from here on, commands from the remote controller can
  // reach HandleMessage.
  messageQueue_->Observe(Query<IObservable>(remoteController_));
}

// Works in stages: switch services off, drop the queues, clear the lists, finalize the modules,
// then release the fields. The lock is held only for short steps, so that modules and service
// threads can still use the getters in between.
void TInstanceData::Finalize() {
  Ref<ILoggerEx> logger;
  {
    WriteGuard guard(*mutex_);
    // A second call returns at once, even while the first is still at work.
    if (finalized_) return;
    finalized_ = true;
    logger = Query<ILoggerEx>(logger_);
  }
  // Item stops still queued in the logger are handed to the log interfaces before they go.
  databases_->SetActive(false);
  remoteController_->SetActive(false);
  if (logger) {
    logger->FlushItemLog();
    logger->GetLogInterfaces()->SetActive(false);
  }
  if (messageQueue_) messageQueue_->Unobserve(Query<IObservable>(remoteController_));
  messageQueue_.reset();
  // From here on ExecuteAsync throws EInvalidOp.
  asyncQueue_.reset();
  databases_->Clear();
  remoteController_->Clear();
  if (logger) logger->GetLogInterfaces()->Clear();
  Ref<IModuleList> modules;
  {
    WriteGuard guard(*mutex_);
    deviceConfig_ = nullptr;
    // The loop below works on this reference without the lock. modules_ and most other services
    // stay set until the modules have finished, since their Finalize may still ask for them.
    modules = modules_;
  }
  // Backwards through the list, so a module ends before those that stand ahead of it.
  for (std::int32_t i = modules->GetCount() - 1; i >= 0; --i)
    modules->GetItem(i)->Finalize();
  // Background HTTP requests log their failures: none may run on once the logger goes.
  THTTPThread::AbortAndAwait(this, kHTTPWorkerShutdownMs);
  // Settings changed during the run are on disk when Finalize returns, whoever still holds the
  // configuration.
  Ref<IConfiguration> config;
  // These locals take over the references, so that the objects outlive the locked block and are
  // dealt with after it.
  Ref<IAudioDeviceList> audioDevices;
  Ref<ISerialPortManager> serialPorts;
  {
    WriteGuard guard(*mutex_);
    modules_ = nullptr;
    databases_ = nullptr;
    remoteController_ = nullptr;
    fileManager_ = nullptr;
    recycleBin_ = nullptr;
    factory_.reset();
    // Moved out, so the count methods and GetRepositoryItem find no configuration and use their
    // fallbacks.
    config = std::move(config_);
    // Freed below, outside the lock: the adapters' threads log through the instance.
    serialPorts = std::move(serialPorts_);
    logger_ = nullptr;
    observeAdapter_ = nullptr;
    audioDevices = std::move(audioDevices_);
  }
  serialPorts = nullptr;
  audioDevices->Clear();
  // Comes after the device list is cleared, so settings changed during the teardown above are
  // written too.
  config->Flush();
}

void TInstanceData::Startup(TRunMode runMode) {
  // The run mode travels as an integer in the message's first datum.
  Notify(MakeMessage("INSTANCE_STARTUP", 0, {Variant(static_cast<std::int32_t>(runMode))}));
}

// Must be called before Finalize; afterwards there is no observer adapter and the notice would
// reach nobody.
void TInstanceData::Shutdown() {
  Notify(MakeMessage("INSTANCE_SHUTDOWN", 0));
}

// Wraps the code in a message for the asynchronous queue, whose handler HandleAsyncMessage runs
// it. The message carries a reference to the runnable, so the caller need not keep it.
void TInstanceData::ExecuteAsync(const Ref<IRunnable>& code) {
  TThreadMessageQueue* queue = asyncQueue_.get();
  if (!queue) throw EInvalidOp("ExecuteAsync: the instance is finalized");
  dispatcher_->PostMessage(queue->GetHandle(), MakeMessage("EXECUTE_ASYNC", 0, {Variant(code)}));
}

}  // namespace kes
