/*
 * Runs posted functions in order on one thread, which a test can freeze and release at will. Post,
 * Hang and the destructor change the shared state under one mutex and then notify the thread,
 * which rechecks that state before it takes the next item. Work posted during a hang stays queued
 * and runs after the release.
 */
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "tests/support/Wait.h"

namespace kes::os::test {

/// A stand-in for the GUI loop: runs posted work on its own thread unless it is told to hang.
class FakeLoop {
 public:
  FakeLoop() : thread_([this] { Run(); }) {}
  ~FakeLoop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      // Without this a hung loop would leave its queue unrun: the wait ends on stop_, and the
      // inner loop then drains what is left.
      hung_ = false;
    }
    cv_.notify_all();
    thread_.join();
  }
  void Post(std::function<void()> fn) {
    {
      std::lock_guard lock(mutex_);
      work_.push_back(std::move(fn));
    }
    cv_.notify_all();
  }
  void Hang(bool hung) {
    {
      std::lock_guard lock(mutex_);
      hung_ = hung;
    }
    cv_.notify_all();
  }
  int Tid() const { return tid_.load(); }

 private:
  void Run() {
    tid_ = static_cast<int>(::syscall(SYS_gettid));
    std::unique_lock lock(mutex_);
    while (!stop_) {
      cv_.wait(lock, [this] { return stop_ || (!hung_ && !work_.empty()); });
      while (!hung_ && !work_.empty()) {
        auto fn = std::move(work_.front());
        work_.pop_front();
        // The lock is dropped so that the function may itself call Post or Hang. A hang set
        // meanwhile takes effect before the next item, not inside the running one.
        lock.unlock();
        fn();
        lock.lock();
      }
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> work_;
  bool hung_ = false;
  bool stop_ = false;
  std::atomic<int> tid_{0};
  // Declared last, so the mutex, queue and flags exist before the thread starts to use them.
  std::thread thread_;
};

inline bool WaitFor(const std::function<bool()>& condition) {
  return ::kes::test::WaitUntil(condition);
}

}  // namespace kes::os::test
