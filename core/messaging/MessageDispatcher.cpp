/*
 * Routes posted messages to registered handlers by handle. A post to a direct queue runs its
 * handler in the posting thread, while other posts wait in dispatchQueue_ until DispatchLoop takes
 * them; delayed posts wait in delayQueue_ until DelayLoop posts them like new ones. Both ways end
 * in Deliver, which looks the handle up again and records the running delivery in delivering_.
 * DeleteQueue relies on that record to wait until no other thread is still inside the handler.
 */
#include "core/messaging/MessageDispatcher.h"

#include <algorithm>

#include "core/types/Clock.h"

namespace kes {

TMessageDispatcher::TMessageDispatcher(TThreadPriority dispatchPriority) : random_(std::random_device{}()) {
  dispatchThread_ = std::make_unique<TSimpleThread>(true, [this](TThreadContext& ctx) { DispatchLoop(ctx); });
  dispatchThread_->SetName("DispatchThread");
  dispatchThread_->SetPriority(dispatchPriority);
  // The dispatch thread must exist before the delay thread starts, because DelayLoop calls
  // PostMessage, which signals dispatchThread_. Both start in the constructor body, when the
  // mutexes and queues they use are already built.
  dispatchThread_->Start();
  delayThread_ = std::make_unique<TSimpleThread>(true, [this](TThreadContext& ctx) { DelayLoop(ctx); });
  delayThread_->SetName("DelayThread");
  delayThread_->SetPriority(tpNormal);
  delayThread_->Start();
}

TMessageDispatcher::~TMessageDispatcher() {
  Stop();
}

void TMessageDispatcher::Stop() {
  // The thread objects stay until destruction, so concurrent posts may still signal them.
  for (TSimpleThread* t : {delayThread_.get(), dispatchThread_.get()}) {
    // The delay thread ends first, since it feeds the dispatch queue. Terminate sets the flag the
    // loop tests, and WaitFor returns after the delivery in progress, so entries still queued are
    // not handled.
    t->Terminate();
    t->Signal();
    t->WaitFor();
  }
  std::deque<DelayEntry> delayed;
  std::deque<std::pair<TMessageHandle, Ref<IBaseMessage>>> queued;
  {
    std::lock_guard lock(delayMutex_);
    delayed.swap(delayQueue_);
  }
  {
    std::lock_guard lock(dispatchMutex_);
    queued.swap(dispatchQueue_);
  }
  // Released here, outside the locks: dropping a message may free objects that post.
}

TMessageHandle TMessageDispatcher::CreateQueue(TMessageProc proc, bool direct) {
  auto registration = std::make_shared<const Registration>(Registration{direct, std::move(proc)});
  std::lock_guard lock(registryMutex_);
  std::uniform_int_distribution<std::uint32_t> draw(0, 0x7FFFFFFEu);
  TMessageHandle handle;
  do {
    // Draws from 0 to 0x7FFFFFFE until the value is unused. Zero is a possible handle, so callers
    // can't use it to mean "none".
    handle = draw(random_);
  } while (registry_.count(handle) != 0);
  registry_.emplace(handle, std::move(registration));
  return handle;
}

void TMessageDispatcher::DeleteQueue(TMessageHandle handle) {
  std::shared_ptr<const Registration> freed;  // released after the lock
  std::unique_lock lock(registryMutex_);
  auto it = registry_.find(handle);
  if (it == registry_.end()) return;
  freed = std::move(it->second);
  // The entry goes before the wait: from here Deliver no longer finds the handle, so no new
  // delivery can begin and the wait only has to outlast those already recorded.
  registry_.erase(it);
  std::erase(catchAll_, handle);
  // Wait while another thread delivers to this queue, so that its owner outlives the handler;
  // a handler that frees its own queue does not wait for itself.
  const auto me = std::this_thread::get_id();
  deliveryEnded_.wait(lock, [&] {
    return std::none_of(delivering_.begin(), delivering_.end(),
                        [&](const Delivering& d) { return d.handle == handle && d.thread != me; });
  });
  lock.unlock();
}

void TMessageDispatcher::SetCatchAll(TMessageHandle handle, bool value) {
  std::lock_guard lock(registryMutex_);
  if (registry_.count(handle) == 0) return;
  // Removing first prevents duplicates, which would deliver a broadcast twice. Setting a handle
  // again moves it to the end: with 7, 9, 12, setting 9 gives 7, 12, 9.
  std::erase(catchAll_, handle);
  if (value) catchAll_.push_back(handle);
}

void TMessageDispatcher::PostMessage(TMessageHandle handle, const Ref<IBaseMessage>& message) {
  bool direct;
  {
    std::lock_guard lock(registryMutex_);
    auto it = registry_.find(handle);
    if (it == registry_.end()) return;
    direct = it->second->direct;
  }
  if (direct) {
    // The registry lock is already released, so the handler may itself post, create or delete
    // queues.
    Deliver(handle, message);
    return;
  }
  {
    std::lock_guard lock(dispatchMutex_);
    dispatchQueue_.emplace_back(handle, message);
  }
  dispatchThread_->Signal();
}

void TMessageDispatcher::PostMessageDelayed(TMessageHandle handle, std::int32_t delayMs,
                                            const Ref<IBaseMessage>& message) {
  {
    std::lock_guard lock(delayMutex_);
    const std::int64_t due = TickCount64() + delayMs;
    // upper_bound finds the place after equal due times: a new 200 among 100, 200, 200, 300 goes
    // just before 300. The handle isn't checked until the entry is due.
    auto pos = std::upper_bound(delayQueue_.begin(), delayQueue_.end(), due,
                                [](std::int64_t d, const DelayEntry& e) { return d < e.due; });
    delayQueue_.insert(pos, DelayEntry{handle, message, due});
  }
  // Wakes DelayLoop so that it recomputes its wait; otherwise an entry due in 50 ms could sit out
  // a wait of up to 1000 ms.
  delayThread_->Signal();
}

void TMessageDispatcher::BroadcastMessage(const Ref<IBaseMessage>& message) {
  // Posting to a snapshot keeps direct handlers outside the registry lock; every post looks the
  // handle up again, so a queue deleted meanwhile receives nothing.
  std::vector<TMessageHandle> targets;
  {
    std::lock_guard lock(registryMutex_);
    targets = catchAll_;
  }
  for (TMessageHandle h : targets)
    PostMessage(h, message);
}

void TMessageDispatcher::Deliver(TMessageHandle handle, const Ref<IBaseMessage>& message) {
  std::shared_ptr<const Registration> registration;
  const auto me = std::this_thread::get_id();
  {
    std::lock_guard lock(registryMutex_);
    auto it = registry_.find(handle);
    if (it == registry_.end()) return;
    // This copy keeps the handler alive while it runs, even if it deletes its own queue.
    registration = it->second;
    delivering_.push_back({handle, me});
  }
  try {
    if (registration->proc) registration->proc(message);
  } catch (...) {
    // Handler failures are the queue kinds' business; the dispatcher goes on.
  }
  std::lock_guard lock(registryMutex_);
  // A direct handler that posts to its own queue nests deliveries, giving several equal records.
  // Removing one per return keeps the count right.
  auto it = std::find_if(delivering_.begin(), delivering_.end(),
                         [&](const Delivering& d) { return d.handle == handle && d.thread == me; });
  if (it != delivering_.end()) delivering_.erase(it);
  // Waiters in DeleteQueue may be watching different handles, so all of them must test their
  // condition again.
  deliveryEnded_.notify_all();
}

void TMessageDispatcher::DispatchLoop(TThreadContext& ctx) {
  while (!ctx.Terminated()) {
    std::pair<TMessageHandle, Ref<IBaseMessage>> entry;
    bool have = false;
    {
      std::lock_guard lock(dispatchMutex_);
      if (!dispatchQueue_.empty()) {
        entry = std::move(dispatchQueue_.front());
        dispatchQueue_.pop_front();
        have = true;
      }
    }
    if (have) {
      Deliver(entry.first, entry.second);
    } else {
      // Reached only with an empty queue. A post arriving between the check and this call isn't
      // lost, because the thread context remembers its signal and the wait returns at once.
      ctx.WaitForSignal(10000);
    }
  }
}

void TMessageDispatcher::DelayLoop(TThreadContext& ctx) {
  std::vector<DelayEntry> due;
  while (!ctx.Terminated()) {
    std::int64_t wait = 1000;
    {
      std::lock_guard lock(delayMutex_);
      const std::int64_t now = TickCount64();
      // Every entry that is due goes out in this pass; none before its time.
      while (!delayQueue_.empty() && delayQueue_.front().due <= now) {
        due.push_back(std::move(delayQueue_.front()));
        delayQueue_.pop_front();
      }
      // At 5000 with the next entry due at 5250 the wait is 250 ms; with 9000 it is capped at
      // 1000.
      if (!delayQueue_.empty()) wait = std::min<std::int64_t>(1000, delayQueue_.front().due - now);
    }
    // Posted outside the delay lock, so a handler may post delayed messages again. Handlers of
    // direct queues run right here, in the delay thread, and hold up later entries while they do.
    for (auto& e : due)
      PostMessage(e.handle, e.message);
    due.clear();
    ctx.WaitForSignal(static_cast<int>(wait));
  }
}

std::vector<TMessageHandle> TMessageDispatcher::CatchAllHandles() const {
  std::lock_guard lock(registryMutex_);
  return catchAll_;
}

bool TMessageDispatcher::IsRegistered(TMessageHandle handle) const {
  std::lock_guard lock(registryMutex_);
  return registry_.count(handle) != 0;
}

}  // namespace kes
