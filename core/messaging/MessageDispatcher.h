#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/messaging/IMessaging.h"
#include "core/messaging/SimpleThread.h"
#include "core/object/InterfacedObject.h"

namespace kes {

/// The instance's switchboard between message queues. Owned by the instance (not reference
/// counted). Runs "DispatchThread" (handlers of all default queues, one at a time, in posting
/// order) and "DelayThread" (releases delayed posts when due). Every operation is thread-safe.
/// Lock order: registry, then nothing; the dispatch and delay locks are leaves. No handler ever
/// runs while one of the dispatcher's locks is held.
class TMessageDispatcher final : public TSemiInterfacedObject, public virtual IMessageDispatcher {
 public:
  explicit TMessageDispatcher(TThreadPriority dispatchPriority = tpLower);
  ~TMessageDispatcher() override;

  TMessageHandle CreateQueue(TMessageProc proc, bool direct) override;
  void DeleteQueue(TMessageHandle handle) override;
  void PostMessage(TMessageHandle handle, const Ref<IBaseMessage>& message) override;
  void PostMessageDelayed(TMessageHandle handle, std::int32_t delayMs,
                          const Ref<IBaseMessage>& message) override;
  void BroadcastMessage(const Ref<IBaseMessage>& message) override;
  void SetCatchAll(TMessageHandle handle, bool value) override;

  /// Stops the delay thread, then the dispatch thread; undelivered messages are released.
  /// Idempotent; the destructor calls it.
  void Stop();

  /// The catch-all handles in order (diagnostics and tests).
  std::vector<TMessageHandle> CatchAllHandles() const;
  bool IsRegistered(TMessageHandle handle) const;

 private:
  struct Registration {
    bool direct;
    TMessageProc proc;
  };
  struct Delivering {
    TMessageHandle handle;
    std::thread::id thread;
  };
  struct DelayEntry {
    TMessageHandle handle;
    Ref<IBaseMessage> message;
    std::int64_t due;
  };

  void Deliver(TMessageHandle handle, const Ref<IBaseMessage>& message);
  void DispatchLoop(TThreadContext& ctx);
  void DelayLoop(TThreadContext& ctx);

  mutable std::mutex registryMutex_;
  std::condition_variable deliveryEnded_;
  std::unordered_map<TMessageHandle, std::shared_ptr<const Registration>> registry_;
  std::vector<TMessageHandle> catchAll_;
  std::vector<Delivering> delivering_;
  std::mt19937_64 random_;

  std::mutex dispatchMutex_;
  std::deque<std::pair<TMessageHandle, Ref<IBaseMessage>>> dispatchQueue_;

  std::mutex delayMutex_;
  std::deque<DelayEntry> delayQueue_;  // sorted by due time; equal times in posting order

  std::unique_ptr<TSimpleThread> dispatchThread_;
  std::unique_ptr<TSimpleThread> delayThread_;
};

}  // namespace kes
