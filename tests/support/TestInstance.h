#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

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
#include "core/object/InterfacedObject.h"

namespace kes::test {

/// A logger that keeps every system-log entry for assertions. Thread-safe.
class CapturingLogger final : public TInterfacedObject, public virtual ILogger {
 public:
  // One SystemLog call; entries stand in the order in which the calls got the lock.
  struct Entry {
    TLogCategory category;
    std::string text;
  };
  void SystemLog(TLogCategory category, const std::string& text) override;
  // Returns a snapshot: entries logged afterwards do not appear in it.
  std::vector<Entry> Entries() const;
  std::size_t Count(TLogCategory category) const;
  // Lets a test forget the entries of its setup before the step it wants to check.
  void Clear();

 private:
  // Mutable because Entries and Count are const and still have to lock.
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

/// Settings kept in memory, names compared exactly (enough for the tests of the layers below
/// the INI configuration).
class MemoryConfiguration final : public TInterfacedObject, public virtual IConfiguration {
 public:
  // True while any value is stored under the category; there is no way to create an empty one.
  bool ConfigExists(std::string_view category) override;
  bool SectionExists(std::string_view category, std::string_view section) override;
  // Every other typed read ends up here, so a value written as one type can be read as another:
  // WriteInteger of 5 reads back as "5".
  std::string ReadString(std::string_view category, std::string_view section, std::string_view key,
                         std::string_view def) override;
  void WriteString(std::string_view category, std::string_view section, std::string_view key,
                   std::string_view value) override;
  // Gives def when the key is missing, the text is empty, or it does not start with a number that
  // fits.
  std::int32_t ReadInteger(std::string_view category, std::string_view section, std::string_view key,
                           std::int32_t def) override;
  void WriteInteger(std::string_view category, std::string_view section, std::string_view key,
                    std::int32_t value) override;
  // The default applies to a missing key only. Any stored text other than "on" or "true" reads as
  // false, even when def is true.
  bool ReadOnOff(std::string_view category, std::string_view section, std::string_view key,
                 bool def) override;
  void WriteOnOff(std::string_view category, std::string_view section, std::string_view key,
                  bool value) override;

  // The rest of the interface, kept simple: reads give their defaults unless stored here.
  std::string GetInfo() override { return {}; }
  // Later sections override earlier ones, so list the most general section first and the most
  // specific last. An empty list gives def.
  std::string ReadStringEx(std::string_view category, Sections sections, std::string_view key,
                           std::string_view def) override;
  std::string ReadStringSafe(std::string_view category, std::string_view section, std::string_view key,
                             std::string_view def) override {
    // Same as ReadString: nothing is filtered or checked here.
    return ReadString(category, section, key, def);
  }
  std::int32_t ReadIntegerEx(std::string_view category, Sections sections, std::string_view key,
                             std::int32_t def) override;
  std::string ReadPassword(std::string_view category, std::string_view section, std::string_view key,
                           std::string_view def) override {
    // Passwords are stored as plain text, so a test can set one with WriteString and read it here,
    // or the other way round.
    return ReadString(category, section, key, def);
  }
  void WritePassword(std::string_view category, std::string_view section, std::string_view key,
                     std::string_view value) override {
    WriteString(category, section, key, value);
  }
  // Protecting and revealing both return their input unchanged, so a round trip gives the same
  // text, and a test can compare stored secrets directly.
  std::string ProtectSecret(std::string_view clear) override { return std::string(clear); }
  std::string RevealSecret(std::string_view stored) override { return std::string(stored); }
  bool ReadOnOffEx(std::string_view category, Sections sections, std::string_view key, bool def) override;
  TColor ReadColor(std::string_view category, std::string_view section, std::string_view key,
                   TColor def) override {
    // Colours are stored as decimal integers, so a colour written as text such as "red" gives def.
    return ReadInteger(category, section, key, def);
  }
  TColor ReadColorEx(std::string_view category, Sections sections, std::string_view key,
                     TColor def) override {
    // Follows the rule of ReadIntegerEx: the last section with a readable number wins.
    return ReadIntegerEx(category, sections, key, def);
  }
  void WriteColor(std::string_view category, std::string_view section, std::string_view key,
                  TColor value) override {
    WriteInteger(category, section, key, value);
  }
  // Leaves the caller's font as it was, so the values it held before the call act as the defaults.
  // Written fonts are dropped.
  void ReadFont(std::string_view, std::string_view, std::string_view, FontDescription&) override {}
  void ReadFontEx(std::string_view, Sections, std::string_view, FontDescription&) override {}
  void WriteFont(std::string_view, std::string_view, std::string_view, const FontDescription&) override {}
  // Parses the stored text, or def when the key is missing or its value is empty, and returns the
  // root element. With nothing stored, def itself must therefore be a document.
  XMLNode ReadXML(std::string_view category, std::string_view section, std::string_view key,
                  std::string_view def) override;
  // Discards the storage; a later ReadXML of the same key does not see it.
  void WriteXMLStorage(std::string_view, std::string_view, std::string_view,
                       const Ref<IXMLStorage>&) override {}
  // Gives "key=value" lines sorted by key; an unknown section gives an empty list, not null.
  Ref<IStrings> ReadSectionValues(std::string_view category, std::string_view section) override;
  // Discards the lines. To fill a section for ReadSectionValues, write its keys one by one with
  // WriteString.
  void WriteSectionValues(std::string_view, std::string_view, const Ref<IStrings>&) override {}
  Ref<IStrings> ReadSectionValuesEx(std::string_view category, Sections sections) override;
  // Names each section once, in sorted order and not in the order of writing.
  Ref<IStrings> GetSections(std::string_view category) override;
  void EraseSection(std::string_view category, std::string_view section) override;
  void EraseCategory(std::string_view category) override;
  void DeleteKey(std::string_view category, std::string_view section, std::string_view key) override;
  // There is no file behind the map, so there is nothing to write and nothing that can fail.
  bool Flush() override { return true; }

 private:
  using Key = std::tuple<std::string, std::string, std::string>;
  // Taken by the methods that touch values_ directly. The typed and Ex reads leave it to
  // ReadString, one lock per section, so another thread's write may fall between two sections.
  std::mutex mutex_;
  // Keyed by category, section and key, in that order. GetSections relies on this sorting to find
  // repeated names side by side.
  std::map<Key, std::string> values_;
};

/// A small application instance for the tests: a real dispatcher, a capturing logger and an
/// in-memory configuration. Every other service is null until a test plugs one in with its
/// setter. ExecuteAsync runs the work at once in the calling thread. Call Shutdown() (or let the
/// destructor do it) to stop the dispatcher's threads before the last reference goes.
class TestInstance : public TInterfacedObject, public virtual IInstanceData {
 public:
  TestInstance();
  ~TestInstance() override;

  // A fixed name, the same for every test.
  std::string GetProductName() override { return "Kestrova"; }
  void GetProductVersion(std::int32_t& major, std::int32_t& minor, std::int32_t& release, std::int32_t& build,
                         std::string& betaName) override;
  std::string GetRootFolder() override { return rootFolder_; }
  Ref<IConfiguration> GetConfig() override {
    // The override wins when there is one. Config() still returns the in-memory configuration, so
    // values written there after SetConfig are not seen by code that calls GetConfig.
    return configOverride_ ? configOverride_ : Ref<IConfiguration>(config_);
  }
  Ref<IFactory> GetFactory() override { return factory_; }
  std::string GetKMDFolder() override { return kmdFolder_; }
  TGlobalOptions GetOptions() override { return options_; }
  // Null for every item asked for, and no setter changes that.
  Ref<IPlaylistItem> GetRepositoryItem(TRepositoryItem) override { return nullptr; }
  // Hands out the instance's own list, so what a test adds to it is there for the next caller too.
  Ref<IStrings> GetSupportedFileExtensions() override { return supportedExtensions_; }
  Ref<ISerialPortManager> GetSerialPortManager() override { return serialPorts_; }
  Ref<IClientList> GetClients() override { return clients_; }
  Ref<IModuleList> GetModules() override { return modules_; }
  Ref<IRemoteController> GetRemoteController() override { return remoteController_; }
  Ref<IDatabaseList> GetDatabases() override { return databases_; }
  Ref<IFileManager> GetFileManager() override { return fileManager_; }
  Ref<IStrings> GetRegions() override { return regions_; }
  TKestrovaFeatures GetFeatures() override { return features_; }
  Ref<IPlaylist> GetRecycleBin() override { return recycleBin_; }
  Ref<IStrings> GetRuntimeData() override { return runtimeData_; }
  TDateTime GetTimeCorrection() override { return timeCorrection_; }
  void SetTimeCorrection(TDateTime value) override { timeCorrection_ = value; }
  // The current time plus the correction set with SetTimeCorrection, which lets a test shift the
  // clock without waiting.
  TDateTime FakeNow() override;
  Ref<IEngine> GetEngine() override { return engine_; }
  Ref<IEngineInfo> GetEngineInfo() override { return engineInfo_; }
  Ref<IStrings> GetCommandList() override { return commandList_; }
  Ref<IAudioDeviceList> GetAudioDevices() override { return audioDevices_; }
  Ref<IAudioDeviceConfig> GetDeviceConfig() override { return deviceConfig_; }
  // Entries reach Logger() only while no override is set.
  Ref<ILogger> GetLogger() override { return loggerOverride_ ? loggerOverride_ : Ref<ILogger>(logger_); }
  Ref<IMessageDispatcher> GetMessageDispatcher() override {
    // The unique_ptr owns the dispatcher, so a Ref obtained here must not be used after the
    // instance is gone.
    return Ref<IMessageDispatcher>(dispatcher_.get());
  }
  bool GetOnAir() override { return onAir_; }
  void SetOnAir(bool value) override { onAir_ = value; }
  // The module is not kept: GetModules returns only the list given to SetModules.
  void AddModule(const Ref<IModule>&) override {}
  // The constructor has already built the dispatcher, the logger and the configuration, so a test
  // can use them without calling this.
  void Initialize() override {}
  void Finalize() override {}
  void Startup(TRunMode) override {}
  void Shutdown() override {}
  bool GetPlayoutMode() override { return playoutMode_; }
  void SetPlayoutMode(bool value) override { playoutMode_ = value; }
  // Returns only after Run has finished, and an exception from Run passes to the caller. Code that
  // calls this while holding a non-recursive lock deadlocks if Run takes the same lock.
  void ExecuteAsync(const Ref<IRunnable>& code) override { code->Run(); }

  TMessageDispatcher& Dispatcher() { return *dispatcher_; }
  // Always the capturing logger, even while SetLogger has put another one in its place.
  CapturingLogger& Logger() { return *logger_; }
  MemoryConfiguration& Config() { return *config_; }
  // Stored exactly as given. The initial value ends in a slash and none is added here, so include
  // one if the code under test appends names directly.
  void SetRootFolder(std::string folder) { rootFolder_ = std::move(folder); }
  void SetKMDFolder(std::string folder) { kmdFolder_ = std::move(folder); }
  void SetOptions(TGlobalOptions options) { options_ = options; }
  void SetFeatures(TKestrovaFeatures features) { features_ = features; }
  /// The factory is not reference counted: the test keeps it alive while the instance uses it.
  void SetFactory(IFactory* factory) { factory_ = Ref<IFactory>(factory); }
  // Passing null brings the capturing logger back.
  void SetLogger(Ref<ILogger> logger) { loggerOverride_ = std::move(logger); }
  /// A configuration in place of the in-memory one (an INI configuration on a test folder).
  void SetConfig(Ref<IConfiguration> config) { configOverride_ = std::move(config); }
  // This setter and those below replace the previous service, and null takes it away again. Code
  // that fetched the old one earlier keeps its own reference.
  void SetSerialPortManager(Ref<ISerialPortManager> value) { serialPorts_ = std::move(value); }
  void SetClients(Ref<IClientList> value) { clients_ = std::move(value); }
  void SetModules(Ref<IModuleList> value) { modules_ = std::move(value); }
  void SetRemoteController(Ref<IRemoteController> value) { remoteController_ = std::move(value); }
  void SetDatabases(Ref<IDatabaseList> value) { databases_ = std::move(value); }
  void SetFileManager(Ref<IFileManager> value) { fileManager_ = std::move(value); }
  void SetRecycleBin(Ref<IPlaylist> value) { recycleBin_ = std::move(value); }
  void SetEngine(Ref<IEngine> value) { engine_ = std::move(value); }
  void SetEngineInfo(Ref<IEngineInfo> value) { engineInfo_ = std::move(value); }
  void SetAudioDevices(Ref<IAudioDeviceList> value) { audioDevices_ = std::move(value); }
  void SetDeviceConfig(Ref<IAudioDeviceConfig> value) { deviceConfig_ = std::move(value); }

 private:
  // Declared first and therefore destroyed last, after the services below have been let go.
  std::unique_ptr<TMessageDispatcher> dispatcher_;
  Ref<CapturingLogger> logger_;
  // Null means that logger_ answers; configOverride_ works the same way for config_.
  Ref<ILogger> loggerOverride_;
  Ref<MemoryConfiguration> config_;
  Ref<IConfiguration> configOverride_;
  std::string rootFolder_ = "/tmp/";
  std::string kmdFolder_;
  TGlobalOptions options_;
  TKestrovaFeatures features_;
  TDateTime timeCorrection_{0.0};
  bool onAir_ = false;
  bool playoutMode_ = false;
  Ref<IFactory> factory_;
  Ref<IStrings> supportedExtensions_;
  Ref<IStrings> regions_;
  Ref<IStrings> runtimeData_;
  Ref<IStrings> commandList_;
  // From here down everything starts as null, so code under test that needs one of these services
  // must have it set first.
  Ref<ISerialPortManager> serialPorts_;
  Ref<IClientList> clients_;
  Ref<IModuleList> modules_;
  Ref<IRemoteController> remoteController_;
  Ref<IDatabaseList> databases_;
  Ref<IFileManager> fileManager_;
  Ref<IPlaylist> recycleBin_;
  Ref<IEngine> engine_;
  Ref<IEngineInfo> engineInfo_;
  Ref<IAudioDeviceList> audioDevices_;
  Ref<IAudioDeviceConfig> deviceConfig_;
};

/// Makes a test instance; `Ref` keeps it for the test's scope.
Ref<TestInstance> MakeTestInstance();

}  // namespace kes::test
