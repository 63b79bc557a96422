/*
 * Keeps per-thread nesting depths for real-time and engine code, next to process-wide violation
 * counters. A scope touches only its own thread's depth, so the queries need no lock. The counters
 * are independent statistics, for which relaxed atomics are enough.
 */
#include "Realtime.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>

namespace kaudio::rt {

namespace {
thread_local int tlsRealtimeDepth = 0;
thread_local int tlsEngineDepth = 0;
std::atomic<std::uint64_t> gAllocations{0};
std::atomic<std::uint64_t> gBlockingLocks{0};
std::atomic<bool> gAbort{false};
}  // namespace

Scope::Scope() noexcept {
  // A depth instead of a flag lets scopes nest: leaving an inner one keeps the thread marked until
  // the outermost ends.
  ++tlsRealtimeDepth;
}
Scope::~Scope() {
  --tlsRealtimeDepth;
}

bool inRealtime() noexcept {
  return tlsRealtimeDepth > 0;
}

void noteAllocation() noexcept {
  // Counts every call, whatever the thread; testing inRealtime() is up to the caller, as
  // CheckedMutex::lock() does.
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (gAbort.load(std::memory_order_relaxed)) std::abort();
}

void noteBlockingLock() noexcept {
  gBlockingLocks.fetch_add(1, std::memory_order_relaxed);
  if (gAbort.load(std::memory_order_relaxed)) std::abort();
}

std::uint64_t allocations() noexcept {
  return gAllocations.load(std::memory_order_relaxed);
}
std::uint64_t blockingLocks() noexcept {
  return gBlockingLocks.load(std::memory_order_relaxed);
}
void setAbortOnViolation(bool on) noexcept {
  gAbort.store(on, std::memory_order_relaxed);
}

EngineThreadScope::EngineThreadScope() noexcept {
  ++tlsEngineDepth;
}
EngineThreadScope::~EngineThreadScope() {
  --tlsEngineDepth;
}
bool onEngineThread() noexcept {
  return tlsEngineDepth > 0;
}

void nameThread(const char* name) noexcept {
  pthread_setname_np(pthread_self(), name);
}

bool raiseThreadPriority(int priority) noexcept {
  sched_param param{};
  // Lifts too low a priority to the smallest SCHED_FIFO accepts: on Linux 0 becomes 1.
  param.sched_priority = std::max(sched_get_priority_min(SCHED_FIFO), priority);
  if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) return true;
  return setpriority(PRIO_PROCESS, 0, -10) == 0;
}

}  // namespace kaudio::rt
