/*
 * Sends a channel's audio as PCM to a spawned program's stdin or, through libsndfile, to a file.
 * Normally a worker thread pulls frames from a tap on the channel, converts and writes them; with
 * the blocking feed there is no thread and the caller pushes frames through write(). A stop lets
 * the worker drain what the tap held, then closes the program's input and waits for its exit, with
 * signals as the last resort. A successor shares its predecessor's tap and starts pulling once the
 * predecessor has marked it released, so the tap has one consumer at a time.
 */
#include "Encoder.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "Channel.h"
#include "Engine.h"
#include "Log.h"
#include "Pcm.h"
#include "Realtime.h"
#include "Tap.h"

extern char** environ;

namespace kaudio {
namespace {

// The conversion buffers are sized for this many frames, so no single writeFrames() call may carry
// more.
constexpr Frames kChunkFrames = 4096;
// The longest the worker sleeps before it looks at the tap and its flags again.
constexpr int kIdleMs = 20;
constexpr std::size_t kStderrLines = 8;

std::atomic<Id> nextEncoderId{1};

// Lowest byte first whatever the host's byte order: 0x1234 in 2 bytes becomes 34 12.
void putLe(std::uint8_t* at, std::uint32_t value, int bytes) noexcept {
  for (int i = 0; i < bytes; ++i)
    at[i] = std::uint8_t(value >> (8 * i));
}

// Resets the descriptor to -1, so a second call does nothing and the poll code sees that it is
// gone.
void closeFd(int& fd) noexcept {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Exit code 3 gives 3, death by signal 9 gives -9.
int decodeStatus(int status) noexcept {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

/// Takes a SIGPIPE that a write on this thread left pending (it is blocked here).
void clearPendingSigpipe() noexcept {
  sigset_t pipeSet;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
    const timespec zero{0, 0};
    // The zero timeout makes this return at once; a signal left pending would be delivered as soon
    // as the thread unblocked SIGPIPE.
    sigtimedwait(&pipeSet, nullptr, &zero);
  }
}

}  // namespace

// The length of a stream is not known in advance, so both size fields hold the 32-bit maximum. For
// 48000 Hz stereo in 16 bits the byte rate is 192000, the frame size 4 and the sample width 16.
std::array<std::uint8_t, 44> wavStreamHeader(int rate, int channels, bool pcm16) noexcept {
  std::array<std::uint8_t, 44> h{};
  const int bytesPerSample = pcm16 ? 2 : 4;
  std::memcpy(&h[0], "RIFF", 4);
  putLe(&h[4], 0xFFFFFFFFu, 4);
  std::memcpy(&h[8], "WAVEfmt ", 8);
  putLe(&h[16], 16, 4);
  // Format tag 1 is integer PCM, 3 is IEEE float.
  putLe(&h[20], pcm16 ? 1 : 3, 2);
  putLe(&h[22], std::uint32_t(channels), 2);
  putLe(&h[24], std::uint32_t(rate), 4);
  putLe(&h[28], std::uint32_t(rate * channels * bytesPerSample), 4);
  putLe(&h[32], std::uint32_t(channels * bytesPerSample), 2);
  putLe(&h[34], std::uint32_t(bytesPerSample * 8), 2);
  std::memcpy(&h[36], "data", 4);
  putLe(&h[40], 0xFFFFFFFFu, 4);
  return h;
}

Encoder::Encoder(std::shared_ptr<Channel> channel, EncoderOptions options)
    : id_(nextEncoderId.fetch_add(1)), channel_(std::move(channel)), options_(std::move(options)) {}

// Keeps the tap attached to the channel for as long as someone holds the lease. Predecessor and
// successor share one lease, so the tap stays attached without a gap when the first of them lets
// go.
struct Encoder::TapLease {
  TapLease(std::shared_ptr<Channel> onChannel, std::shared_ptr<Tap> held)
      : channel(std::move(onChannel)), tap(std::move(held)) {
    channel->addTap(tap);
  }
  ~TapLease() { channel->removeTap(tap); }
  TapLease(const TapLease&) = delete;
  TapLease& operator=(const TapLease&) = delete;
  std::shared_ptr<Channel> channel;
  std::shared_ptr<Tap> tap;
};

std::unique_ptr<Encoder> Encoder::start(Engine& engine, std::shared_ptr<Channel> channel,
                                        EncoderOptions options) {
  return create(engine, std::move(channel), std::move(options), nullptr);
}

std::unique_ptr<Encoder> Encoder::startSuccessor(Engine& engine, Encoder& predecessor,
                                                 EncoderOptions options) {
  return create(engine, predecessor.channel_, std::move(options), &predecessor);
}

std::unique_ptr<Encoder> Encoder::create(Engine& engine, std::shared_ptr<Channel> channel,
                                         EncoderOptions options, Encoder* predecessor) {
  if (!channel) throw Error(Err::Handle, "encoder: no channel");
  if (options.argv.empty() && options.pcmFile.empty())
    throw Error(Err::IllParam, "encoder: no program and no file");
  std::unique_ptr<Encoder> e(new Encoder(std::move(channel), std::move(options)));
  const Format format = e->channel_->format();
  // A successor takes over the existing ring, so its own ringSeconds has no effect.
  e->tap_ = predecessor ? predecessor->tap_ : std::make_shared<Tap>(format, e->options_.ringSeconds);
  e->buf_.resize(std::size_t(kChunkFrames * format.channels));
  // Four bytes a sample holds float, the wider of the two sample forms.
  e->bytes_.resize(std::size_t(kChunkFrames * format.channels) * 4);
  int wake[2];
  // Non-blocking at both ends: draining stops when the pipe is empty, and a wake-up never blocks
  // on a full one.
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) throw Error(Err::Create, "encoder: pipe failed");
  e->wakeRead_ = wake[0];
  e->wakeWrite_ = wake[1];
  if (e->options_.argv.empty())
    e->openFile();
  else
    e->spawn();
  e->active_.store(true, std::memory_order_release);
  // An offline encoder is fed by write() alone: no tap.
  if (e->options_.blockingFeed) return e;
  if (predecessor) {
    // The predecessor's thread may drop its lease at this moment, so it is copied under that
    // encoder's lock.
    std::lock_guard lock(predecessor->leaseMutex_);
    e->lease_ = predecessor->lease_;
    e->waitFor_ = predecessor->relay_;
    // The predecessor's drops so far are its own; the successor counts from here.
    e->dropsSeen_ = e->tap_->droppedFrames();
  }
  // A predecessor that already let go of the tap pulled all it held: attach it again.
  if (!e->lease_) e->lease_ = std::make_shared<TapLease>(e->channel_, e->tap_);
  const std::string fullName = "kaudio encoder " + std::to_string(e->id_) +
                               (e->options_.name.empty() ? std::string() : " " + e->options_.name);
  auto* self = e.get();
  auto onStart = engine.options().onThreadStart;
  // Started last, because run() uses the fields set above from its first moment.
  e->thread_ = std::thread([self, fullName, onStart] {
    std::string shortName = "kaudio-enc-" + std::to_string(self->id_);
    // Linux allows 15 characters in a thread name; the prefix takes 11, so ids of up to four
    // digits fit whole.
    if (shortName.size() > 15) shortName.resize(15);
    rt::nameThread(shortName.c_str());
    if (onStart) onStart(fullName);
    self->run();
  });
  return e;
}

// The members are set only once the program runs; on a failure the local pipe ends are closed here
// before the throw.
void Encoder::spawn() {
  int in[2], err[2], out[2] = {-1, -1};
  // Close-on-exec keeps other child processes from inheriting the write end; a copy held there
  // would keep the program from seeing the end of its input.
  if (::pipe2(in, O_CLOEXEC) != 0) throw Error(Err::Create, "encoder: pipe failed");
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    throw Error(Err::Create, "encoder: pipe failed");
  }
  if (options_.captureStdout && ::pipe2(out, O_CLOEXEC) != 0) {
    for (int fd : {in[0], in[1], err[0], err[1]})
      ::close(fd);
    throw Error(Err::Create, "encoder: pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  if (options_.captureStdout)
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // File actions run in the order added, so this comes after the redirections and closes whatever
  // else the child inherited.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The child starts with no blocked signals and default SIGPIPE, whatever this process does.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv;
  for (auto& a : options_.argv)
    argv.push_back(a.data());
  // The pointers refer to the strings in options_, which must stay unchanged until the spawn call
  // returns.
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]);
  ::close(err[1]);
  // The parent must not keep the child's ends: with its own copy of the stdin reader open a write
  // would never fail with EPIPE, and with the stderr writer open the read would never reach its
  // end.
  if (out[1] >= 0) ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(err[0]);
    if (out[0] >= 0) ::close(out[0]);
    // posix_spawnp returns the error number itself, so rc is used here and not errno.
    throw Error(Err::Create, "encoder: cannot start " + options_.argv[0] + ": " + std::strerror(rc));
  }
  pid_ = pid;
  stdinWrite_ = in[1];
  stderrRead_ = err[0];
  // Stdin and stderr become non-blocking so that the feeding thread can wait in poll for several
  // things at once. The child's own pipe ends keep their blocking mode.
  stdoutRead_ = out[0];
  ::fcntl(stdinWrite_, F_SETFL, ::fcntl(stdinWrite_, F_GETFL) | O_NONBLOCK);
  ::fcntl(stderrRead_, F_SETFL, ::fcntl(stderrRead_, F_GETFL) | O_NONBLOCK);
}

// An explicit fileKind decides the format; without one, pcm16 chooses between 16-bit and float
// WAV.
void Encoder::openFile() {
  const Format format = channel_->format();
  SF_INFO info{};
  info.samplerate = format.rate;
  info.channels = format.channels;
  const EncoderFile kind =
      options_.fileKind.value_or(options_.pcm16 ? EncoderFile::Wav16 : EncoderFile::WavFloat);
  // 16-bit kinds get the rounded 16-bit samples of the stream feed; the others take float.
  options_.pcm16 = kind == EncoderFile::Wav16 || kind == EncoderFile::Flac;
  switch (kind) {
    case EncoderFile::Wav16:
      info.format = SF_FORMAT_RF64 | SF_FORMAT_PCM_16;
      break;
    case EncoderFile::Wav24:
      info.format = SF_FORMAT_RF64 | SF_FORMAT_PCM_24;
      break;
    case EncoderFile::WavFloat:
      info.format = SF_FORMAT_RF64 | SF_FORMAT_FLOAT;
      break;
    case EncoderFile::Flac:
      info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
      break;
    case EncoderFile::OggVorbis:
      info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
      break;
    case EncoderFile::Mp3:
      info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
      break;
  }
  SNDFILE* file = nullptr;
  if (options_.exclusiveFile) {
    // O_EXCL makes an existing file an error, while the plain open below truncates it. SF_TRUE
    // passes the descriptor to libsndfile, which closes it with the file.
    const int fd = ::open(options_.pcmFile.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) throw Error(Err::FileOpen, "encoder: " + options_.pcmFile + ": " + std::strerror(errno));
    file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
  } else {
    file = sf_open(options_.pcmFile.c_str(), SFM_WRITE, &info);
  }
  if (!file) throw Error(Err::FileOpen, "encoder: " + options_.pcmFile + ": " + sf_strerror(nullptr));
  const bool wav = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64;
  if (wav) {
    // A WAV header while the file stays below 4 GB; kept current so a crash leaves a readable file.
    sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    sf_command(file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
  }
  // Samples beyond full scale are clipped instead of wrapping round when libsndfile converts float
  // to integers, as for Wav24.
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  sndfile_ = file;
}

Encoder::~Encoder() {
  // The descriptors below are closed after this, since the worker polls them until it ends.
  stop();
  if (thread_.joinable()) {
    if (std::this_thread::get_id() == thread_.get_id())
      thread_.detach();
    else
      thread_.join();
  }
  closeFd(stdoutRead_);
  closeFd(wakeRead_);
  closeFd(wakeWrite_);
}

// Runs on the caller's thread and waits while the program's pipe is full. A failure ends the feed
// for good: finishFeed() clears active_, so later calls return false at once.
bool Encoder::write(const float* frames, Frames count) {
  if (!options_.blockingFeed) throw Error(Err::NotAvail, "encoder: write needs the blocking feed");
  if (!active_.load(std::memory_order_acquire)) return false;
  if (!headerSent_) {
    headerSent_ = true;
    // A program that stops reading gives EPIPE on this thread, never a SIGPIPE for the process.
    sigset_t pipeSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    // The signal mask belongs to the calling thread and is set on the first call only, so the
    // writes should all come from that thread.
    pthread_sigmask(SIG_BLOCK, &pipeSet, nullptr);
    if (!sndfile_ && options_.wavHeader) {
      const auto header =
          wavStreamHeader(channel_->format().rate, channel_->format().channels, options_.pcm16);
      if (!writeProgram(header.data(), header.size(), true)) {
        finishFeed();
        return false;
      }
    }
  }
  const int ch = channel_->format().channels;
  while (count > 0) {
    // 10000 frames go out as 4096, 4096 and 1808.
    const Frames n = std::min(count, kChunkFrames);
    if (!writeFrames(frames, n)) {
      if (sndfile_)
        logLine(LogLevel::Error, "encoder " + std::to_string(id_) + ": cannot write " + options_.pcmFile);
      finishFeed();
      return false;
    }
    written_.fetch_add(std::uint64_t(n), std::memory_order_relaxed);
    frames += n * ch;
    count -= n;
  }
  // Emptied after each call, so the program does not block on a full stderr pipe.
  if (stderrRead_ >= 0) readStderr();
  return true;
}

void Encoder::finishFeed() {
  // Reached from a failed write() and again from stop(); the file or program is finished once.
  if (feedFinished_) return;
  feedFinished_ = true;
  if (sndfile_) {
    sf_close(static_cast<SNDFILE*>(sndfile_));
    sndfile_ = nullptr;
  } else if (pid_ > 0) {
    finishProgram();
  }
  active_.store(false, std::memory_order_release);
}

void Encoder::stop() {
  if (options_.blockingFeed) {
    std::lock_guard lock(stopMutex_);
    finishFeed();
    return;
  }
  // The flag is set before the byte is written, so a worker woken by the byte finds it.
  stopAsked_.store(true, std::memory_order_release);
  if (wakeWrite_ >= 0) {
    const char one = 1;
    [[maybe_unused]] const auto n = ::write(wakeWrite_, &one, 1);
  }
  // From an event callback stop() runs on the worker itself, which cannot join itself: the request
  // stands and run() acts on it after the callback returns.
  if (std::this_thread::get_id() == threadId_.load(std::memory_order_acquire)) return;
  // Concurrent callers queue here; the later ones find the thread already joined.
  std::lock_guard lock(stopMutex_);
  if (thread_.joinable()) thread_.join();
}

// Returns without waiting; run() leaves the rest of the tap unpulled and ends the program as on a
// stop.
void Encoder::handOver() {
  handOverAsked_.store(true, std::memory_order_release);
  if (wakeWrite_ >= 0) {
    const char one = 1;
    [[maybe_unused]] const auto n = ::write(wakeWrite_, &one, 1);
  }
}

void Encoder::releaseTap() {
  {
    std::lock_guard lock(leaseMutex_);
    lease_.reset();
  }
  // The release store pairs with the acquire load in the successor's wait, so this encoder's last
  // pull happens before the successor's first.
  relay_->released.store(true, std::memory_order_release);
}

std::string Encoder::errorText() const {
  std::lock_guard lock(infoMutex_);
  std::string text;
  for (const auto& line : stderrLines_) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

// Empty until the program has been reaped, and for a file it stays empty.
std::optional<int> Encoder::exitStatus() const {
  std::lock_guard lock(infoMutex_);
  return exitStatus_;
}

void Encoder::emit(EncoderEventKind kind, std::int64_t value) {
  // The callback runs on the worker thread, where an escaping exception would terminate the
  // process; hence the catch-all below.
  if (!options_.onEvent) return;
  try {
    options_.onEvent(EncoderEvent{id_, kind, value});
  } catch (const std::exception& e) {
    logLine(LogLevel::Error, std::string("encoder event: ") + e.what());
  } catch (...) {
    logLine(LogLevel::Error, "encoder event: unknown exception");
  }
}

// Joins a run of drops into one event, sent by the first call that sees no new ones. Counter
// readings of 0, 480, 960, 960 give a single event of 960 frames. With final set, the total goes
// out at once.
void Encoder::noteDrops(bool final) {
  const std::uint64_t now = tap_->droppedFrames();
  if (now > dropsSeen_) {
    episodeDrops_ += now - dropsSeen_;
    dropsSeen_ = now;
    if (!final) return;
  }
  if (episodeDrops_ > 0) {
    const auto frames = std::int64_t(episodeDrops_);
    episodeDrops_ = 0;
    emit(EncoderEventKind::Dropped, frames);
  }
}

// Reads until the pipe is empty or closed and keeps the last few lines for errorText().
// "10%\r20%\rdo" gives two lines and leaves "do" waiting for its end.
void Encoder::readStderr() {
  if (stderrRead_ < 0) return;
  char chunk[1024];
  for (;;) {
    const ssize_t n = ::read(stderrRead_, chunk, sizeof chunk);
    if (n > 0) {
      stderrPartial_.append(chunk, std::size_t(n));
      std::size_t start = 0, nl;
      std::lock_guard lock(infoMutex_);
      // lame rewrites its progress line with carriage returns: they end a line too.
      while ((nl = stderrPartial_.find_first_of("\r\n", start)) != std::string::npos) {
        // Skips empty lines, such as the one between the two characters of "\r\n".
        if (nl > start) {
          stderrLines_.push_back(stderrPartial_.substr(start, nl - start));
          if (stderrLines_.size() > kStderrLines) stderrLines_.erase(stderrLines_.begin());
        }
        start = nl + 1;
      }
      stderrPartial_.erase(0, start);
      // Output without line ends keeps its last 4096 bytes, so the buffer cannot grow without
      // bound.
      if (stderrPartial_.size() > 4096) stderrPartial_.erase(0, stderrPartial_.size() - 4096);
      continue;
    }
    if (n == 0) {
      // At the end of the stream an unfinished line counts as a line: it is often the last thing
      // the program said.
      if (!stderrPartial_.empty()) {
        std::lock_guard lock(infoMutex_);
        stderrLines_.push_back(stderrPartial_);
        if (stderrLines_.size() > kStderrLines) stderrLines_.erase(stderrLines_.begin());
        stderrPartial_.clear();
      }
      // A closed pipe would make every later poll return at once.
      closeFd(stderrRead_);
    } else if (errno == EINTR) {
      continue;
    }
    return;
  }
}

// Sleeps up to ms, or until a wake-up or stderr output. True means that the program has closed its
// stdin; a timeout or an interrupted poll gives false.
bool Encoder::idle(int ms) {
  pollfd fds[3];
  int n = 0;
  fds[n++] = pollfd{wakeRead_, POLLIN, 0};
  const int errIndex = stderrRead_ >= 0 ? n : -1;
  if (stderrRead_ >= 0) fds[n++] = pollfd{stderrRead_, POLLIN, 0};
  const int inIndex = stdinWrite_ >= 0 ? n : -1;
  // No events are requested: errors and hang-ups are reported anyway, while asking for POLLOUT
  // would end the sleep at once whenever the pipe has room.
  if (stdinWrite_ >= 0) fds[n++] = pollfd{stdinWrite_, 0, 0};
  const int rc = ::poll(fds, nfds_t(n), ms);
  if (rc <= 0) return false;
  if (errIndex >= 0 && fds[errIndex].revents) readStderr();
  if (fds[0].revents & POLLIN) {
    char drain[16];
    while (::read(wakeRead_, drain, sizeof drain) > 0) {
    }
  }
  return inIndex >= 0 && (fds[inIndex].revents & (POLLERR | POLLHUP)) != 0;
}

// Writes everything or returns false. When a stop is asked while the pipe is full, untilStop gives
// up at once (the header); otherwise the wait goes on until the drain deadline.
bool Encoder::writeProgram(const std::uint8_t* data, std::size_t bytes, bool untilStop) {
  while (bytes > 0) {
    const ssize_t n = ::write(stdinWrite_, data, bytes);
    if (n > 0) {
      data += n;
      bytes -= std::size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (stopAsked_.load(std::memory_order_acquire)) {
        if (untilStop) return false;
        // A program that does not take the rest in time gets no more of it.
        const auto now = std::chrono::steady_clock::now();
        // Set once and kept, so the chunks of one drain share a single deadline instead of getting
        // a new one each.
        if (!drainUntil_) drainUntil_ = now + options_.stopGrace;
        if (now >= *drainUntil_) return false;
      }
      pollfd fds[3] = {{stdinWrite_, POLLOUT, 0}, {wakeRead_, POLLIN, 0}, {stderrRead_, POLLIN, 0}};
      ::poll(fds, stderrRead_ >= 0 ? 3 : 2, kIdleMs);
      if (stderrRead_ >= 0 && fds[2].revents) readStderr();
      if (fds[1].revents & POLLIN) {
        char drain[16];
        // An unread wake-up byte would turn this wait into a busy loop.
        while (::read(wakeRead_, drain, sizeof drain) > 0) {
        }
      }
      continue;
    }
    clearPendingSigpipe();
    return false;
  }
  return true;
}

// Takes at most kChunkFrames frames, the size of bytes_. A short write to the file counts as a
// failure.
bool Encoder::writeFrames(const float* frames, Frames count) {
  const int ch = channel_->format().channels;
  const std::size_t samples = std::size_t(count * ch);
  if (sndfile_) {
    auto* file = static_cast<SNDFILE*>(sndfile_);
    if (options_.pcm16) {
      auto* s16 = reinterpret_cast<std::int16_t*>(bytes_.data());
      for (std::size_t i = 0; i < samples; ++i)
        s16[i] = pcm16FromFloat(frames[i]);
      return sf_writef_short(file, s16, count) == count;
    }
    return sf_writef_float(file, frames, count) == count;
  }
  std::size_t bytes;
  if (options_.pcm16) {
    for (std::size_t i = 0; i < samples; ++i) {
      // The bytes are split by hand to give little-endian output on any host: -2 becomes FE FF.
      const auto v = std::uint16_t(pcm16FromFloat(frames[i]));
      bytes_[2 * i] = std::uint8_t(v);
      bytes_[2 * i + 1] = std::uint8_t(v >> 8);
    }
    bytes = samples * 2;
  } else {
    static_assert(sizeof(float) == 4);
    std::memcpy(bytes_.data(), frames, samples * 4);
    bytes = samples * 4;
  }
  return writeProgram(bytes_.data(), bytes, false);
}

bool Encoder::reapWithin(std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    // ECHILD means that the child was already reaped elsewhere, so its status is lost and -1
    // stands in for it.
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
      std::lock_guard lock(infoMutex_);
      exitStatus_ = r == pid_ ? decodeStatus(status) : -1;
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Waiting through idle() keeps stderr drained, or a program with much to say at its end could
    // block and never exit.
    idle(10);
  }
}

void Encoder::finishProgram() {
  // The end of its input tells the program to finish its output and exit.
  closeFd(stdinWrite_);
  auto grace = options_.stopGrace;
  if (drainUntil_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*drainUntil_ -
                                                                            std::chrono::steady_clock::now());
    // Time spent draining counts against the grace: with 2000 ms allowed and 1500 used, 500
    // remain. The lower bound of 10 ms gives the program a moment to exit even when the deadline
    // has passed.
    grace = std::clamp(left, std::chrono::milliseconds(10), options_.stopGrace);
  }
  if (!reapWithin(grace)) {
    ::kill(pid_, SIGTERM);
    // After SIGTERM the program gets the full grace again; SIGKILL cannot be ignored, so the wait
    // after it has no time limit.
    if (!reapWithin(options_.stopGrace)) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      std::lock_guard lock(infoMutex_);
      exitStatus_ = decodeStatus(status);
    }
  }
  // Picks up what the program wrote just before it ended, ahead of closing the pipe.
  readStderr();
  closeFd(stderrRead_);
}

void Encoder::run() {
  // Stored before any event can be sent, so that stop() recognises a call from a callback.
  threadId_.store(std::this_thread::get_id(), std::memory_order_release);
  // A program that stops reading gives EPIPE here, never a SIGPIPE for the process.
  sigset_t pipeSet;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, nullptr);
  const int ch = channel_->format().channels;
  bool programGone = false;
  bool failed = false;
  if (!sndfile_ && options_.wavHeader) {
    const auto header = wavStreamHeader(channel_->format().rate, ch, options_.pcm16);
    programGone = !writeProgram(header.data(), header.size(), true);
  }
  // Gives up the lease without setting the released flag, so a waiting successor is not let in.
  auto detachTap = [&] {
    std::lock_guard lock(leaseMutex_);
    lease_.reset();
  };
  // A successor pulls nothing before its predecessor is done with the tap (one consumer); one
  // stopped meanwhile never pulls.
  while (waitFor_ && !waitFor_->released.load(std::memory_order_acquire) && !programGone) {
    if (stopAsked_.load(std::memory_order_acquire)) {
      programGone = true;
      break;
    }
    noteDrops(false);
    // Even while waiting its turn, the encoder drains stderr and notices a program that quits.
    if (idle(kIdleMs)) programGone = true;
  }
  const bool pulled = !programGone;
  // Once stopping: the frames the tap held then, and no more (a successor may keep it fed).
  std::optional<Frames> stopBudget;
  while (!programGone && !failed) {
    if (handOverAsked_.load(std::memory_order_acquire) && !stopBudget) {
      // The rest of the tap is the successor's; this program ends as on stop().
      stopBudget = 0;
      stopAsked_.store(true, std::memory_order_release);
    }
    const bool stopping = stopAsked_.load(std::memory_order_acquire);
    if (stopping && !stopBudget) {
      // Detached before counting, so without a successor on the same lease the count is final.
      // With 10000 frames held, the loop pulls 4096, 4096 and 1808, then ends.
      detachTap();
      stopBudget = tap_->available();
    }
    if (stopping && !drainUntil_) drainUntil_ = std::chrono::steady_clock::now() + options_.stopGrace;
    Frames want = kChunkFrames;
    // With a limit of 10000 and 8192 written, 1808 are pulled. At the limit this becomes 0, and
    // the loop idles with the program's input still open until it is stopped or the program goes.
    if (options_.frameLimit > 0) want = std::min<Frames>(want, options_.frameLimit - Frames(written_.load()));
    if (stopBudget) want = std::min(want, *stopBudget);
    const Frames got = want > 0 ? tap_->pull(buf_.data(), want) : 0;
    if (got > 0) {
      if (stopBudget) *stopBudget -= got;
      if (!writeFrames(buf_.data(), got)) {
        if (sndfile_)
          failed = true;
        else
          programGone = true;
        break;
      }
      written_.fetch_add(std::uint64_t(got), std::memory_order_relaxed);
      if (options_.frameLimit > 0 && Frames(written_.load()) >= options_.frameLimit) {
        // With keepTapAtLimit a successor may pull at once, while this encoder's lease still holds
        // the tap on the channel for one that comes later.
        if (options_.keepTapAtLimit)
          relay_->released.store(true, std::memory_order_release);
        else
          releaseTap();
        // Sent once: after it nothing more is pulled, so this branch is not reached again.
        emit(EncoderEventKind::FrameLimit, options_.frameLimit);
      }
      continue;
    }
    // Nothing left to pull within the budget: the drain is complete.
    if (stopping) break;
    noteDrops(false);
    if (idle(kIdleMs)) programGone = true;
  }
  // A successor stopped before its turn never pulled: its predecessor may still be pulling, so
  // it gives no turn to a successor of its own.
  if (pulled || !waitFor_)
    releaseTap();
  else
    detachTap();
  noteDrops(true);
  if (sndfile_) {
    sf_close(static_cast<SNDFILE*>(sndfile_));
    sndfile_ = nullptr;
    if (failed)
      logLine(LogLevel::Error, "encoder " + std::to_string(id_) + ": cannot write " + options_.pcmFile);
    active_.store(false, std::memory_order_release);
    return;
  }
  finishProgram();
  // Cleared after finishProgram(), so whoever sees the encoder inactive can already read the exit
  // status.
  active_.store(false, std::memory_order_release);
  // An end that was asked for by stop() or handOver() is not reported.
  if (programGone && !stopAsked_.load(std::memory_order_acquire))
    emit(EncoderEventKind::ProgramEnded, exitStatus().value_or(-1));
}

}  // namespace kaudio
