#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kes::os {

/// Installs handlers for the fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) that append
/// a report with the signal, the thread's full name and a back trace to `reportFile`, then let
/// the signal take its default course (so the exit status and core dumps stay as they were).
/// Call once from the main thread at start; calling again only changes the file.
void InstallCrashHandlers(const std::string& reportFile);
/// The report file in use ("" before InstallCrashHandlers).
std::string CrashReportFile();

/// Remembers the full name of a kernel thread for reports (the kernel keeps only 15 bytes). Safe
/// to call from any thread; the table is read inside the signal handler without locks.
void NoteThreadName(int tid, const std::string& name) noexcept;
void ForgetThreadName(int tid) noexcept;

/// Appends a report with `title` and the calling thread's back trace to the report file.
/// Async-signal-safe once the handlers are installed.
void WriteReport(const char* title) noexcept;

/// Watches the GUI thread: every period it hands a probe to `post` (which must run it on the GUI
/// thread); when no probe and no Feed() has been seen for the timeout, it writes one freeze report
/// with the GUI thread's back trace, and another only after the thread has recovered. A timeout
/// of 0 or less turns the watchdog off. Start and Stop from one thread; Feed from the GUI thread.
class FreezeWatchdog {
 public:
  using Poster = std::function<void(std::function<void()>)>;
  FreezeWatchdog();
  ~FreezeWatchdog();
  FreezeWatchdog(const FreezeWatchdog&) = delete;
  FreezeWatchdog& operator=(const FreezeWatchdog&) = delete;

  /// `guiTid` is the kernel id of the watched thread (the caller's when 0).
  void Start(std::chrono::milliseconds timeout, Poster post, int guiTid = 0);
  void Stop();
  /// The GUI thread's sign of life.
  void Feed() noexcept;
  /// How many freeze reports were written.
  int FreezeCount() const;

 private:
  void Run();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::chrono::milliseconds timeout_{0};
  Poster post_;
  int guiTid_ = 0;
  /// What probes touch: they may still wait in the GUI's queue after the watchdog has gone.
  struct Shared;
  std::shared_ptr<Shared> shared_;
  int freezes_ = 0;
  std::thread thread_;
};

}  // namespace kes::os
