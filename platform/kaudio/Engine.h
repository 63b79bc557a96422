#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "AddOn.h"
#include "Backend.h"
#include "Channel.h"
#include "Decoder.h"
#include "Device.h"
#include "FileIo.h"
#include "FileStream.h"
#include "Mixer.h"
#include "Realtime.h"
#include "RecordBackend.h"
#include "RecordDevice.h"
#include "RecordStream.h"
#include "TempoStream.h"
#include "UrlStream.h"

namespace kaudio {

class Lv2World;

/// Settings of an engine, fixed at its construction.
struct EngineOptions {
  /// Output mix period of every device (the design range is 10 to 20 ms).
  double periodMs = 10.0;
  /// How often the update threads refill the read-aheads, and how many there are.
  int updatePeriodMs = 10;
  int updateThreads = 1;
  /// Called at the start of each engine thread with its full name (for a thread registry).
  std::function<void(const std::string& fullName)> onThreadStart;
  /// Called with a warning about a decoded file ("<file>: <what is wrong>"), such as damage
  /// decoded past or a header that promises more audio than there is; on the thread that
  /// opens or reads the file (never the backend callback).
  std::function<void(const std::string& text)> onWarning;
};

/// The audio layer's root: backend, devices, the id table of channels, and the engine threads
/// (update, output, sync, reaper). One per process in the program, several in tests. Control
/// calls from any thread. Every channel and device must be released before the engine.
class Engine {
 public:
  explicit Engine(std::unique_ptr<Backend> backend, EngineOptions options = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  /// 0x0204xxxx: major 2, minor 4, as the module's version check expects of the layer.
  static std::uint32_t version() noexcept { return 0x02040000u; }
  Backend& backend() noexcept { return *backend_; }
  Clock& clock() const noexcept { return backend_->clock(); }
  const EngineOptions& options() const noexcept { return options_; }
  bool manual() const noexcept { return manual_; }

  /// Index 0 is "no sound" (decoding only); 1..N are the backend's devices.
  std::vector<DeviceInfo> outputDevices() const;
  /// Rebinds a stored device: `storedIndex` when its name still matches, else the index of the
  /// device with that name, else -1.
  int findDevice(const std::string& name, int storedIndex) const;
  /// Initialises a device; Err::Already while it is live (then use device()), Err::Device for
  /// a bad index, Err::Init when the backend cannot open it.
  std::shared_ptr<Device> initDevice(int index, int rate, std::uint32_t initFlags = 0);
  /// The live device of that index, or null.
  std::shared_ptr<Device> device(int index) const;
  /// Adds another wall-clock backend's devices (a JACK server's outputs beside PortAudio),
  /// numbered after those listed so far; answers the index of its first device. Its devices
  /// share the engine's threads, channels and clock, so device-0 decoders feed mixers on them.
  /// Err::NotAvail on a manual engine or for a manual backend. Any control thread.
  int addOutputBackend(std::unique_ptr<Backend> backend);

  /// Every creation names its device and read-ahead explicitly. With Decode the channel is
  /// read by read() or a mixer and has no read-ahead.
  std::shared_ptr<UserStream> createUser(Format format, std::uint32_t flags, int device, int bufferMs,
                                         UserSource source);
  std::shared_ptr<PushStream> createPush(Format format, std::uint32_t flags, int device, int bufferMs);
  std::shared_ptr<Mixer> createMixer(Format format, std::uint32_t flags, int device, int bufferMs);
  /// A file stream over a local file or over user file I/O, decoded in the reading thread.
  /// The declared format is the file's rate and channel count (4-byte samples with Float).
  /// Err::FileOpen when the file cannot be read, Err::FileForm when no decoder takes it.
  std::shared_ptr<FileStream> openFile(const std::string& path, std::uint32_t flags, int device,
                                       int bufferMs);
  std::shared_ptr<FileStream> openUser(FileIo io, std::uint32_t flags, int device, int bufferMs);
  /// A stream over an http or https URL (see UrlStream), opened on the calling thread, which
  /// waits for the connection, playlists and the first data. User information in the URL is
  /// sent as basic authentication and never appears in an error text.
  std::shared_ptr<UrlStream> openUrl(const std::string& url, std::uint32_t flags, int device, int bufferMs,
                                     const NetOptions& net);
  /// openUrl with the engine's network settings.
  std::shared_ptr<UrlStream> openUrl(const std::string& url, std::uint32_t flags, int device, int bufferMs) {
    return openUrl(url, flags, device, bufferMs, netOptions());
  }
  /// The network settings of URL streams opened without their own; any thread.
  void setNetOptions(const NetOptions& options);
  NetOptions netOptions() const;
  /// Tempo and pitch over a decoding channel, which the tempo channel then holds and reads
  /// alone. Err::FxNoDecode when the source is not decoding.
  std::shared_ptr<TempoStream> createTempo(std::shared_ptr<Channel> source, std::uint32_t flags, int device,
                                           int bufferMs);

  /// Record inputs: record devices 0..N-1 are the devices of every added record backend in the
  /// order added (the program adds PortAudio inputs and JACK capture; tests file-fed inputs).
  void addRecordBackend(std::unique_ptr<RecordBackend> backend);
  std::vector<RecordDeviceInfo> recordDevices() const;
  /// Initialises a record device; it stays initialised while the caller or a record channel
  /// holds it. Err::Already while it is live (then use recordDevice()), Err::Device for a bad index.
  std::shared_ptr<RecordDevice> initRecordDevice(int index);
  std::shared_ptr<RecordDevice> recordDevice(int index) const;
  /// Starts recording from a record device (initialised here when nobody holds it) into a
  /// decoding channel on device 0, which must be initialised. `rate` 0 takes the input's rate;
  /// Float gives float samples, else 16-bit values. `ringMs` is the ring at the input's rate.
  std::shared_ptr<RecordStream> startRecording(int recordDevice, int rate, int channels, std::uint32_t flags,
                                               int ringMs = kRecordRingMs);

  /// Loads an add-on; its formats are tried, in load order, for files that no decoder of
  /// kaudio's own takes. Err::Already when that file is loaded; see AddOn for the others.
  /// Add-ons stay loaded until the engine is destroyed.
  AddOnInfo loadAddOn(const std::string& path);
  std::vector<AddOnInfo> addOns() const;

  /// The LV2 plug-in world of this engine, loaded on first use (LV2_PATH, else lilv's default
  /// folders); effects keep it alive. Control threads.
  std::shared_ptr<Lv2World> lv2World();

  /// The number of live channels (for leak checks).
  std::size_t channelCount() const;
  /// The live channel of an id; null with lastError Handle for a stale or unknown id.
  std::shared_ptr<Channel> channel(Id id) const;

  /// Manual-clock engines: fires the pending syncs that are not tied to a heard frame (syncs
  /// of decoding channels). The offline backend calls it while rendering.
  void dispatchSyncs();
  /// Blocks until the reaper has freed everything handed to it so far.
  void drainReaper();

 private:
  friend class Channel;
  friend class Device;
  friend struct ChannelDeleter;

  template <class T, class... Args>
  std::shared_ptr<T> make(Args&&... args);
  std::shared_ptr<Device> liveDevice(int index) const;
  /// The backend of a device and the device's 1-based index there; under mutex_.
  std::pair<Backend*, int> backendOf(int index) const;
  /// `name` (a path, a URL without user information) heads the decoder's warnings.
  std::unique_ptr<Decoder> decoderFor(FileIo io, const std::string& name) const;
  void registerChannel(const std::shared_ptr<Channel>& channel);
  void unregisterChannel(Id id);
  void forgetDevice(int index, const Device* device);
  void reap(Channel* channel);
  void postAsap(Id channel, SyncId sync);
  /// A heard sync was armed or a sync posted: the sync thread looks at its deadlines again.
  void wakeSync();
  /// A device started mixing or a channel needs its first fill: sleeping update threads run.
  void wakeUpdate();
  void fire(Id channel, SyncId sync);
  std::vector<std::shared_ptr<Device>> liveDevices() const;
  void startThread(std::thread& thread, std::string fullName, std::function<void()> body);
  void updateThread(int index);
  void syncThread();
  void reaperThread();

  std::unique_ptr<Backend> backend_;
  EngineOptions options_;
  std::mutex lv2Mutex_;
  std::shared_ptr<Lv2World> lv2_;
  bool manual_;
  std::vector<DeviceInfo> infos_;

  /// Backends added beside the main one, with the engine index of their first device.
  struct AddedBackend {
    std::unique_ptr<Backend> backend;
    int first;
  };
  std::vector<AddedBackend> addedBackends_;

  mutable rt::Mutex mutex_;
  std::vector<std::weak_ptr<Device>> devices_;
  std::unordered_map<Id, std::weak_ptr<Channel>> channels_;

  RecordDevices records_;

  mutable rt::Mutex netMutex_;
  NetOptions netOptions_;

  mutable rt::Mutex addOnMutex_;
  std::vector<std::unique_ptr<AddOn>> addOns_;

  rt::Mutex asapMutex_;
  std::vector<std::pair<Id, SyncId>> asap_;
  std::vector<std::pair<Id, SyncId>> asapScratch_;

  std::mutex reaperMutex_;
  std::condition_variable reaperCv_;
  std::deque<Channel*> reaperQueue_;
  std::uint64_t reaperQueued_ = 0, reaperDone_ = 0;

  std::mutex wakeMutex_;
  std::condition_variable wakeCv_;
  bool stopping_ = false;
  std::uint64_t updateGen_ = 0;
  std::vector<std::thread> updateThreads_;
  std::mutex syncWakeMutex_;
  std::condition_variable syncWakeCv_;
  bool syncWake_ = false;
  bool syncStop_ = false;
  std::thread syncThread_;
  std::thread reaperThread_;
};

}  // namespace kaudio
