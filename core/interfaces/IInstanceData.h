#pragma once

#include <cstdint>
#include <string>

#include "core/object/Interface.h"
#include "core/types/DateTime.h"
#include "core/types/KestrovaEnums.h"

namespace kes {

struct IAudioDeviceConfig;
struct IAudioDeviceList;
struct IClientList;
struct IConfiguration;
struct IDatabaseList;
struct IEngine;
struct IEngineInfo;
struct IFactory;
struct IFileManager;
struct ILogger;
struct IMessageDispatcher;
struct IModule;
struct IModuleList;
struct IPlaylist;
struct IPlaylistItem;
struct IRemoteController;
struct ISerialPortManager;
struct IStrings;

/// The run mode a main window announces at start-up (its ordinal is the message parameter).
enum class TRunMode : std::uint8_t { rmPlayout, rmConfig, rmTagging, rmDatabase };

/// A unit of work for IInstanceData::ExecuteAsync; runs on the instance's asynchronous thread.
struct IRunnable : virtual IInterface {
  KES_IID("{D8A5E557-9502-4AC2-8D21-CD42BEA06024}");
  virtual void Run() = 0;
};
KES_REGISTER_INTERFACE(IRunnable);

/// The application instance's services. Every object receives it at creation and reaches each
/// service through it; callable from any thread. A service that the running program has not
/// created (yet) is answered as null.
struct IInstanceData : virtual IInterface {
  KES_IID("{9B5D7E21-3C4A-4F18-A6B2-0D8E7F6C5B43}");
  virtual std::string GetProductName() = 0;
  /// The executable's version numbers; `betaName` is set empty.
  virtual void GetProductVersion(std::int32_t& major, std::int32_t& minor, std::int32_t& release,
                                 std::int32_t& build, std::string& betaName) = 0;
  /// The root folder, ending with a path separator.
  virtual std::string GetRootFolder() = 0;
  virtual Ref<IConfiguration> GetConfig() = 0;
  virtual Ref<IFactory> GetFactory() = 0;
  /// The central folder of metadata files, as read at start (empty: next to the audio files).
  virtual std::string GetKMDFolder() = 0;
  virtual TGlobalOptions GetOptions() = 0;
  virtual Ref<IPlaylistItem> GetRepositoryItem(TRepositoryItem item) = 0;
  /// A live view of the supported file extensions (".mp3", ...); additions change the list.
  virtual Ref<IStrings> GetSupportedFileExtensions() = 0;
  virtual Ref<ISerialPortManager> GetSerialPortManager() = 0;
  virtual Ref<IClientList> GetClients() = 0;
  virtual Ref<IModuleList> GetModules() = 0;
  virtual Ref<IRemoteController> GetRemoteController() = 0;
  virtual Ref<IDatabaseList> GetDatabases() = 0;
  virtual Ref<IFileManager> GetFileManager() = 0;
  /// A live view of the region names, in configuration order.
  virtual Ref<IStrings> GetRegions() = 0;
  virtual TKestrovaFeatures GetFeatures() = 0;
  virtual Ref<IPlaylist> GetRecycleBin() = 0;
  /// The name=value list shared by everybody (names compared without regard to case).
  virtual Ref<IStrings> GetRuntimeData() = 0;
  virtual TDateTime GetTimeCorrection() = 0;
  virtual void SetTimeCorrection(TDateTime value) = 0;
  /// The local time plus the instance's time correction.
  virtual TDateTime FakeNow() = 0;
  /// The first client that is the engine; null when none is.
  virtual Ref<IEngine> GetEngine() = 0;
  /// The first client that answers engine information, else the instance's configured counts.
  virtual Ref<IEngineInfo> GetEngineInfo() = 0;
  virtual Ref<IStrings> GetCommandList() = 0;
  virtual Ref<IAudioDeviceList> GetAudioDevices() = 0;
  virtual Ref<IAudioDeviceConfig> GetDeviceConfig() = 0;
  virtual Ref<ILogger> GetLogger() = 0;
  virtual Ref<IMessageDispatcher> GetMessageDispatcher() = 0;
  virtual bool GetOnAir() = 0;
  virtual void SetOnAir(bool value) = 0;
  virtual void AddModule(const Ref<IModule>& module) = 0;
  virtual void Initialize() = 0;
  virtual void Finalize() = 0;
  /// Announces "INSTANCE_STARTUP" with the run mode's ordinal.
  virtual void Startup(TRunMode runMode) = 0;
  /// Announces "INSTANCE_SHUTDOWN".
  virtual void Shutdown() = 0;
  virtual bool GetPlayoutMode() = 0;
  virtual void SetPlayoutMode(bool value) = 0;
  /// Queues `code` to run on the instance's asynchronous thread, one work item at a time in
  /// posting order; returns at once.
  virtual void ExecuteAsync(const Ref<IRunnable>& code) = 0;
};
KES_REGISTER_INTERFACE(IInstanceData);

}  // namespace kes
