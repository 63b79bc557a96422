#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace kaudio::rt {

/// Marks the calling thread as running real-time audio code for the scope's lifetime.
/// Used by the backends around their output callbacks; any thread may use it; RT-safe.
class Scope {
 public:
  Scope() noexcept;
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

bool inRealtime() noexcept;

/// Violation reports. The test build's allocation hook calls noteAllocation(); kaudio's mutexes
/// call noteBlockingLock() when lock() runs inside a Scope. With abort mode on, a violation aborts.
void noteAllocation() noexcept;
void noteBlockingLock() noexcept;
std::uint64_t allocations() noexcept;
std::uint64_t blockingLocks() noexcept;
void setAbortOnViolation(bool on) noexcept;

/// A mutex that reports a blocking lock() on a real-time thread; try_lock() is allowed there.
/// Any thread may use it.
template <class M>
class CheckedMutex {
 public:
  void lock() {
    if (inRealtime()) noteBlockingLock();
    m_.lock();
  }
  bool try_lock() { return m_.try_lock(); }
  void unlock() { m_.unlock(); }

 private:
  M m_;
};
using Mutex = CheckedMutex<std::mutex>;
using RecursiveMutex = CheckedMutex<std::recursive_mutex>;

/// Marks a thread of the engine (update, output, sync, render): the last reference to a channel
/// dropped on such a thread hands the channel to the reaper instead of freeing it in place.
class EngineThreadScope {
 public:
  EngineThreadScope() noexcept;
  ~EngineThreadScope();
  EngineThreadScope(const EngineThreadScope&) = delete;
  EngineThreadScope& operator=(const EngineThreadScope&) = delete;
};

bool onEngineThread() noexcept;

/// Gives the calling thread its (at most 15 byte) system name.
void nameThread(const char* name) noexcept;
/// Asks a real-time schedule (SCHED_FIFO at `priority`, low: sound servers run their callbacks
/// at 70 and more) for the calling thread, else a nice value of -10; false when the system allows
/// neither (the thread then runs at the normal priority). For the output threads, which mix on
/// deadlines (10), and the null backend's pacing threads, which stand in for a card (20).
bool raiseThreadPriority(int priority) noexcept;

}  // namespace kaudio::rt
