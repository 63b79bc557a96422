#pragma once

#include <memory>
#include <string>

#include "core/interfaces/IAudio.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IDatabase.h"
#include "core/interfaces/IEngine.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/IFileManager.h"
#include "core/interfaces/IInstanceData.h"
#include "core/interfaces/ILogger.h"
#include "core/interfaces/IModule.h"
#include "core/interfaces/IPlaylist.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/interfaces/IRemoteController.h"
#include "core/interfaces/ISerialPortManager.h"
#include "core/interfaces/IStrings.h"
#include "core/messaging/MessageDispatcher.h"
#include "core/messaging/MessageQueue.h"
#include "core/model/IModel.h"
#include "core/object/InterfacedObject.h"
#include "core/object/Mutex.h"
#include "core/tools/StringList.h"

namespace kes {

class TFactory;
struct IObserveAdapter;

/// The application instance: creates, owns and hands out every service, in a fixed order at
/// construction (AfterConstruction, where the virtual hooks run) and a fixed order at Finalize,
/// which also breaks the instance's reference cycles (its queues and the factory hold it).
/// Callable from any thread: the fields are guarded by the instance's multi-reader lock; after
/// Finalize the released services are answered as null. Created and finalised on the main thread.
class TInstanceData : public TInterfacedObject,
                      public virtual IInstanceData,
                      public virtual IEngineInfo,
                      public virtual IObservable {
 public:
  explicit TInstanceData(std::string rootFolder);
  ~TInstanceData() override;

  void AfterConstruction() override;

  std::string GetProductName() override { return "unknown product"; }
  void GetProductVersion(std::int32_t& major, std::int32_t& minor, std::int32_t& release, std::int32_t& build,
                         std::string& betaName) override;
  std::string GetRootFolder() override { return rootFolder_; }
  Ref<IConfiguration> GetConfig() override;
  Ref<IFactory> GetFactory() override;
  std::string GetKMDFolder() override;
  TGlobalOptions GetOptions() override;
  Ref<IPlaylistItem> GetRepositoryItem(TRepositoryItem item) override;
  Ref<IStrings> GetSupportedFileExtensions() override { return supportedExtensionsView_; }
  Ref<ISerialPortManager> GetSerialPortManager() override;
  Ref<IClientList> GetClients() override { return clients_; }
  Ref<IModuleList> GetModules() override;
  Ref<IRemoteController> GetRemoteController() override;
  Ref<IDatabaseList> GetDatabases() override;
  Ref<IFileManager> GetFileManager() override;
  Ref<IStrings> GetRegions() override { return regionsView_; }
  TKestrovaFeatures GetFeatures() override;
  Ref<IPlaylist> GetRecycleBin() override;
  Ref<IStrings> GetRuntimeData() override { return runtimeData_; }
  TDateTime GetTimeCorrection() override;
  void SetTimeCorrection(TDateTime value) override;
  TDateTime FakeNow() override;
  Ref<IEngine> GetEngine() override;
  Ref<IEngineInfo> GetEngineInfo() override;
  /// A new command pick list for the current counts and modules.
  Ref<IStrings> GetCommandList() override;
  Ref<IAudioDeviceList> GetAudioDevices() override;
  Ref<IAudioDeviceConfig> GetDeviceConfig() override;
  Ref<ILogger> GetLogger() override;
  Ref<IMessageDispatcher> GetMessageDispatcher() override;
  bool GetOnAir() override;
  /// On a change: announces "INSTANCE_ONAIRCHANGE" and queues the standard list of entering on
  /// air or off air (config/OnAirActions.kxa, config/OffAirActions.kxa) on the asynchronous
  /// thread, with default playlist 0 and time offset 0. Returns without waiting for the list.
  void SetOnAir(bool value) override;
  void AddModule(const Ref<IModule>& module) override;
  void Initialize() override;
  void Finalize() override;
  void Startup(TRunMode runMode) override;
  void Shutdown() override;
  bool GetPlayoutMode() override { return playoutMode_.load(); }
  void SetPlayoutMode(bool value) override { playoutMode_.store(value); }
  void ExecuteAsync(const Ref<IRunnable>& code) override;

  // The instance's own engine information, from the configuration.
  std::int32_t GetPlaybackControlCount() override;
  std::int32_t GetPlayerCount(std::int32_t playlistIndex) override;
  std::int32_t GetCartPlayerCount() override;

  // Observers of the instance (through its observe adapter).
  void AddObserver(TMessageHandle handle) override;
  void RemoveObserver(TMessageHandle handle) override;
  TObjectID GetObjectID() override { return 0; }

 protected:
  /// The class name that names the instance's asynchronous thread ("MessageThread <name>").
  virtual std::string ClassName() const { return "TInstanceData"; }
  virtual void CreateMessageQueue();
  /// The instance's remote commands ("EXECUTE" from the remote controller): "ON AIR", "OFF AIR",
  /// "ON/OFF AIR" and "SYSTEMLOG <text>". Dispatch thread.
  virtual void HandleMessage(const Ref<IBaseMessage>& message);
  virtual void HandleAsyncMessage(const Ref<IBaseMessage>& message);
  virtual Ref<IConfiguration> CreateConfig() = 0;
  /// Creates and adds the modules; nothing in the base.
  virtual void LoadModules() {}
  /// Sends `message` (sender 0) to the instance's observers and the catch-all queues.
  void Notify(const Ref<IBaseMessage>& message);

  std::unique_ptr<TDefaultMessageQueue> messageQueue_;

 private:
  void ReadRegions();
  /// Makes the recycle bin from the playlist class registered for it (none without the playout
  /// layer); the modules have registered their classes by then.
  void CreateRecycleBin();

  const std::string rootFolder_;
  Ref<TRWMutex> mutex_;
  std::unique_ptr<TMessageDispatcher> dispatcher_;
  std::unique_ptr<TThreadMessageQueue> asyncQueue_;
  // Guarded by mutex_ (set at construction, released at Finalize).
  Ref<IConfiguration> config_;
  Ref<IObserveAdapter> observeAdapter_;
  TDateTime timeCorrection_{0.0};
  Ref<ISerialPortManager> serialPorts_;
  TGlobalOptions options_;
  std::string kmdFolder_;
  bool onAir_ = false;
  std::unique_ptr<TFactory> factory_;
  Ref<IModuleList> modules_;
  Ref<ILogger> logger_;
  Ref<IRemoteController> remoteController_;
  Ref<IDatabaseList> databases_;
  Ref<IFileManager> fileManager_;
  Ref<IPlaylist> recycleBin_;
  Ref<IAudioDeviceConfig> deviceConfig_;
  TKestrovaFeatures features_;
  Ref<IAudioDeviceList> audioDevices_;
  bool finalized_ = false;
  // Never changed after construction: read without the lock.
  Ref<IClientList> clients_;
  Ref<IStrings> runtimeData_;
  TStringList supportedExtensions_;
  Ref<IStrings> supportedExtensionsView_;
  TStringList regions_;
  Ref<IStrings> regionsView_;
  std::atomic<bool> playoutMode_{false};
};

}  // namespace kes
