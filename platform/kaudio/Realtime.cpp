#include "Realtime.h"

#include <pthread.h>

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
  ++tlsRealtimeDepth;
}
Scope::~Scope() {
  --tlsRealtimeDepth;
}

bool inRealtime() noexcept {
  return tlsRealtimeDepth > 0;
}

void noteAllocation() noexcept {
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

}  // namespace kaudio::rt
