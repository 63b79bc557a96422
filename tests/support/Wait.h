#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "core/messaging/SimpleThread.h"

namespace kes::test {

/// How long a test waits for another thread or process before it calls the wait failed. Only a
/// failing test waits this long; it is generous because a machine that runs every test binary at
/// once under ThreadSanitizer runs threads ten or more times slower than an idle one.
inline constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(30);

/// Polls `done` every 10 ms until it holds or `limit` has passed, and answers whether it holds.
/// For waiting on other threads and processes (the dispatch thread, servers); behaviour that
/// depends on time itself is tested with the manual clock instead.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kPatience) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

/// Waits until no thread of a playback control is left (each leaves the thread registry once its
/// control is gone; a control released while its own thread handles a message goes a moment
/// later, on that thread).
inline bool PlaybackControlThreadsGone() {
  return WaitUntil([] {
    for (const auto& [tid, name] : ThreadRegistry::All())
      if (name.find("TPlaybackControl") != std::string::npos) return false;
    return true;
  });
}

}  // namespace kes::test
