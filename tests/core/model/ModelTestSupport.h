#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/messaging/IMessaging.h"
#include "core/messaging/Message.h"
#include "core/messaging/MessageDispatcher.h"
#include "tests/support/TestInstance.h"

namespace kes::test {

/// What one queue received: (tag, type, first parameter as int64, second as int64 or 0).
struct Received {
  int tag;
  std::string type;
  std::int64_t p0;
  std::int64_t p1;
  TObjectID sender;
  friend bool operator==(const Received&, const Received&) = default;
};

/// Collects messages of any number of queues in delivery order; any thread.
class Recorder {
 public:
  TMessageProc Proc(int tag) {
    return [this, tag](const Ref<IBaseMessage>& m) {
      std::lock_guard lock(mutex_);
      const std::int32_t n = m->GetDataCount();
      entries_.push_back({tag, m->GetMessageType(), n > 0 ? m->GetData(0).AsInt64() : 0,
                          n > 1 ? m->GetData(1).AsInt64() : 0, m->GetSender()});
      cv_.notify_all();
    };
  }
  std::vector<Received> Snapshot() {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  /// Waits for an event, not for time: the bound only stops a broken test from hanging.
  bool WaitFor(std::size_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return entries_.size() >= n; });
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Received> entries_;
};

/// Drains the dispatch thread: a marker posted to a queued handle arrives after everything
/// posted before it.
inline void DrainDispatchThread(TestInstance& instance) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  const TMessageHandle h = instance.Dispatcher().CreateQueue(
      [&](const Ref<IBaseMessage>&) {
        std::lock_guard lock(m);
        done = true;
        cv.notify_all();
      },
      false);
  instance.Dispatcher().PostMessage(h, MakeMessage("DRAIN", 0));
  std::unique_lock lock(m);
  cv.wait_for(lock, std::chrono::seconds(10), [&] { return done; });
  lock.unlock();
  instance.Dispatcher().DeleteQueue(h);
}

}  // namespace kes::test
