#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/database/BaseDatabase.h"
#include "core/database/DatabaseList.h"
#include "core/file/Streams.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IFileManager.h"
#include "playout/actions/ActionList.h"
#include "playout/items/FilePlaylistItem.h"
#include "playout/model/CueDataItem.h"
#include "tests/playout/item/ItemTestSupport.h"
#include "tests/support/FakePlaylistItem.h"

namespace kes::test {

/// A source without a timeline (not cueable) that does nothing. Any thread.
class TFlatSource : public TUpdateObject, public virtual IAudioSource {
  KES_CLASS(TFlatSource, TUpdateObject)
 public:
  using TUpdateObject::TUpdateObject;
  Ref<IPlaylistItem> GetItem() override { return nullptr; }
  TAudioSourceOptions GetOptions() override { return {}; }
  void SetOptions(TAudioSourceOptions) override {}
  float GetVolume() override { return 0.0f; }
  void SetVolume(float) override {}
  bool GetIsPlaying() override { return false; }
  void Start() override {}
  void Pause() override {}
  void Stop() override {}
  void FadeOut(TTimeValue) override {}
  bool CanChangeDevice(const Ref<IAudioDevice>&) override { return false; }
  void ChangeDevice(const Ref<IAudioDevice>&) override {}
};
KES_DEFINE_CLASS(TFlatSource)

/// A cueable source of a fixed duration that does nothing else. Any thread.
class TStillSource final : public TFlatSource, public virtual ICueableAudioSource {
  KES_CLASS(TStillSource, TFlatSource)
 public:
  TStillSource(Ref<IInstanceData> instance, Ref<IPlaylistItem> item, TTimeValue duration)
      : TFlatSource(std::move(instance)), item_(std::move(item)), duration_(duration) {}
  Ref<IPlaylistItem> GetItem() override { return item_; }
  TTimeValue GetDuration() override { return duration_; }
  TTimeValue GetPosition() override { return 0; }
  void SetPosition(TTimeValue) override {}
  void SetCueData(const Ref<ICueData>&) override {}

 private:
  Ref<IPlaylistItem> item_;
  TTimeValue duration_;
};
KES_DEFINE_CLASS(TStillSource)

/// An output device that records every build call ("File <name>", "Network <url>", "Stream")
/// and answers a TStillSource of `duration`, a TFlatSource when `flat` is set, or raises
/// `failure` when it is not empty. Any thread.
class TRecordingDevice final : public TInterfacedObject, public virtual IAudioDevice {
 public:
  explicit TRecordingDevice(Ref<IInstanceData> instance) : instance_(std::move(instance)) {}

  std::string GetID() override { return "Recording"; }
  std::string GetDisplayName() override { return "Recording device"; }
  Ref<IAudioSource> BuildFileSource(const Ref<IPlaylistItem>& item, const std::string& fileName) override {
    return Answer("File " + fileName, item);
  }
  Ref<IAudioSource> BuildNetworkFileSource(const Ref<IPlaylistItem>& item, const std::string& url) override {
    return Answer("Network " + url, item);
  }
  Ref<IAudioSource> BuildStreamSource(const Ref<IPlaylistItem>& item,
                                      const Ref<IKestrovaStream>& stream) override {
    {
      std::lock_guard lock(mutex_);
      streams_.push_back(stream);
    }
    return Answer("Stream", item);
  }
  Ref<IAudioSource> BuildURLSource(const Ref<IPlaylistItem>& item, const std::string& url) override {
    return Answer("URL " + url, item);
  }

  std::vector<std::string> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<Ref<IKestrovaStream>> Streams() {
    std::lock_guard lock(mutex_);
    return streams_;
  }

  TTimeValue duration = 0;
  bool flat = false;
  std::string failure;

 private:
  Ref<IAudioSource> Answer(const std::string& call, const Ref<IPlaylistItem>& item) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(call);
    }
    if (!failure.empty()) throw Exception(failure);
    if (flat) return Make<TFlatSource>(instance_);
    return Make<TStillSource>(instance_, item, duration);
  }

  Ref<IInstanceData> instance_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<Ref<IKestrovaStream>> streams_;
};

/// A device assignment that answers one device for every request and records the arguments
/// ("<player type>,<parent>,<index>,<region>,<pfl>"); without a device BuildDevice raises as
/// the real one does. Any thread.
class TOneDeviceConfig final : public TInterfacedObject, public virtual IAudioDeviceConfig {
 public:
  explicit TOneDeviceConfig(Ref<IAudioDevice> device) : device_(std::move(device)) {}
  Ref<IAudioDevice> GetDevice(TPlayerType, std::int32_t, std::int32_t, std::int32_t, bool) override {
    return device_;
  }
  void SetDevice(TPlayerType, std::int32_t, std::int32_t, std::int32_t, bool,
                 const Ref<IAudioDevice>&) override {}
  Ref<IAudioDevice> BuildDevice(TPlayerType playerType, std::int32_t parentIndex, std::int32_t index,
                                std::int32_t region, bool pfl) override {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(std::to_string(static_cast<int>(playerType)) + "," + std::to_string(parentIndex) +
                          "," + std::to_string(index) + "," + std::to_string(region) + "," +
                          (pfl ? "pfl" : "main"));
    }
    if (!device_) throw Exception("No audio devices found.");
    return device_;
  }
  Ref<IAudioDeviceList> BuildRegionDevices(TPlayerType, std::int32_t, std::int32_t, bool) override {
    return nullptr;
  }
  void LoadConfig() override {}
  void SaveConfig() override {}

  std::vector<std::string> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  Ref<IAudioDevice> device_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

/// A file manager that can be switched on and off and hands out memory streams, recording the
/// names it was asked for. Any thread.
class TRecordingFileManager final : public TInterfacedObject, public virtual IFileManager {
 public:
  explicit TRecordingFileManager(bool enabled) : enabled_(enabled) {}
  TFileManagementOptions GetOptions() override { return {}; }
  bool IsEnabled() override { return enabled_; }
  Ref<IKestrovaStream> CreateFileStream(const std::string& fileName) override {
    std::lock_guard lock(mutex_);
    names_.push_back(fileName);
    return Make<TKestrovaStreamAdapter>(std::make_unique<TMemoryReadStream>(kBytes, 4));
  }
  std::vector<std::string> Names() {
    std::lock_guard lock(mutex_);
    return names_;
  }

 private:
  static constexpr char kBytes[] = "RIFF";
  bool enabled_;
  std::mutex mutex_;
  std::vector<std::string> names_;
};

/// A database whose server also serves files: unique id, address and credentials come from
/// its settings ("UniqueID", "Address", "User", "Password"). Any thread.
class TFileServerDatabase final : public TBaseDatabase, public virtual IDBFileServer {
  KES_CLASS(TFileServerDatabase, TBaseDatabase)
 public:
  using TBaseDatabase::TBaseDatabase;
  std::string GetUniqueID() override { return GetStringValue(uniqueID_); }
  std::string GetFileServerAddress() override { return GetStringValue(address_); }
  void GetFileServerCredentials(std::string& user, std::string& password) override {
    ReadGuard<TFileServerDatabase> read(*this);
    user = user_;
    password = password_;
  }

 protected:
  void DoConnect() override {}
  void DoDisconnect() override {}
  void DoLoadConfig(const std::string& category, const std::string& section) override {
    TBaseDatabase::DoLoadConfig(category, section);
    Ref<IConfiguration> config = Instance()->GetConfig();
    uniqueID_ = config->ReadString(category, section, "UniqueID", "");
    address_ = config->ReadString(category, section, "Address", "");
    user_ = config->ReadString(category, section, "User", "");
    password_ = config->ReadString(category, section, "Password", "");
  }

 private:
  std::string uniqueID_;
  std::string address_;
  std::string user_;
  std::string password_;
};
KES_DEFINE_CLASS(TFileServerDatabase)

/// A file type handler class with a fixed score and class ID; its handlers are
/// TFakeFileTypeHandler with the given capabilities. Counts the handlers it made. Any thread.
class TScoredHandlerClass final : public TInterfacedObject, public virtual IFileTypeHandlerClass {
 public:
  TScoredHandlerClass(std::string id, std::int32_t score, TFileTypeHandlerCapabilities capabilities = {})
      : id_(std::move(id)), score_(score), capabilities_(capabilities) {}
  std::string GetClassID() override { return id_; }
  std::string GetClassDescription() override { return id_; }
  std::string GetClassCategory() override { return {}; }
  void InitializeClass(const Ref<IInstanceData>&) override {}
  Ref<IInterface> CreateInstance(const Ref<IInstanceData>&) override {
    made.fetch_add(1);
    Ref<TFakeFileTypeHandler> handler = Make<TFakeFileTypeHandler>(capabilities_);
    return Ref<IInterface>(static_cast<IFileTypeHandler*>(handler.get()));
  }
  Ref<IInterface> CreateInstanceWithParameters(const Ref<IInstanceData>& instance,
                                               const TVariantArray&) override {
    return CreateInstance(instance);
  }
  std::int32_t SupportsItem(const Ref<IFilePlaylistItem>&) override { return score_; }

  std::atomic<int> made{0};

 private:
  std::string id_;
  std::int32_t score_;
  TFileTypeHandlerCapabilities capabilities_;
};

/// An auto-cue engine class whose engines record "<file name>:<types bits>" into `runs`. Any
/// thread for the engine; the test reads `runs` after the call.
class TRecordingAutoCueClass final : public TInterfacedObject, public virtual IFactoryClass {
 public:
  std::string GetClassID() override { return "RecordingAutoCue"; }
  std::string GetClassDescription() override { return "Recording Auto Cue"; }
  std::string GetClassCategory() override { return {}; }
  void InitializeClass(const Ref<IInstanceData>&) override {}
  Ref<IInterface> CreateInstance(const Ref<IInstanceData>&) override {
    Ref<Engine> engine = Make<Engine>(this);
    return Ref<IInterface>(static_cast<IAutoCueEngine*>(engine.get()));
  }
  Ref<IInterface> CreateInstanceWithParameters(const Ref<IInstanceData>& instance,
                                               const TVariantArray&) override {
    return CreateInstance(instance);
  }

  std::vector<std::string> runs;

 private:
  /// One engine; writes into its class, which the test keeps alive. Test thread.
  class Engine final : public TInterfacedObject, public virtual IAutoCueEngine {
   public:
    explicit Engine(TRecordingAutoCueClass* owner) : owner_(owner) {}
    void PerformAutoCue(const Ref<IFilePlaylistItem>& item) override {
      PerformAutoCueSelective(item, {ptCueIn, ptFadeOut, ptCueOut});
    }
    void PerformAutoCueSelective(const Ref<IFilePlaylistItem>& item, TCuePositionTypes types) override {
      owner_->runs.push_back(item->GetFilename() + ":" + std::to_string(types.Bits()));
    }

   private:
    TRecordingAutoCueClass* owner_;
  };
};

/// A test instance whose factory knows the file item (with its own class adapter), the cue
/// data items, the action list and the file server database type.
class FileTestBase : public ItemTestBase {
 protected:
  FileTestBase() {
    factory_.RegisterClass(IPlaylistItem::IID, TFilePlaylistItem::ClassRef(), 0);
    factory_.RegisterClass(IActionList::IID, TActionList::ClassRef(), 0);
    factory_.RegisterClass(ICueDataItem::IID, TMarkerCueDataItem::ClassRef(), 0);
    factory_.RegisterClass(ICueDataItem::IID, TAlternativeMarkerCueDataItem::ClassRef(), 0);
    factory_.RegisterClass(ICueDataItem::IID, TTrackCueDataItem::ClassRef(), 0);
    factory_.RegisterClass(IDatabase::IID, TFileServerDatabase::ClassRef(), 0);
  }
  ~FileTestBase() {
    if (databases_) databases_->Clear();
    instance_->SetDatabases(nullptr);
  }

  Ref<TFilePlaylistItem> NewFile(const std::string& name = "") {
    Ref<TFilePlaylistItem> item = Make<TFilePlaylistItem>(data_);
    if (!name.empty()) item->SetFilename(name);
    return item;
  }

  /// Configures file server database `index` and loads the instance's database list again.
  void AddFileServer(int index, const std::string& uniqueID, const std::string& address,
                     const std::string& user, const std::string& password) {
    const std::string section = "Database" + std::to_string(index);
    MemoryConfiguration& config = instance_->Config();
    config.WriteString(ccDatabase, section, "Type", "TFileServerDatabase");
    config.WriteString(ccDatabase, section, "UniqueID", uniqueID);
    config.WriteString(ccDatabase, section, "Address", address);
    config.WriteString(ccDatabase, section, "User", user);
    config.WriteString(ccDatabase, section, "Password", password);
    if (!databases_) {
      databases_ = Make<TDatabaseList>(data_);
      instance_->SetDatabases(Ref<IDatabaseList>(databases_.get()));
    }
    databases_->LoadConfig(std::string(ccDatabase), "Database%d");
  }

  /// Every system-log text of the test so far.
  std::string LogText() {
    std::string text;
    for (const auto& entry : instance_->Logger().Entries())
      text += entry.text + "\n";
    return text;
  }

  Ref<TDatabaseList> databases_;
};

}  // namespace kes::test
