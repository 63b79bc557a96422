/*
 * Appends a report with thread name and back trace to a file when a fatal signal arrives or the
 * GUI thread stops responding. InstallCrashHandlers has to run first, as WriteReport does nothing
 * until gInstalled is set. The watchdog thread posts probes to the GUI loop and watches the age of
 * the last sign of life, left by a probe or by Feed(). When it is too old, the watchdog signals
 * the GUI thread, whose handler writes that thread's own stack. Reports are written inside signal
 * handlers, hence the static storage, atomics and direct write calls.
 */
#include "platform/os/CrashReporter.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

namespace kes::os {

namespace {

// Everything the handlers read is static storage written before they can run, or atomics.
char gReportFile[4096];
std::atomic<bool> gInstalled{false};

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// The watchdog asks the frozen thread for its own back trace with this signal.
const int kFreezeSignal = SIGRTMIN + 3;

struct NameSlot {
  std::atomic<int> tid{0};  // 0 free, -1 being written
  char name[64];
};
NameSlot gNames[512];

int CurrentTid() noexcept {
  return static_cast<int>(::syscall(SYS_gettid));
}

// Loops because write may take only part of the text; on an error the rest is dropped.
void Put(int fd, const char* text) noexcept {
  std::size_t length = std::strlen(text);
  while (length > 0) {
    const ssize_t n = ::write(fd, text, length);
    if (n <= 0) return;
    text += n;
    length -= static_cast<std::size_t>(n);
  }
}

void PutNumber(int fd, long long value) noexcept {
  char digits[24];
  int i = sizeof digits - 1;
  digits[i] = '\0';
  const bool negative = value < 0;
  // Negating as unsigned also works for the smallest long long, which has no positive counterpart:
  // -5 becomes 0 - (2^64 - 5) = 5.
  unsigned long long v =
      negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  do {
    digits[--i] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && i > 1);
  if (negative) digits[--i] = '-';
  Put(fd, digits + i);
}

const char* SignalName(int sig) noexcept {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGABRT:
      return "SIGABRT";
    default:
      return "signal";
  }
}

void FatalHandler(int sig) {
  char title[64] = "Fatal signal ";
  std::strcat(title, SignalName(sig));
  WriteReport(title);
  // SA_RESETHAND restored the default action and SA_NODEFER lets it act now.
  ::raise(sig);
}

void FreezeHandler(int) {
  WriteReport("The GUI thread does not respond");
}

}  // namespace

// Claims a free slot with -1, fills in the name and only then publishes the tid. The release store
// pairs with the acquire load in WriteReport, so a matching tid means a complete name. Names are
// cut to 63 bytes; when all 512 slots are taken, the name is dropped.
void NoteThreadName(int tid, const std::string& name) noexcept {
  for (NameSlot& slot : gNames) {
    int expected = 0;
    if (!slot.tid.compare_exchange_strong(expected, -1, std::memory_order_acq_rel)) continue;
    const std::size_t n = std::min(name.size(), sizeof slot.name - 1);
    std::memcpy(slot.name, name.data(), n);
    slot.name[n] = '\0';
    slot.tid.store(tid, std::memory_order_release);
    return;
  }
}

// Frees one slot per call, so each NoteThreadName needs its own call.
void ForgetThreadName(int tid) noexcept {
  for (NameSlot& slot : gNames) {
    int expected = tid;
    if (slot.tid.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) return;
  }
}

void WriteReport(const char* title) noexcept {
  if (!gInstalled.load(std::memory_order_acquire)) return;
  // O_APPEND keeps earlier reports; O_NOFOLLOW makes the open fail if the path ends in a symbolic
  // link.
  const int fd = ::open(gReportFile, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  const int tid = CurrentTid();
  Put(fd, "==== Kestrova report ====\n");
  Put(fd, title);
  Put(fd, "\nTime (seconds since 1970, UTC): ");
  PutNumber(fd, static_cast<long long>(std::time(nullptr)));
  Put(fd, "\nProcess: ");
  PutNumber(fd, ::getpid());
  Put(fd, "\nThread: ");
  PutNumber(fd, tid);
  for (const NameSlot& slot : gNames) {
    if (slot.tid.load(std::memory_order_acquire) != tid) continue;
    Put(fd, " \"");
    Put(fd, slot.name);
    Put(fd, "\"");
    break;
  }
  Put(fd, "\nBack trace:\n");
  void* frames[64];
  // The symbols go straight to fd because backtrace_symbols would call malloc, which may deadlock
  // if the signal arrived inside the heap code.
  const int count = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, count, fd);
  Put(fd, "\n");
  ::close(fd);
}

void InstallCrashHandlers(const std::string& reportFile) {
  const std::size_t n = std::min(reportFile.size(), sizeof gReportFile - 1);
  std::memcpy(gReportFile, reportFile.data(), n);
  gReportFile[n] = '\0';
  // A repeated call replaces the path but does not set up the handlers again.
  if (gInstalled.exchange(true)) return;
  // The first back trace loads the unwinder; do it now, not inside a handler.
  void* frames[4];
  ::backtrace(frames, 4);
  // A stack of its own, so a stack overflow of the main thread can still be reported.
  static auto* altStack = new char[1 << 16];
  // sigaltstack affects only the calling thread, so the main thread must make this call.
  stack_t stack{};
  stack.ss_sp = altStack;
  stack.ss_size = 1 << 16;
  ::sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_handler = FatalHandler;
  action.sa_flags = SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int sig : kFatalSignals)
    ::sigaction(sig, &action, nullptr);
  struct sigaction freeze {};
  freeze.sa_handler = FreezeHandler;
  freeze.sa_flags = SA_RESTART;
  sigemptyset(&freeze.sa_mask);
  ::sigaction(kFreezeSignal, &freeze, nullptr);
}

std::string CrashReportFile() {
  return gInstalled.load() ? std::string(gReportFile) : std::string();
}

// Each probe holds a shared_ptr to this, so one still queued in the GUI loop can run after the
// watchdog is gone.
struct FreezeWatchdog::Shared {
  std::atomic<std::int64_t> lastSign{0};  // steady clock, nanoseconds
  std::atomic<bool> probePending{false};
  void Sign() noexcept { lastSign.store(std::chrono::steady_clock::now().time_since_epoch().count()); }
};

FreezeWatchdog::FreezeWatchdog() : shared_(std::make_shared<Shared>()) {}

FreezeWatchdog::~FreezeWatchdog() {
  Stop();
}

void FreezeWatchdog::Start(std::chrono::milliseconds timeout, Poster post, int guiTid) {
  Stop();
  if (timeout.count() <= 0) return;
  std::lock_guard lock(mutex_);
  stop_ = false;
  timeout_ = timeout;
  post_ = std::move(post);
  guiTid_ = guiTid != 0 ? guiTid : CurrentTid();
  shared_->probePending.store(false);
  // Starts the clock now; an old or zero lastSign could pass for a freeze at the first check.
  shared_->Sign();
  thread_ = std::thread([this] { Run(); });
}

void FreezeWatchdog::Stop() {
  {
    // The lock is released before the join, because Run() needs the mutex to leave its wait.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void FreezeWatchdog::Feed() noexcept {
  shared_->Sign();
}

int FreezeWatchdog::FreezeCount() const {
  std::lock_guard lock(mutex_);
  return freezes_;
}

void FreezeWatchdog::Run() {
  // A quarter of the timeout, kept within 10 to 1000 ms: 2000 ms gives 500, 20 ms gives 10.
  const auto period =
      std::max(std::chrono::milliseconds(10), std::min(timeout_ / 4, std::chrono::milliseconds(1000)));
  const std::int64_t timeoutNs = std::chrono::nanoseconds(timeout_).count();
  bool reported = false;
  std::unique_lock lock(mutex_);
  while (!stop_) {
    // One probe at a time: a frozen loop does not pile them up.
    if (!shared_->probePending.exchange(true)) {
      std::shared_ptr<Shared> shared = shared_;
      // Posting without the lock keeps a slow poster from blocking FreezeCount().
      lock.unlock();
      post_([shared] {
        shared->Sign();
        shared->probePending.store(false);
      });
      lock.lock();
    }
    wake_.wait_for(lock, period, [this] { return stop_; });
    if (stop_) break;
    const std::int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
    const bool frozen = now - shared_->lastSign.load() > timeoutNs;
    // One freeze is counted and reported once; only a new sign of life rearms the report.
    if (frozen && !reported) {
      reported = true;
      ++freezes_;
      // tgkill aims at the GUI thread alone, so the trace is its own. The check matters because
      // the signal's default action, without a handler, ends the process.
      if (gInstalled.load()) ::syscall(SYS_tgkill, ::getpid(), guiTid_, kFreezeSignal);
    } else if (!frozen) {
      reported = false;
    }
  }
}

}  // namespace kes::os
