/*
 * Drives a watchdog against a loop that can be frozen on demand and checks its freeze count, with
 * sleeps of three timeouts where nothing new may be counted.
 */
#include <gtest/gtest.h>

#include "platform/os/CrashReporter.h"
#include "tests/platform/os/FakeLoop.h"

namespace kes::os {
namespace {

using test::FakeLoop;
using test::WaitFor;

TEST(FreezeWatchdogTest, ReportsEachFreezeOnce) {
  FakeLoop loop;
  FreezeWatchdog watchdog;
  watchdog.Start(std::chrono::milliseconds(100), [&](std::function<void()> fn) { loop.Post(std::move(fn)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(watchdog.FreezeCount(), 0) << "a loop that answers is not frozen";
  loop.Hang(true);
  EXPECT_TRUE(WaitFor([&] { return watchdog.FreezeCount() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(watchdog.FreezeCount(), 1) << "one report per freeze";
  // The loop now runs the queued work and answers again. That ends the first freeze, so the next
  // hang counts as a second one instead of a continuation.
  loop.Hang(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  loop.Hang(true);
  EXPECT_TRUE(WaitFor([&] { return watchdog.FreezeCount() == 2; }));
  watchdog.Stop();
  loop.Hang(false);
}

TEST(FreezeWatchdogTest, ZeroOrNegativeTimeoutWatchesNothing) {
  FreezeWatchdog watchdog;
  int posts = 0;
  // Both calls go to the same watchdog, and neither may post a probe: the counter stays at 0 for
  // both the negative and the zero timeout.
  watchdog.Start(std::chrono::milliseconds(-5), [&](std::function<void()>) { ++posts; });
  watchdog.Start(std::chrono::milliseconds(0), [&](std::function<void()>) { ++posts; });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(posts, 0);
  EXPECT_EQ(watchdog.FreezeCount(), 0);
}

}  // namespace
}  // namespace kes::os
