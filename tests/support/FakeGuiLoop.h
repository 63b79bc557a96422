#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/messaging/GuiEventLoop.h"

namespace kes::test {

/// A GUI event loop driven by the test: the thread that made it is the GUI thread, posted wakes
/// and calls wait until the test runs them with RunPending(), and FireTimers() plays the polling
/// timers. Installs itself as the process's GUI loop for its lifetime.
class FakeGuiLoop final : public IGuiEventLoop {
 public:
  FakeGuiLoop();
  ~FakeGuiLoop() override;

  bool IsGuiThread() const noexcept override { return std::this_thread::get_id() == guiThread_; }
  std::unique_ptr<IGuiWakeTarget> CreateWakeTarget(std::function<void(TGuiWake)> onWake) override;
  void ReportUnhandled(std::exception_ptr error) noexcept override;
  void Post(std::function<void()> fn) override;
  void KeepAlive() noexcept override {}

  /// Runs queued wakes and calls, in order, until none are left; answers how many ran.
  int RunPending();
  /// Runs only the first queued event (a wake or a call); false when none waits.
  bool RunOne();
  /// Drops every queued wake, as if the window messages had been lost.
  void LoseWakes();
  /// Fires the timer of every target that polls.
  void FireTimers();
  std::size_t QueuedEvents();
  std::vector<std::exception_ptr> Unhandled();

 private:
  struct Target;
  struct Event {
    std::weak_ptr<Target> target;  // empty for posted calls
    std::function<void()> call;
  };

  std::thread::id guiThread_;
  std::mutex mutex_;
  std::deque<Event> events_;
  std::vector<std::weak_ptr<Target>> targets_;
  std::vector<std::exception_ptr> unhandled_;
};

}  // namespace kes::test
