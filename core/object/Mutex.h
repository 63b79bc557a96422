#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "core/object/InterfacedObject.h"

namespace kes {

/// A lock with read and write sections. BeginWrite answers whether no other thread wrote
/// while the caller waited (False: data read before may have changed).
struct IMutex : virtual IInterface {
  KES_IID("{45938332-1313-4397-BFA0-64893252D286}");
  virtual void BeginRead() = 0;
  virtual void EndRead() = 0;
  virtual bool BeginWrite() = 0;
  virtual void EndWrite() = 0;
  /// Whether the calling thread is inside a read or write section now (so that slow work can
  /// be moved out of the section when it is not).
  virtual bool HeldByCurrentThread() = 0;
};
KES_REGISTER_INTERFACE(IMutex);

/// One re-entrant section: read and write sections exclude each other and nest in any order for
/// the holding thread. Never take it on the audio thread.
class TMutex final : public TInterfacedObject, public virtual IMutex {
 public:
  void BeginRead() override { Enter(); }
  void EndRead() override { Leave(); }
  bool BeginWrite() override {
    Enter();
    return true;
  }
  void EndWrite() override { Leave(); }
  bool HeldByCurrentThread() override {
    return owner_.load(std::memory_order_acquire) == std::this_thread::get_id();
  }
  /// Non-blocking attempt at the write section.
  bool TryBeginWrite() {
    if (!m_.try_lock()) return false;
    Entered();
    return true;
  }

 private:
  void Enter() {
    m_.lock();
    Entered();
  }
  void Entered() {
    if (depth_++ == 0) owner_.store(std::this_thread::get_id(), std::memory_order_release);
  }
  void Leave() {
    if (--depth_ == 0) owner_.store(std::thread::id{}, std::memory_order_release);
    m_.unlock();
  }

  std::recursive_mutex m_;
  // Written only by the holder; read by any thread, which can only find its own id there
  // while it holds the section.
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;
};

/// Multi-reader, exclusive-writer lock with re-entrant readers and writers. A writer may read;
/// a reader may ask for the write section (it leaves its read sections while it waits, so two
/// upgrading readers cannot deadlock, and gets them back with the write section).
class TRWMutex final : public TInterfacedObject, public virtual IMutex {
 public:
  void BeginRead() override;
  void EndRead() override;
  bool BeginWrite() override;
  void EndWrite() override;
  bool HeldByCurrentThread() override;
  /// Writers waiting now (diagnostics and tests).
  int WaitingWriters();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::thread::id writer_{};
  int writeDepth_ = 0;
  int waitingWriters_ = 0;
  std::uint64_t writeSerial_ = 0;
  // Writers are served in the order they asked (fair, and predictable for upgrading readers).
  std::uint64_t nextTicket_ = 0;
  std::uint64_t servingTicket_ = 0;
  std::unordered_map<std::thread::id, int> readers_;  // read depth per thread
};

/// Holds a read section for a scope (EndRead cannot fail, so a destructor may run it).
template <class L>
class ReadGuard {
 public:
  explicit ReadGuard(L& lock) : lock_(lock) { lock_.BeginRead(); }
  ~ReadGuard() { lock_.EndRead(); }
  ReadGuard(const ReadGuard&) = delete;
  ReadGuard& operator=(const ReadGuard&) = delete;

 private:
  L& lock_;
};

/// Holds a write section of an IMutex for a scope.
class WriteGuard {
 public:
  explicit WriteGuard(IMutex& lock) : lock_(lock) { lock_.BeginWrite(); }
  ~WriteGuard() { lock_.EndWrite(); }
  WriteGuard(const WriteGuard&) = delete;
  WriteGuard& operator=(const WriteGuard&) = delete;

 private:
  IMutex& lock_;
};

}  // namespace kes
