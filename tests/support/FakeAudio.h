#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/interfaces/IAudio.h"
#include "core/interfaces/ICueData.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/model/UpdateObject.h"
#include "tests/support/FakePlaylistItem.h"

namespace kes::test {

/// The optional interfaces a fake source answers besides IAudioSource.
enum class FakeCapability : std::uint8_t { fcAmplifyable, fcVolumeEnvelope, fcPitchable, fcCueMode };
using enum FakeCapability;
using FakeCapabilities = EnumSet<FakeCapability>;

/// A duration that the clock never reaches: the source ends only by a hook or a lost connection.
inline constexpr TTimeValue kEndless = -1;

/// Change flags of a fake source's "CHANGE" message.
inline constexpr std::uint32_t cdFakeSourceState = 0x1;     // playing, fading, position set
inline constexpr std::uint32_t cdFakeSourceSettings = 0x2;  // volume, options, gain, tempo, pitch
inline constexpr std::uint32_t cdFakeSourceCueData = 0x4;

/// What the fake source built for one file name or URL is like.
struct FakeSourceScript {
  TTimeValue duration = 180 * kTimeValuePerSecond;
  /// False: the source is only an IAudioSource (and answers none of the capabilities).
  bool cueable = true;
  FakeCapabilities capabilities;
  /// Not empty: building the source raises Exception with this text.
  std::string failure;
  /// A lost connection longer than this many ms ends the source with "AUDIOSOURCE_EOF"; 0 never.
  std::int64_t connectionTimeoutMs = 0;
};

/// One point of the cue data handed to SetCueData, as it was at that call.
struct FakeCuePoint {
  std::string classID;
  TTimeValue position = 0;
  /// The TCuePositionType ordinal of a marker or alternative marker; -1 for other points.
  int type = -1;
  /// What passing it announces: a cue marker (IMarkerCueDataitem) its type, an EOF warning
  /// (IEOFWarningCueDataItem) the warning; every other point nothing.
  bool marker = false;
  bool eofWarning = false;
  bool operator==(const FakeCuePoint&) const = default;
};

/// One call on a fake source, or one side effect it caused (StartLog, StopLog, StartActions,
/// StopActions), in the order they happened.
struct FakeSourceCall {
  std::string name;
  /// The argument as text; empty when there is none.
  std::string argument;
  /// SetCueData only: the list handed over.
  std::vector<FakeCuePoint> cueData;
  /// "Name" or "Name(argument)".
  std::string Text() const { return argument.empty() ? name : name + "(" + argument + ")"; }
};

class FakeSource;

/// The live fake sources of one device or factory, in build order, without keeping them alive.
/// Any thread; its lock is a leaf except that a source leaving waits for it.
class FakeSourceRegistry {
 public:
  void Add(FakeSource* source);
  void Remove(FakeSource* source, TObjectID id);
  std::int32_t LiveCount() const;
  /// Strong references to the sources still alive.
  std::vector<Ref<FakeSource>> Sources() const;
  std::vector<TObjectID> ReleasedIDs() const;

 private:
  mutable std::mutex mutex_;
  std::vector<FakeSource*> live_;
  std::vector<TObjectID> released_;
};

/// An audio source without sound that keeps the source contract, for tests; a slave source drives
/// its slaves. Any thread: all state under its own lock; capabilities it was not scripted with are
/// hidden from QueryInterface. Holds its item, slaves and inner sources.
class FakeSource : public TUpdateObject,
                   public virtual ICueableAudioSource,
                   public virtual IAmplifyable,
                   public virtual IVolumeEnvelope,
                   public virtual IPitchableAudioSource,
                   public virtual ICueMode {
  KES_CLASS(FakeSource, TUpdateObject)
 public:
  FakeSource(Ref<IInstanceData> instance, Ref<IPlaylistItem> item, FakeSourceScript script, std::string kind,
             std::shared_ptr<FakeSourceRegistry> registry = nullptr);

  void* QueryInterface(const Guid& iid) noexcept override;
  void BeforeDestruction() noexcept override;

  /// Messages queued in an update leave at its outermost EndUpdate, after "CHANGE".
  Ref<IPlaylistItem> GetItem() override { return item_; }
  TAudioSourceOptions GetOptions() override { return GetValue(options_); }
  void SetOptions(TAudioSourceOptions value) override;
  float GetVolume() override { return GetValue(volume_); }
  void SetVolume(float value) override;
  bool GetIsPlaying() override { return GetValue(playing_); }
  void Start() override;
  void Pause() override;
  void Stop() override;
  void FadeOut(TTimeValue duration) override;
  /// Fake sources stay on the device that built them.
  bool CanChangeDevice(const Ref<IAudioDevice>&) override { return false; }
  void ChangeDevice(const Ref<IAudioDevice>&) override { throw Exception("ChangeDevice: not supported"); }

  TTimeValue GetDuration() override { return script_.duration; }
  TTimeValue GetPosition() override { return GetValue(position_); }
  /// Sets position and reported-up-to, so a point exactly there is not passed.
  void SetPosition(TTimeValue value) override;
  /// Keeps a snapshot of the list; an equal list sends no "CHANGE".
  void SetCueData(const Ref<ICueData>& value) override;

  float GetAmplification() override { return GetValue(amplification_); }
  void SetAmplification(float value) override;
  void SetVolumeEnvelope(const Ref<IEnvelope>& value) override;
  void SetPitch(float value) override;
  void SetTempo(float value) override;
  void CueModeOff() override;

  /// Evaluates the clock as the audio layer's 5 ms timing thread does: only while playing, the
  /// position follows TickCount64; cue points with reported-up-to < p <= position go out in list
  /// order (none while reported-up-to is still -1: the first tick after construction only arms
  /// it); then a fade end (position >= fade start + duration) is tested before the audio end
  /// (position >= duration), and only one end message is sent. Call it right after Start and
  /// after every clock step; Pause, Stop, FadeOut and GetPosition use the last tick's position.
  void Tick();
  /// The audio ended: stops when playing, then "AUDIOSOURCE_EOF" (also when not playing).
  void EmitEOF();
  /// Sends "AUDIOSOURCE_CUEDATA_MARKER" for `type` as if a marker had been passed.
  void EmitMarker(TCuePositionType type);
  /// The connection is lost from now for `ms` milliseconds.
  void LoseConnection(std::int64_t ms);

  std::vector<FakeSourceCall> Journal();
  /// How many journal entries are named `name`.
  std::size_t CallCount(const std::string& name);
  /// Text() of every journal entry.
  std::vector<std::string> CallTexts();
  void ClearJournal();
  const std::string& Kind() const noexcept { return kind_; }
  const FakeSourceScript& Script() const noexcept { return script_; }
  bool IsFading() { return GetValue(fadeEnd_) >= 0; }
  TTimeValue ReportedUpTo() { return GetValue(reportedUpTo_); }
  float Tempo() { return GetValue(tempo_); }
  float Pitch() { return GetValue(pitch_); }
  bool CueModeOn() { return GetValue(cueMode_); }
  std::string PlayID() { return GetValue(playId_); }
  std::vector<FakeCuePoint> CueData() { return GetValue(cuePoints_); }

  /// Sources that every control call is passed on to (set by the factory before handing out).
  void SetSlaves(std::vector<Ref<IAudioSource>> slaves);
  std::vector<Ref<IAudioSource>> Slaves() { return GetValue(slaves_); }
  /// Sources a container holds without driving them.
  void SetInnerSources(std::vector<Ref<IAudioSource>> sources);
  std::vector<Ref<IAudioSource>> InnerSources() { return GetValue(inner_); }

  /// A strong reference unless the source is already going (for the registry).
  bool TryRetain() noexcept { return TryAddRef(); }

 protected:
  /// The change message, then the messages queued during the update, in order.
  void NotifyChange() override;

 private:
  void Record(std::string name, std::string argument = {}, std::vector<FakeCuePoint> cueData = {});
  void Queue(std::string messageType, TVariantArray data = {});
  /// Playing to not playing: the end of a fade, of the audio, a stop or a pause.
  void StopBookkeeping();
  void End(const char* messageType);
  void StartLog();
  void RunActions(bool start);

  Ref<IPlaylistItem> item_;
  const FakeSourceScript script_;
  const std::string kind_;
  std::shared_ptr<FakeSourceRegistry> registry_;

  TAudioSourceOptions options_;
  float volume_ = 0.0f;
  float amplification_ = 0.0f;
  float tempo_ = 0.0f;
  float pitch_ = 0.0f;
  bool cueMode_ = true;
  Ref<IEnvelope> envelope_;
  bool playing_ = false;
  TTimeValue position_ = 0;
  TTimeValue reportedUpTo_ = -1;
  TTimeValue fadeEnd_ = -1;
  std::int64_t startClock_ = 0;  // tick (ms) at which position 0 would have been
  std::int64_t playStart_ = 0;   // tick (ms) of the last start, for the played duration
  std::int64_t lostSince_ = -1;  // tick (ms); -1 while connected
  std::int64_t lostUntil_ = 0;
  std::string playId_;
  std::vector<FakeCuePoint> cuePoints_;
  std::vector<Ref<IAudioSource>> slaves_;
  std::vector<Ref<IAudioSource>> inner_;
  std::vector<Ref<IBaseMessage>> pending_;
  std::vector<FakeSourceCall> journal_;
};
KES_DEFINE_CLASS(FakeSource)

/// The FakeSource behind `source`; null when it is another kind of object.
inline Ref<FakeSource> AsFakeSource(const Ref<IAudioSource>& source) {
  return Ref<FakeSource>(dynamic_cast<FakeSource*>(source.get()));
}

/// One source request to a fake device or factory.
struct FakeBuildCall {
  std::string kind;  // "File", "NetworkFile", "Stream", "URL", "Silence", "Container", "Slave"
  TObjectID item = 0;
  std::string argument;
  std::thread::id thread;
};

/// An output device for tests: FakeSources from a script table by file name or URL (stream
/// sources by the item's file name, else its title), a journal of build calls, the live sources.
/// Any thread. The instance is not owned: the test keeps it alive while the device builds.
class FakeAudioDevice : public TInterfacedObject, public virtual IAudioDevice {
 public:
  explicit FakeAudioDevice(IInstanceData* instance, std::string id = "FakeDevice");

  std::string GetID() override;
  std::string GetDisplayName() override { return "Fake device " + GetID(); }
  void SetID(std::string id);
  Ref<IAudioSource> BuildFileSource(const Ref<IPlaylistItem>& item, const std::string& fileName) override;
  Ref<IAudioSource> BuildNetworkFileSource(const Ref<IPlaylistItem>& item, const std::string& url) override;
  Ref<IAudioSource> BuildStreamSource(const Ref<IPlaylistItem>& item,
                                      const Ref<IKestrovaStream>& stream) override;
  Ref<IAudioSource> BuildURLSource(const Ref<IPlaylistItem>& item, const std::string& url) override;

  void SetScript(const std::string& name, FakeSourceScript script);
  /// The script for names without one of their own; nullopt makes them fail.
  void SetDefaultScript(std::optional<FakeSourceScript> script);
  std::vector<FakeBuildCall> Builds() const;
  std::int32_t LiveSources() const { return registry_->LiveCount(); }
  std::vector<Ref<FakeSource>> Sources() const { return registry_->Sources(); }
  std::vector<TObjectID> ReleasedSources() const { return registry_->ReleasedIDs(); }
  /// Tick() of every live source, in build order.
  void TickSources();

 private:
  Ref<IAudioSource> Build(const char* kind, const Ref<IPlaylistItem>& item, const std::string& name,
                          const std::string& argument);

  IInstanceData* instance_;
  std::shared_ptr<FakeSourceRegistry> registry_ = std::make_shared<FakeSourceRegistry>();
  mutable std::mutex mutex_;
  std::string id_;
  std::map<std::string, FakeSourceScript> scripts_;
  std::optional<FakeSourceScript> defaultScript_;
  std::vector<FakeBuildCall> builds_;
};

/// Silence, slave and container sources made of FakeSources, for tests. Any thread; the
/// instance is not owned (the test keeps it alive).
class FakeAudioSourceFactory : public TInterfacedObject, public virtual IAudioSourceFactory {
 public:
  explicit FakeAudioSourceFactory(IInstanceData* instance);

  /// A cueable source of `duration`.
  Ref<ICueableAudioSource> Silence(TTimeValue duration, const Ref<IPlaylistItem>& item) override;
  /// A source of the container item's duration holding the sources of the inner cueable items,
  /// built in order on `device` and not chained. "Container is empty" without a cueable item;
  /// "Error creating container source: %s (item %d)" (index among the cueable items).
  Ref<IAudioSource> Container(TTimeValue innerFade, const Ref<IPlaylist>& playlist,
                              const Ref<IAudioDevice>& device, const Ref<IAudioDeviceList>& regionDevices,
                              const Ref<IPlaylistItem>& item) override;
  /// Times the whole by its own clock and forwards start, pause, stop, fade, position, volume and
  /// options to `sources`; its end stops them.
  Ref<IAudioSource> Slave(const std::vector<Ref<IAudioSource>>& sources, TTimeValue duration,
                          const Ref<IPlaylistItem>& item) override;
  Ref<IAudioSource> SlaveSingle(const Ref<IAudioSource>& source, TTimeValue duration,
                                const Ref<IPlaylistItem>& item) override;

  std::vector<FakeBuildCall> Builds() const;
  std::int32_t LiveSources() const { return registry_->LiveCount(); }
  std::vector<Ref<FakeSource>> Sources() const { return registry_->Sources(); }
  void TickSources();

 private:
  Ref<FakeSource> NewSource(const char* kind, const Ref<IPlaylistItem>& item, TTimeValue duration,
                            const std::string& argument);

  IInstanceData* instance_;
  std::shared_ptr<FakeSourceRegistry> registry_ = std::make_shared<FakeSourceRegistry>();
  mutable std::mutex mutex_;
  std::vector<FakeBuildCall> builds_;
};

/// A factory class that hands out one given object on every creation, so a test inspects the
/// very object the code under test asked the factory for. Any thread; holds the object.
class FakeObjectClass : public TInterfacedObject, public virtual IFactoryClass {
 public:
  FakeObjectClass(std::string classID, Ref<IInterface> object)
      : classID_(std::move(classID)), object_(std::move(object)) {}
  std::string GetClassID() override { return classID_; }
  std::string GetClassDescription() override { return classID_; }
  std::string GetClassCategory() override { return {}; }
  void InitializeClass(const Ref<IInstanceData>&) override {}
  Ref<IInterface> CreateInstance(const Ref<IInstanceData>&) override { return object_; }
  Ref<IInterface> CreateInstanceWithParameters(const Ref<IInstanceData>&, const TVariantArray&) override {
    return object_;
  }

 private:
  std::string classID_;
  Ref<IInterface> object_;
};

/// A file type handler whose GetTagData answers from a table (empty for unknown tags); the
/// rest is TFakeFileTypeHandler. Used from the test's thread only.
class FakeTaggedFileTypeHandler : public TFakeFileTypeHandler {
 public:
  FakeTaggedFileTypeHandler(TFileTypeHandlerCapabilities capabilities,
                            std::map<std::string, std::string> tags)
      : TFakeFileTypeHandler(capabilities), tags_(std::move(tags)) {}
  std::string GetTagData(const std::string& tag) override;

 private:
  std::map<std::string, std::string> tags_;
};

/// A file type handler class with a configurable score; every handler it creates has the
/// configured capabilities, duration, tags and failure and is kept for inspection. Any thread.
class FakeFileTypeHandlerClass : public TInterfacedObject, public virtual IFileTypeHandlerClass {
 public:
  explicit FakeFileTypeHandlerClass(std::string classID = "FakeFileTypeHandler", std::int32_t score = 1,
                                    TFileTypeHandlerCapabilities capabilities = {});

  std::string GetClassID() override { return classID_; }
  std::string GetClassDescription() override { return classID_; }
  std::string GetClassCategory() override { return {}; }
  void InitializeClass(const Ref<IInstanceData>&) override {}
  Ref<IInterface> CreateInstance(const Ref<IInstanceData>& instance) override;
  Ref<IInterface> CreateInstanceWithParameters(const Ref<IInstanceData>& instance,
                                               const TVariantArray&) override {
    return CreateInstance(instance);
  }
  /// The score; the item's file name is recorded.
  std::int32_t SupportsItem(const Ref<IFilePlaylistItem>& item) override;

  void SetScore(std::int32_t score);
  void SetCapabilities(TFileTypeHandlerCapabilities capabilities);
  void SetDuration(TTimeValue duration);
  void SetTag(const std::string& tag, const std::string& value);
  void SetFailIn(const std::string& operation);
  void SetTagsHoldItem(bool value);
  std::vector<std::string> ScoredFiles() const;
  std::vector<Ref<FakeTaggedFileTypeHandler>> Handlers() const;

 private:
  std::string classID_;
  mutable std::mutex mutex_;
  std::int32_t score_;
  TFileTypeHandlerCapabilities capabilities_;
  TTimeValue duration_ = 0;
  std::map<std::string, std::string> tags_;
  std::string failIn_;
  bool tagsHoldItem_ = false;
  std::vector<std::string> scored_;
  std::vector<Ref<FakeTaggedFileTypeHandler>> handlers_;
};

/// An auto-cue engine that records every request and sets the configured position of each
/// requested type that has one. Any thread.
class FakeAutoCueEngine : public TInterfacedObject, public virtual IAutoCueEngine {
 public:
  struct Call {
    TObjectID item;
    TCuePositionTypes types;
  };
  void PerformAutoCue(const Ref<IFilePlaylistItem>& item) override {
    PerformAutoCueSelective(item, {ptCueIn, ptFadeOut, ptCueOut});
  }
  void PerformAutoCueSelective(const Ref<IFilePlaylistItem>& item, TCuePositionTypes types) override;
  void SetPosition(TCuePositionType type, TTimeValue position);
  std::vector<Call> Calls() const;

 private:
  mutable std::mutex mutex_;
  std::map<TCuePositionType, TTimeValue> positions_;
  std::vector<Call> calls_;
};

/// Registers the one factory object under IAudioSourceFactory::IID.
void RegisterFakeAudioSourceFactory(IFactory& factory, const Ref<FakeAudioSourceFactory>& object,
                                    std::int32_t priority = 0);
/// Registers the class under IFileTypeHandler::IID.
void RegisterFakeFileTypeHandlerClass(IFactory& factory, const Ref<FakeFileTypeHandlerClass>& cls,
                                      std::int32_t priority = 0);
/// Registers the one engine under IAutoCueEngine::IID.
void RegisterFakeAutoCueEngine(IFactory& factory, const Ref<FakeAutoCueEngine>& engine,
                               std::int32_t priority = 0);

/// A mixdown engine for tests: records what it was prepared with and builds its sources on the
/// fake device named by `device` (set by the test before the factory creates one). Created
/// through the factory (IMixdownEngine::IID); the statics are the test's view of it. GUI thread,
/// as the real engine.
class FakeMixdownEngine : public TInstanceObject, public virtual IAudioDevice, public virtual IMixdownEngine {
  KES_CLASS(FakeMixdownEngine, TInstanceObject)
 public:
  explicit FakeMixdownEngine(Ref<IInstanceData> instance) : TInstanceObject(std::move(instance)) { ++alive; }
  ~FakeMixdownEngine() override { --alive; }

  static inline FakeAudioDevice* device = nullptr;
  static inline std::vector<std::pair<std::string, std::string>> prepared;  ///< file name, encoder
  static inline int alive = 0;

  void PrepareMixdown(const std::string& fileName, const std::string& encoder) override {
    prepared.emplace_back(fileName, encoder);
  }
  void CompleteMixdown() override { ++completed; }
  std::string GetLastError() override { return lastError; }
  static inline int completed = 0;
  /// What GetLastError answers (a failed encoder).
  static inline std::string lastError;
  std::string GetID() override { return "FakeMixdown"; }
  std::string GetDisplayName() override { return "Fake mixdown engine"; }
  Ref<IAudioSource> BuildFileSource(const Ref<IPlaylistItem>& item, const std::string& fileName) override {
    return device->BuildFileSource(item, fileName);
  }
  Ref<IAudioSource> BuildNetworkFileSource(const Ref<IPlaylistItem>& item, const std::string& url) override {
    return device->BuildNetworkFileSource(item, url);
  }
  Ref<IAudioSource> BuildStreamSource(const Ref<IPlaylistItem>& item,
                                      const Ref<IKestrovaStream>& stream) override {
    return device->BuildStreamSource(item, stream);
  }
  Ref<IAudioSource> BuildURLSource(const Ref<IPlaylistItem>&, const std::string&) override {
    throw Exception("Streams cannot be mixed down.");
  }
};
KES_DEFINE_CLASS(FakeMixdownEngine)

}  // namespace kes::test
