#pragma once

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
};
KES_REGISTER_INTERFACE(IMutex);

/// One re-entrant section: read and write sections exclude each other and nest in any order for
/// the holding thread. Never take it on the audio thread.
class TMutex final : public TInterfacedObject, public virtual IMutex {
 public:
  void BeginRead() override { m_.lock(); }
  void EndRead() override { m_.unlock(); }
  bool BeginWrite() override {
    m_.lock();
    return true;
  }
  void EndWrite() override { m_.unlock(); }
  /// Non-blocking attempt at the write section.
  bool TryBeginWrite() { return m_.try_lock(); }

 private:
  std::recursive_mutex m_;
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
