#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "Effects.h"
#include "Realtime.h"
#include "Tags.h"
#include "Types.h"

namespace kaudio {

class Engine;
class Device;
class Mixer;
class Resampler;
class Tap;

/// A sync callback. It must not block; capture values (ids, queue handles), never objects.
/// Mixtime syncs run in the thread that reads the channel; the others in the sync thread.
using SyncProc = std::function<void(SyncId)>;

namespace detail {

/// Receives what a read of a channel meets that the reader must place in its own timeline:
/// non-mixtime syncs, position jumps and the end. Offsets count frames of the read's output.
/// Implemented by the read-ahead filler, the mixer and the decoding read; reader thread only.
class ReadSink {
 public:
  virtual void onSync(Id channel, SyncId sync, Frames offset) = 0;
  virtual void onJump(Frames offset, Frames position) = 0;

 protected:
  ~ReadSink() = default;
};

enum class CmdType { Play, Pause, Stop, Seek, Volume, Slide, Pan };

/// A timed command to a channel: applied by the channel's consumer (device mix or mixer) at
/// device frame `target` (-1: at the consumer's next block). Built on control threads.
struct Command {
  std::int64_t target = -1;
  CmdType type = CmdType::Play;
  float value = 0.0f;
  double ms = 0.0;
  Frames position = 0;
  bool restart = false;
  std::uint64_t seq = 0;
};

/// The process-unique numbering of syncs and links.
extern std::atomic<SyncId> gNextSync;

}  // namespace detail

struct ChannelDeleter;

/// A stream of audio: a source of float frames with position, syncs, effects, and (when it is
/// played on a device rather than decoded) a read-ahead ring and a volume/pan state that the
/// device's output thread applies at exact frames. Control calls come from any control thread;
/// the engine's threads read it. Owned by shared_ptr; the last drop never frees it on an audio
/// thread (the reaper does). Not called on the real-time callback.
class Channel : public std::enable_shared_from_this<Channel> {
 public:
  virtual ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  Id id() const noexcept { return id_; }
  Format format() const noexcept { return format_; }
  std::uint32_t flags() const noexcept { return flags_; }
  bool isDecoding() const noexcept { return (flags_ & Decode) != 0; }
  int deviceIndex() const noexcept;
  int speakerPair() const noexcept { return speakerPairOf(flags_); }
  /// Played channels: places the channel from device output `first` on with its own width (a
  /// stereo channel on `first` and the next, more channels one to one), so a group of channel
  /// pairs reaches any outputs of a multichannel card, past the five pairs of the speaker flags.
  /// -1 goes back to the flags. Err::Decode on a decoding channel, Err::Speaker when it does not
  /// fit the device. Set it before playing; the output thread reads it at each block.
  void setFirstOutput(int first);
  int firstOutput() const noexcept { return firstOutput_.load(std::memory_order_relaxed); }
  /// Frames of read-ahead of a played channel (0 for decoding channels).
  Frames readAheadFrames() const noexcept { return raCapacity_; }
  /// Bytes held by the read-ahead and the fill buffers.
  std::size_t bufferBytes() const noexcept {
    return (raData_.capacity() + fillBuf_.capacity() + fillSrcBuf_.capacity()) * sizeof(float);
  }

  /// nullopt: endless or unknown.
  std::optional<Frames> length() const;
  /// Played channels: the position being heard; decoding channels: the read position.
  Frames position() const;
  /// Seeks. From a mixtime sync of this channel the seek is deferred to the next frame read,
  /// so a loop is seamless. On a played channel the seek is a timed command.
  void setPosition(Frames position);

  std::int64_t toBytes(Frames frames) const noexcept { return framesToBytes(format_, frames); }
  Frames toFrames(std::int64_t bytes) const noexcept { return bytesToFrames(format_, bytes); }
  double toSeconds(Frames frames) const noexcept { return framesToSeconds(format_, frames); }
  Frames secondsToFrames(double seconds) const noexcept { return kaudio::secondsToFrames(format_, seconds); }

  /// Played channels only (decoding channels raise Err::Decode). Timed: heard at the device's
  /// command latency after the call, at the exact frame. play() resumes; restart seeks to 0.
  void play(bool restart = false);
  /// Resumes at the device frame of clock time `ns` (the engine's clock), for a start fixed in
  /// time; at the command latency when that time is sooner.
  void playAtTime(std::int64_t ns);
  void pause();
  /// Stops and drops the read-ahead; the position stays where it was heard (no rewind).
  void stop();
  Active active() const;
  /// Refills the read-ahead now in the calling thread (played channels).
  void update();

  /// Linear volume 0..1 (more amplifies). Applied by the consumer: the device for played
  /// channels, the mixer for mixer sources; a plain decoding read ignores it.
  void setVolume(float linear);
  float volume() const noexcept { return curVolume_.load(std::memory_order_relaxed); }
  /// Linear slide; the Slide syncs fire when it ends. A 0 ms slide sets the value and ends a
  /// running slide.
  void slideVolume(float target, std::chrono::milliseconds duration);
  bool sliding() const noexcept;
  /// Balance -1 (left) .. 0 .. +1 (right).
  void setPan(float pan);
  float pan() const noexcept { return curPan_.load(std::memory_order_relaxed); }

  FxId addGain(int priority) { return fx_.addGain(priority); }
  void setGain(FxId fx, float linear);
  float gain(FxId fx) const;
  FxId addEnvelope(int priority) { return fx_.addEnvelope(priority); }
  void setEnvelope(FxId fx, std::vector<EnvNode> nodes, bool followPosition);
  FxId addDsp(std::shared_ptr<Dsp> dsp, int priority) { return fx_.addDsp(std::move(dsp), priority); }
  bool removeFx(FxId fx) { return fx_.remove(fx); }

  /// From the next read on, every frame the channel yields to its reader (after its effects,
  /// in the channel's format) is copied into `tap`. Waits for a read in flight; control threads.
  void addTap(std::shared_ptr<Tap> tap);
  /// After it returns no read feeds `tap` any more. False when it was not attached.
  bool removeTap(const std::shared_ptr<Tap>& tap);

  /// `at` is a frame for Pos syncs and ignored by the others. Returns an id > 0.
  SyncId setSync(SyncType type, std::uint32_t syncFlags, Frames at, SyncProc proc);
  /// After it returns no call of the sync starts, and a call in flight on another thread has
  /// finished. False (lastError Handle) when the sync is unknown.
  bool removeSync(SyncId sync);
  /// Fires the syncs of a kind that a stream raises itself (Meta, Download).
  void notifySyncs(SyncType type);

  /// Starts `target` at the device frame where this channel's play passes frame `at`: exact to
  /// the frame, where a start issued on a sync would be heard one command latency late. Both are
  /// played channels of one device; the link fires once. Returns its id (> 0), or 0 when the
  /// frame can no longer be placed: already mixed, or read into the read-ahead after a jump or
  /// by a tempo channel.
  SyncId linkStart(Frames at, const std::shared_ptr<Channel>& target);
  /// Slides this played channel's volume to `target` over `duration` (> 0) from the device frame
  /// where its play passes frame `at`, as linkStart places a start (the same answers).
  SyncId linkSlide(Frames at, float target, std::chrono::milliseconds duration);
  /// After it returns the link does nothing any more. True when it had fired.
  bool unlink(SyncId link);

  /// Decoding channels: reads interleaved samples (frames x channels) at the read position.
  /// Returns the samples read, or -1 with lastError Ended when the channel has ended.
  std::int64_t read(std::span<float> interleaved);
  /// LOWORD left, HIWORD right, 0..32768. Played channels: peak of the last mixed block;
  /// decoding channels: reads (consumes) 20 ms and measures it.
  std::uint32_t level();
  bool ended() const noexcept { return endedFlag_.load(std::memory_order_acquire); }

  /// The codec type of a file stream (CodecType); 0 for channels that decode no file.
  virtual std::uint32_t codecType() const noexcept { return 0; }
  /// The tag blocks read when the file was opened; empty for channels that decode no file.
  virtual const TagSet& tags() const noexcept;

 protected:
  Channel(Engine& engine, std::shared_ptr<Device> device, Format format, std::uint32_t flags, int bufferMs);

  /// The source: writes up to `frames` frames; sets `ended` when no more will come. Returning 0
  /// without `ended` is a stall (no data yet). Called with the source lock held, by one reader.
  virtual Frames produce(float* out, Frames frames, bool& ended, detail::ReadSink* sink) = 0;
  virtual bool canSeek() const { return false; }
  virtual bool seekSource(Frames position) {
    (void)position;
    return false;
  }
  virtual std::optional<Frames> sourceLength() const { return std::nullopt; }
  /// For channels whose position does not move one frame per frame written (the tempo
  /// channel counts source frames): the frames to write so that the position moves by
  /// `advance` (at least 1 for advance >= 1), and how far it moved for the `written` frames of
  /// the last produce(), at most `limit`. Called with the source lock held.
  virtual Frames framesForAdvance(Frames advance) const { return advance; }
  virtual Frames positionAdvance(Frames written, Frames limit) {
    (void)limit;
    return written;
  }
  /// False for channels whose position does not move one frame per frame read (the tempo
  /// channel): a frame already in the read-ahead cannot be found back from the read position.
  virtual bool linearPosition() const { return true; }
  /// Called (off the audio threads) before the channel is freed.
  virtual void detachSources() {}
  Engine& engine() const noexcept { return engine_; }

 private:
  friend class Engine;
  friend class Device;
  friend class Mixer;
  friend class TempoStream;
  friend struct ChannelDeleter;

  /// A registered sync; shared with a thread that fires it, guarded by syncMutex_.
  struct SyncEntry {
    SyncId id;
    SyncType type;
    std::uint32_t flags;
    Frames at;
    SyncProc proc;
    bool removed = false;
    int inFlight = 0;
    std::thread::id thread;
  };
  /// A sync, position jump or end placed at a frame of the read-ahead; guarded by ringMutex_.
  struct RaEvent {
    enum Kind { Sync, Jump, End } kind;
    Frames at;
    SyncId sync;
    Frames position;
    Id channel;
  };
  class FillSink;
  class AsapSink;

  /// A start of another channel, or a volume slide of this one, at the frame where a sync of
  /// this channel is mixed; guarded by ringMutex_.
  struct Link {
    SyncId sync = 0;
    bool slide = false;
    std::weak_ptr<Channel> target;
    float value = 0.0f;
    double ms = 0.0;
    bool fired = false;
  };

  void attach();
  void detach();
  /// Plays from device frame `deviceFrame` (a link's start).
  void playAt(Frames deviceFrame);
  SyncId placeLink(Frames at, Link link);
  /// Keeps `link` and answers its id; ringMutex_ held.
  SyncId addLink(Link link);
  /// slideLinks_ := the slide links kept; ringMutex_ held.
  void countSlideLinks();
  /// Starts the targets linked to `sync`, which is mixed at `deviceFrame`, and leaves a linked
  /// slide pending for the consumer (ringMutex_ held).
  void fireLinks(Device& device, SyncId sync, Frames deviceFrame);
  /// Frames of the read-ahead before the next slide link's point; -1 for none.
  Frames slideLinkAhead();
  /// Starts the slide a link left pending (consumer thread).
  void startPendingSlide(int consumerRate) noexcept;
  std::uint64_t queueCommand(detail::Command cmd, bool stateChange);
  bool readingHere() const noexcept;

  Frames readLocked(float* out, Frames frames, detail::ReadSink* sink, bool& ended);
  bool seekLocked(Frames position);
  void fireEntry(const std::shared_ptr<SyncEntry>& entry);
  void fireById(SyncId sync);
  void fireOfType(SyncType type, detail::ReadSink* sink, Frames offset);

  void fill(bool tryOnly);

  // Consumer side (one consumer thread at a time: the device's mix or the mixer's read).
  /// Volume, slide, pan and play state; touched only by the channel's one consumer thread.
  struct Consumer {
    bool playing = false;
    float vol = 1.0f;
    float pan = 0.0f;
    double slideFrom = 0.0, slideTo = 0.0;
    Frames slideLen = 0, slidePos = 0;
    Frames srcBasePos = 0, srcBaseRing = 0;
    Frames ringPos = 0;
    bool endReached = false;
    bool stalled = false;
    std::uint64_t appliedSeq = 0;
  };
  /// Takes the commands due before `blockEnd` (all when blockEnd < 0) into the scratch list.
  void takeCommands(std::int64_t blockEnd);
  /// Applies one command; returns true when a slide ended (Slide syncs due).
  bool applyCommand(const detail::Command& cmd, int consumerRate);
  /// Adds `frames` frames of `in` (the channel's own channel count) into `out` with the consumer's
  /// volume, slide and pan; the segment must not cross the end of a slide. Returns true when the
  /// slide ended at the segment's end.
  void mixSegment(const float* in, Frames frames, float* out, int outChannels, int offset, bool allChannels,
                  Frames slideIndex, float& peakL, float& peakR) const noexcept;
  /// Frames until the running slide ends (or `limit`).
  Frames untilSlideEnd(Frames limit) const noexcept;
  /// Moves the slide on by `frames`; true when it ended exactly there.
  bool advanceSlide(Frames frames) noexcept;
  double currentGain() const noexcept;
  void publishConsumer() noexcept;
  void publishLevel(float peakL, float peakR) noexcept;
  /// The device's output thread mixes this played channel's share of one block.
  void consumeBlock(Device& device, float* mix, Frames blockStart, Frames frames);
  void fireSlide(Device* device, Frames deviceFrame, detail::ReadSink* sink, Frames offset);
  /// Mixes up to `frames` frames straight from the read-ahead and handles the ring's events.
  Frames ringMix(Frames frames, Device& device, Frames deviceFrame, float* out, int outChannels, int offset,
                 bool allChannels, Frames slideIndex, float& peakL, float& peakR);
  void ringFlush(Frames newPosition);
  Frames consumerPosition() const noexcept;
  void noteHistory(Frames deviceFrame);
  Frames resampleFill(Frames frames, detail::ReadSink& sink, bool& ended);
  void routing(int outChannels, int& offset, bool& allChannels) const;

  Engine& engine_;
  std::shared_ptr<Device> device_;
  const Id id_;
  const Format format_;
  const std::uint32_t flags_;

  // Source side, under sourceMutex_.
  rt::Mutex sourceMutex_;
  std::atomic<std::thread::id> readerThread_{};
  Frames readPos_ = 0;
  bool sourceEnded_ = false;
  Frames firedAt_ = -1;
  std::atomic<Frames> pendingSeek_{-1};
  std::atomic<int> firstOutput_{-1};
  std::atomic<Frames> readPosMirror_{0};
  std::atomic<std::uint64_t> seekGen_{0};
  std::atomic<bool> endedFlag_{false};
  FxChain fx_;
  std::vector<std::shared_ptr<Tap>> taps_;

  // Syncs.
  mutable rt::Mutex syncMutex_;
  std::condition_variable_any syncCv_;
  std::vector<std::shared_ptr<SyncEntry>> syncs_;
  std::atomic<bool> hasPosSyncs_{false};

  // Read-ahead of played channels, under ringMutex_.
  rt::Mutex ringMutex_;
  Frames raCapacity_ = 0;
  std::vector<float> raData_;
  Frames raWrite_ = 0, raRead_ = 0;
  std::uint64_t raEpoch_ = 0;
  std::vector<RaEvent> raEvents_;
  std::vector<Link> links_;
  std::atomic<std::size_t> slideLinks_{0};
  /// A slide whose link fired in the segment being mixed; consumer thread only.
  struct PendingSlide {
    float value;
    double ms;
  };
  std::optional<PendingSlide> pendingSlide_;
  std::vector<float> fillBuf_;
  std::vector<float> fillSrcBuf_;
  std::vector<RaEvent> fillEvents_;
  std::unique_ptr<Resampler> fillResampler_;
  Frames fillSrcHeld_ = 0;
  bool fillDrained_ = false;
  std::uint64_t fillSeekGen_ = 0;
  Frames raFlushPos_ = 0;
  std::vector<std::shared_ptr<SyncEntry>> fireScratch_;

  // Commands.
  rt::Mutex cmdMutex_;
  std::vector<detail::Command> cmds_;
  std::vector<detail::Command> due_;
  std::uint64_t nextSeq_ = 1;
  std::atomic<std::uint64_t> lastStateSeq_{0};
  std::atomic<int> requestedState_{int(Active::Stopped)};
  std::atomic<std::uint64_t> lastSeekSeq_{0};
  std::atomic<Frames> requestedPos_{0};
  std::atomic<std::uint64_t> lastSlideSeq_{0};

  Consumer consumer_;
  std::atomic<std::uint64_t> appliedSeq_{0};
  std::atomic<int> consumerState_{int(Active::Stopped)};
  std::atomic<float> curVolume_{1.0f};
  std::atomic<float> curPan_{0.0f};
  std::atomic<bool> slidingNow_{false};
  std::atomic<std::uint32_t> level_{0};

  /// Which source frame was mixed at a device frame; guarded by historyMutex_.
  struct HistoryEntry {
    Frames deviceFrame;
    Frames srcPos;
    bool playing;
  };
  mutable rt::Mutex historyMutex_;
  HistoryEntry history_[64] = {};
  int historyNext_ = 0, historyCount_ = 0;

  std::atomic<Mixer*> mixer_{nullptr};
  rt::Mutex mixerRefMutex_;
  std::weak_ptr<Channel> mixerRef_;
  std::atomic<bool> jumpPending_{false};
  std::atomic<bool> attached_{false};
};

/// Deleter of every channel: frees in place on control threads, hands the channel to the
/// engine's reaper when the last reference drops on an engine thread.
struct ChannelDeleter {
  Engine* engine;
  void operator()(Channel* channel) const;
};

/// How a user stream gets its samples: `read` fills interleaved float frames and returns the
/// frames written (fewer than asked means the stream ended). Optional seek and length.
/// The functions run in the thread that reads the channel (update thread or mixer reader).
struct UserSource {
  std::function<Frames(std::span<float> interleaved)> read;
  std::function<bool(Frames position)> seek;
  std::optional<Frames> length;
};

/// A channel whose samples come from a user callback (generated audio, decoders of the layer
/// above). Same threading as Channel.
class UserStream final : public Channel {
 public:
  UserStream(Engine& engine, std::shared_ptr<Device> device, Format format, std::uint32_t flags, int bufferMs,
             UserSource source);

 protected:
  Frames produce(float* out, Frames frames, bool& ended, detail::ReadSink* sink) override;
  bool canSeek() const override { return static_cast<bool>(source_.seek); }
  bool seekSource(Frames position) override;
  std::optional<Frames> sourceLength() const override { return source_.length; }

 private:
  UserSource source_;
};

/// A channel fed by put() from any thread (network readers, tests). Stalls (silence) while
/// empty; end() marks the end of the data. put() may allocate: never call it on an audio thread.
class PushStream final : public Channel {
 public:
  PushStream(Engine& engine, std::shared_ptr<Device> device, Format format, std::uint32_t flags,
             int bufferMs);

  void put(std::span<const float> interleaved);
  /// Bytes in the declared format: 16-bit signed little endian, or float32 with Float.
  void putBytes(std::span<const std::byte> data);
  void end();
  /// Frames queued and not yet read.
  Frames queued() const;

 protected:
  Frames produce(float* out, Frames frames, bool& ended, detail::ReadSink* sink) override;

 private:
  mutable rt::Mutex mutex_;
  std::vector<float> data_;
  std::size_t readIndex_ = 0;
  bool ended_ = false;
};

}  // namespace kaudio
