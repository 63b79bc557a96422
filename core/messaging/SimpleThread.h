#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/types/KestrovaTypes.h"

namespace kes {

/// The state a thread body works with: terminate flag, wake-up event, synchronisation with the
/// GUI thread. Shared by the thread and its TSimpleThread, so that a thread whose owner is freed
/// from inside the thread itself still finds it. Thread-safe.
class TThreadContext : public std::enable_shared_from_this<TThreadContext> {
 public:
  bool Terminated() const noexcept { return terminated_.load(std::memory_order_acquire); }
  void Terminate() noexcept;
  /// Returns at once when terminated; otherwise waits until signalled or `timeoutMs` passed and
  /// leaves the event not signalled. A signal given while not waiting is remembered.
  void WaitForSignal(int timeoutMs);
  void Signal() noexcept;
  /// Runs `fn` on the GUI thread and waits for it (directly when there is no GUI loop or this is
  /// the GUI thread). An exception from `fn` is raised here.
  void Synchronize(const std::function<void()>& fn);

 private:
  friend class TSimpleThread;
  void ServeSynchronize();

  std::atomic<bool> terminated_{false};
  std::mutex mutex_;
  std::condition_variable cv_;        // start, end and Synchronize
  std::condition_variable signalCv_;  // WaitForSignal only
  bool signalled_ = false;
  bool sleeping_ = false;  // the thread waits in WaitForSignal
  bool started_ = false;
  bool finished_ = false;
  const std::function<void()>* syncFn_ = nullptr;
  bool syncDone_ = false;
  std::exception_ptr syncError_;
};

/// The system's worker thread: runs one body once; the body loops by itself and checks
/// Terminated(). The destructor asks it to terminate, signals and waits; on the GUI thread the
/// wait keeps serving the thread's Synchronize calls; from inside the thread itself it detaches.
/// Owned by one owner (not reference counted).
class TSimpleThread {
 public:
  using Body = std::function<void(TThreadContext&)>;
  TSimpleThread(bool createSuspended, Body body);
  ~TSimpleThread();
  TSimpleThread(const TSimpleThread&) = delete;
  TSimpleThread& operator=(const TSimpleThread&) = delete;

  /// Starts a thread created suspended.
  void Start();
  /// The full name (kept in the thread registry); the OS name is cut to 15 bytes.
  void SetName(std::string fullName);
  void SetPriority(TThreadPriority priority);

  void Terminate() noexcept { context_->Terminate(); }
  bool Terminated() const noexcept { return context_->Terminated(); }
  void Signal() noexcept { context_->Signal(); }
  /// Waits for the body to return.
  void WaitFor();
  TThreadContext& Context() noexcept { return *context_; }

 private:
  struct Settings {
    std::mutex mutex;
    std::string name;
    TThreadPriority priority = TThreadPriority::tpNormal;
    int tid = 0;  // the kernel's thread id once running
  };
  static void Run(std::shared_ptr<TThreadContext> context, std::shared_ptr<Settings> settings, Body body);
  static void Apply(Settings& settings);

  std::shared_ptr<TThreadContext> context_ = std::make_shared<TThreadContext>();
  std::shared_ptr<Settings> settings_ = std::make_shared<Settings>();
  std::thread thread_;
};

/// Full names of the live threads (Linux cuts names at 15 bytes), for logs and crash reports.
class ThreadRegistry {
 public:
  static void Register(int tid, std::string name);
  static void Unregister(int tid);
  /// The full name of a thread, or "" when unknown.
  static std::string Name(int tid);
  static std::map<int, std::string> All();
  /// The calling thread's kernel id.
  static int CurrentTid() noexcept;
};

/// The nice value for a priority step (lowering needs no privilege; raising may be refused).
int NiceForPriority(TThreadPriority priority) noexcept;

}  // namespace kes
