/*
 * Keeps wakes and posted calls in one queue and runs them one at a time, on the thread that asks
 * for it. The handle from CreateWakeTarget owns its target, while the queue and the target list
 * hold weak references, so wakes of a destroyed handle do nothing. The mutex is released before a
 * callback runs, which lets callbacks post events or create targets themselves.
 */
#include "tests/support/FakeGuiLoop.h"

#include <algorithm>

namespace kes::test {

struct FakeGuiLoop::Target {
  std::function<void(TGuiWake)> onWake;
  bool polling = false;
};

namespace {
class TargetHandleImpl final : public IGuiWakeTarget {
 public:
  TargetHandleImpl(std::shared_ptr<void> target, std::function<void()> post, std::function<bool()> pending,
                   std::function<void()> poll)
      : target_(std::move(target)),
        post_(std::move(post)),
        pending_(std::move(pending)),
        poll_(std::move(poll)) {}
  void PostWake() override { post_(); }
  bool WakePending() const override { return pending_(); }
  void StartPolling(int) override { poll_(); }

 private:
  std::shared_ptr<void> target_;  // destroying the handle ends the target: its wakes are dropped
  std::function<void()> post_;
  std::function<bool()> pending_;
  std::function<void()> poll_;
};
}  // namespace

FakeGuiLoop::FakeGuiLoop() : guiThread_(std::this_thread::get_id()) {
  SetGuiEventLoop(this);
}

FakeGuiLoop::~FakeGuiLoop() {
  SetGuiEventLoop(nullptr);
}

std::unique_ptr<IGuiWakeTarget> FakeGuiLoop::CreateWakeTarget(std::function<void(TGuiWake)> onWake) {
  auto target = std::make_shared<Target>();
  target->onWake = std::move(onWake);
  std::weak_ptr<Target> weak = target;
  {
    std::lock_guard lock(mutex_);
    targets_.push_back(weak);
  }
  // The closures hold a plain pointer to the loop, so the loop must outlive any handle that still
  // posts or asks for pending wakes.
  return std::make_unique<TargetHandleImpl>(
      target,
      [this, weak] {
        std::lock_guard lock(mutex_);
        // The empty call marks the event as a wake; RunOne, LoseWakes and the pending check tell
        // the two kinds apart by it.
        events_.push_back(Event{weak, nullptr});
      },
      [this, raw = target.get()] {
        std::lock_guard lock(mutex_);
        // The raw pointer is only compared, never dereferenced. The handle holding this closure
        // keeps the target alive, so the address cannot be reused meanwhile.
        for (const auto& e : events_)
          if (!e.call && e.target.lock().get() == raw) return true;
        return false;
      },
      [weak] {
        if (auto t = weak.lock()) t->polling = true;
      });
}

void FakeGuiLoop::ReportUnhandled(std::exception_ptr error) noexcept {
  std::lock_guard lock(mutex_);
  unhandled_.push_back(error);
}

void FakeGuiLoop::Post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  events_.push_back(Event{{}, std::move(fn)});
}

bool FakeGuiLoop::RunOne() {
  Event event;
  {
    std::lock_guard lock(mutex_);
    if (events_.empty()) return false;
    event = std::move(events_.front());
    events_.pop_front();
  }
  // A wake whose target is gone runs nothing but still returns true, so RunPending counts it.
  if (event.call) {
    event.call();
  } else if (auto target = event.target.lock()) {
    auto onWake = target->onWake;  // the target may be destroyed by its own callback
    onWake(TGuiWake::Posted);
  }
  return true;
}

int FakeGuiLoop::RunPending() {
  int n = 0;
  // Events queued by a callback run in the same round: one call that posts another gives 2.
  while (RunOne())
    ++n;
  return n;
}

void FakeGuiLoop::LoseWakes() {
  std::lock_guard lock(mutex_);
  // Posted calls stay in their order: of wake, call, wake only the call is left.
  std::erase_if(events_, [](const Event& e) { return !e.call; });
}

void FakeGuiLoop::FireTimers() {
  // Strong references taken under the lock keep the targets alive while their callbacks run
  // without it.
  std::vector<std::shared_ptr<Target>> polling;
  {
    std::lock_guard lock(mutex_);
    for (auto& w : targets_)
      if (auto t = w.lock(); t && t->polling) polling.push_back(t);
  }
  for (auto& t : polling) {
    auto onWake = t->onWake;
    onWake(TGuiWake::Timer);
  }
}

std::size_t FakeGuiLoop::QueuedEvents() {
  std::lock_guard lock(mutex_);
  return events_.size();
}

std::vector<std::exception_ptr> FakeGuiLoop::Unhandled() {
  std::lock_guard lock(mutex_);
  return unhandled_;
}

}  // namespace kes::test
