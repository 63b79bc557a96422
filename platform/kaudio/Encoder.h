#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Types.h"

namespace kaudio {

class Channel;
class Engine;
class Tap;

enum class EncoderEventKind {
  /// The frame limit was written; the tap is detached, the program still runs until stop().
  FrameLimit,
  /// The program ended by itself (or stopped reading); value: exit code, or -signal.
  ProgramEnded,
  /// An overflow episode of the tap ended; value: the frames dropped in it.
  Dropped,
};

/// What an encoder reports on its writer thread. Ids and numbers only: look the encoder up by
/// its id, never capture it.
struct EncoderEvent {
  Id encoder = 0;
  EncoderEventKind kind = EncoderEventKind::ProgramEnded;
  std::int64_t value = 0;
};

/// The kind of file the encoder writes itself (libsndfile) when it starts no program. WAV
/// switches to RF64 past 4 GiB.
enum class EncoderFile { Wav16, Wav24, WavFloat, Flac, OggVorbis, Mp3 };

struct EncoderOptions {
  /// The program and its arguments (argv[0] is looked up on PATH; never a shell). Empty: the
  /// frames go to `pcmFile` instead.
  std::vector<std::string> argv;
  /// A WAV (RF64 above 4 GB) file written through libsndfile when `argv` is empty.
  std::string pcmFile;
  /// The kind of `pcmFile`; none: WAV, 16-bit with `pcm16`, else float.
  std::optional<EncoderFile> fileKind;
  /// Offline rendering: no tap and no writer thread; the owner hands every frame to write(),
  /// which waits for the program or the file, so nothing is ever dropped.
  bool blockingFeed = false;
  /// 16-bit samples (rounded, clipped); otherwise 32-bit float, little-endian.
  bool pcm16 = true;
  /// Puts a WAV header of unknown length before the program's data.
  bool wavHeader = false;
  /// The program's standard output goes to a pipe (`outputFd`) instead of /dev/null.
  bool captureStdout = false;
  /// Frames after which the writer stops feeding and reports FrameLimit; 0 for none.
  Frames frameLimit = 0;
  /// At the frame limit the tap stays on the channel, holding the frames from the limit on for
  /// a successor started then (startSuccessor), until this encoder is stopped.
  bool keepTapAtLimit = false;
  /// `pcmFile` is created, never opened when it exists (Error(FileOpen)).
  bool exclusiveFile = false;
  /// Length of the tap's ring.
  double ringSeconds = 2.0;
  /// stop(): the time the program gets to take the rest and end after its input closed, before
  /// SIGTERM; and again after SIGTERM before SIGKILL.
  std::chrono::milliseconds stopGrace{5000};
  /// Runs on the writer thread; it may call stop() of this encoder, never destroy it.
  std::function<void(const EncoderEvent&)> onEvent;
  /// Part of the writer thread's full name.
  std::string name;
};

/// Feeds what a channel yields to its reader to a program's stdin or to a PCM file, on a writer
/// thread of its own, through a wait-free tap, so a program that stalls never holds up the
/// channel's reader (frames drop and are counted instead). Control threads create, stop and
/// destroy it; the writer thread runs the events. Holds the channel until it is destroyed.
class Encoder {
 public:
  /// Spawns the program (posix_spawnp; stdin a pipe, stderr kept for error texts) or opens the
  /// file, then attaches the tap. Throws Error(Create) when the program cannot start, and
  /// Error(FileOpen) when the file cannot be written.
  static std::unique_ptr<Encoder> start(Engine& engine, std::shared_ptr<Channel> channel,
                                        EncoderOptions options);
  /// Starts an encoder that continues `predecessor` without a gap: it takes over the
  /// predecessor's tap and pulls the first frame the predecessor does not write (the one after
  /// its frame limit, after handOver(), or after it ended), so no frame is in both or neither.
  /// Until then the tap holds the frames. Throws as start().
  static std::unique_ptr<Encoder> startSuccessor(Engine& engine, Encoder& predecessor,
                                                 EncoderOptions options);
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  Id id() const noexcept { return id_; }
  /// True until stop(), the end of the program, or a write error of the file.
  bool isActive() const noexcept { return active_.load(std::memory_order_acquire); }
  /// Writes what the tap holds, closes the input, waits at most `stopGrace`, then SIGTERM and
  /// after another `stopGrace` SIGKILL, and reaps the program. From the encoder's own event it
  /// only asks: the writer thread does it as soon as the event returns.
  void stop();
  /// Asks the writer to stop feeding after the chunk it is at and to end the program as stop()
  /// does, leaving the rest of the tap to a successor. Never waits.
  void handOver();
  /// Blocking feed only: writes `count` frames (the channel's format) before it returns, on the
  /// caller's thread. False once the program has ended or stopped reading, or the file cannot
  /// be written; nothing is written then.
  bool write(const float* frames, Frames count);

  /// The read end of the program's standard output (captureStdout), else -1. Owned by the encoder.
  int outputFd() const noexcept { return stdoutRead_; }
  pid_t pid() const noexcept { return pid_; }
  /// The last lines the program wrote to standard error, joined by "\n".
  std::string errorText() const;
  /// Exit code, or -signal, once the program was reaped.
  std::optional<int> exitStatus() const;
  const Tap& tap() const noexcept { return *tap_; }
  std::uint64_t writtenFrames() const noexcept { return written_.load(std::memory_order_relaxed); }

 private:
  /// Keeps the tap on the channel while an encoder that may pull from it lives.
  struct TapLease;
  /// Set once the encoder pulls from the tap no more: a successor may pull from then on.
  struct Relay {
    std::atomic<bool> released{false};
  };

  Encoder(std::shared_ptr<Channel> channel, EncoderOptions options);
  static std::unique_ptr<Encoder> create(Engine& engine, std::shared_ptr<Channel> channel,
                                         EncoderOptions options, Encoder* predecessor);
  void releaseTap();
  void spawn();
  void openFile();
  void run();
  /// Writes `bytes` to the program; false when it stopped reading (EPIPE) or stop was asked
  /// and `untilStop`.
  bool writeProgram(const std::uint8_t* data, std::size_t bytes, bool untilStop);
  bool writeFrames(const float* frames, Frames count);
  /// Waits up to `ms` for the stop wake-up or the program's input to close, reading stderr.
  /// True when the program's input closed.
  bool idle(int ms);
  void readStderr();
  bool reapWithin(std::chrono::milliseconds grace);
  void finishProgram();
  /// Blocking feed: closes the file or the program's input and reaps it.
  void finishFeed();
  void emit(EncoderEventKind kind, std::int64_t value);
  void noteDrops(bool final);

  const Id id_;
  std::shared_ptr<Channel> channel_;
  EncoderOptions options_;
  std::shared_ptr<Tap> tap_;
  pid_t pid_ = -1;
  int stdinWrite_ = -1;
  int stdoutRead_ = -1;
  int stderrRead_ = -1;
  int wakeRead_ = -1, wakeWrite_ = -1;
  void* sndfile_ = nullptr;
  std::vector<float> buf_;
  std::vector<std::uint8_t> bytes_;
  std::string stderrPartial_;
  bool headerSent_ = false;
  bool feedFinished_ = false;
  std::atomic<bool> stopAsked_{false};
  std::atomic<bool> active_{false};
  std::atomic<std::uint64_t> written_{0};
  std::uint64_t dropsSeen_ = 0;
  std::uint64_t episodeDrops_ = 0;
  /// Under leaseMutex_: the writer drops it when it pulls no more, a successor copies it.
  std::shared_ptr<TapLease> lease_;
  std::mutex leaseMutex_;
  std::shared_ptr<Relay> relay_ = std::make_shared<Relay>();
  /// The predecessor's relay: pull nothing before it is released. Null for a first encoder.
  std::shared_ptr<Relay> waitFor_;
  std::atomic<bool> handOverAsked_{false};
  mutable std::mutex infoMutex_;
  std::vector<std::string> stderrLines_;
  std::optional<int> exitStatus_;
  std::thread thread_;
  std::atomic<std::thread::id> threadId_{};
  std::optional<std::chrono::steady_clock::time_point> drainUntil_;
  std::mutex stopMutex_;
};

/// The 44-byte header of a PCM (16-bit) or IEEE float (32-bit) WAV stream whose length is
/// unknown: the RIFF and data sizes are 0xFFFFFFFF, which lame and oggenc read to the end.
std::array<std::uint8_t, 44> wavStreamHeader(int rate, int channels, bool pcm16) noexcept;

}  // namespace kaudio
