#pragma once

#include <atomic>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "Backend.h"
#include "Realtime.h"
#include "SpscRing.h"
#include "Types.h"

namespace kaudio {

class Engine;
class Channel;

/// One initialised output device: the list of channels played on it, the output thread that
/// mixes them every period into a short lock-free ring, and the backend stream whose real-time
/// callback copies from that ring. Device 0 ("no sound") has no output and plays nothing.
/// Owned by shared_ptr (channels and the caller hold it); control calls from any thread.
class Device final : private DeviceSink {
 public:
  Device(Engine& engine, int index, DeviceInfo info, int rate, std::uint32_t initFlags);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  int index() const noexcept { return index_; }
  const DeviceInfo& info() const noexcept { return info_; }
  int rate() const noexcept { return rate_; }
  int channels() const noexcept { return channels_; }
  std::uint32_t initFlags() const noexcept { return initFlags_; }
  /// Frames mixed per output cycle: the engine's period, on a wall-clock backend rounded to a
  /// whole number of the backend's callback blocks so that each block ends where a callback does.
  Frames period() const noexcept { return period_; }
  /// Frames from a command's call to the frame where it applies.
  Frames commandLatency() const noexcept { return commandLatency_; }
  /// Frames from the callback's copy to the speaker (reported by the backend).
  Frames outputLatency() const noexcept { return outputLatency_; }
  /// Frames taken by the backend's callback so far.
  Frames heardFrame() const noexcept { return heard_.load(std::memory_order_acquire); }
  /// The end of the frames mixed so far: ahead of heardFrame by at most the ring while mixing;
  /// it stands still while the device is idle and the callback plays silence.
  Frames mixedFrame() const noexcept { return mixFrame_.load(std::memory_order_acquire); }
  std::uint64_t underruns() const noexcept { return underruns_.load(std::memory_order_relaxed); }
  /// False while the output thread sleeps because nothing plays (the callback plays silence).
  bool mixing() const noexcept { return mixingNow_.load(std::memory_order_acquire); }
  /// Device frame that the clock time `ns` corresponds to at the callback.
  Frames timeToFrame(std::int64_t ns) const noexcept;
  /// Device frame at which a command issued now takes effect.
  Frames commandFrame() const noexcept;
  /// Clock time (ns) at which the callback takes device frame `frame`, from the last anchor and
  /// the callback's block size (an estimate for frames not yet taken).
  std::int64_t frameToTime(Frames frame) const noexcept;

 private:
  friend class Engine;
  friend class Channel;

  /// A sync due when the device has played frame `due`; guarded by heardMutex_.
  struct HeardEvent {
    Frames due;
    Id channel;
    SyncId sync;
    std::uint64_t order;
  };

  /// `backendIndex` is the device's 1-based index in `backend` (the engine's index for the main one).
  void open(Backend& backend, double periodMs, int backendIndex);
  void close();
  void addMember(Channel* channel);
  void removeMember(Channel* channel);
  void fillPass();
  /// Mixes the next `frames` (at most one period) into the ring.
  void mixCycle(Frames frames);
  void outputThread();
  /// True while a member plays, slides or has commands waiting (output thread, mix lock free).
  bool busy();
  /// A command was queued or a channel started: an idle output thread starts mixing again.
  void wake();
  void pushHeard(Frames due, Id channel, SyncId sync);
  /// A channel of this device was started at `frame` of the block being mixed (by a link of
  /// the channel being mixed now); output thread only.
  void noteLinkedStart(std::shared_ptr<Channel> target, Frames frame);
  /// Fires the heard syncs that are due; returns the frame of the next pending one or -1.
  Frames dispatchHeard();
  Frames nextHeardDue();

  void render(float* interleaved, Frames frames) noexcept override;
  Frames step(float* interleaved, Frames frames) override;

  Engine& engine_;
  const int index_;
  DeviceInfo info_;
  int rate_;
  int channels_;
  const std::uint32_t initFlags_;
  Frames period_ = 0;
  Frames commandLatency_ = 0;
  Frames outputLatency_ = 0;
  Frames bufferFrames_ = 0;
  /// How long before the callback needs a block the output thread mixes it.
  Frames margin_ = 0;
  bool manual_ = false;

  std::unique_ptr<BackendStream> stream_;
  std::unique_ptr<SpscRing> ring_;

  rt::Mutex fillMutex_;
  rt::Mutex mixMutex_;
  rt::Mutex membersMutex_;
  std::vector<Channel*> members_;
  std::vector<Channel*> fillScratch_;
  std::vector<Channel*> mixScratch_;
  std::vector<float> mixBuf_;
  /// Linked starts of the block being mixed, with the index of the channel whose link fired.
  struct LinkedStart {
    std::shared_ptr<Channel> target;
    Frames frame;
    std::size_t by;
  };
  std::vector<LinkedStart> linkedStarts_;
  std::size_t mixing_ = 0;

  rt::Mutex heardMutex_;
  std::vector<HeardEvent> heardEvents_;
  std::uint64_t heardOrder_ = 0;

  std::atomic<Frames> heard_{0};
  std::atomic<Frames> mixFrame_{0};
  std::atomic<std::uint64_t> underruns_{0};
  // Time anchor published by the callback (seqlock): clock time at which frame anchorFrame_
  // was taken.
  std::atomic<std::uint32_t> anchorSeq_{0};
  std::atomic<std::int64_t> anchorNs_{0};
  std::atomic<Frames> anchorFrame_{0};
  /// A consistent copy of the anchor (clock time, frame), read through the seqlock.
  std::pair<std::int64_t, Frames> readAnchor() const noexcept;

  // Silence the callback plays without the ring, for device frames [silentFrom_, silentUntil_):
  // while the output thread sleeps idle the range is open-ended; when it wakes it closes the
  // range at the frame where its first block will be. Written by the output thread (from, then
  // until), read by the callback (until, then from).
  static constexpr Frames kNever = std::numeric_limits<Frames>::max();
  std::atomic<Frames> silentFrom_{0};
  std::atomic<Frames> silentUntil_{0};
  // The callback's own smoothed anchor (callback thread only) and a reset after an underrun.
  std::int64_t lastAnchorNs_ = 0;
  Frames lastAnchorFrame_ = 0;
  bool reanchor_ = true;

  std::mutex wakeMutex_;
  std::condition_variable wakeCv_;
  bool wakeFlag_ = false;
  std::atomic<bool> mixingNow_{false};
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace kaudio
