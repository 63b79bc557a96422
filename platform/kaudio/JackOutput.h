#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Backend.h"
#include "Clock.h"

namespace kaudio {

/// Output devices on the JACK server of JACK_DEFAULT_SERVER: one device per client that owns
/// physical playback ports ("JACK: system"), its outputs those ports, its rate the server's.
/// Opening a device registers a client of our own with one output port per output; starting
/// activates it and connects the ports by name, stopping deactivates it. Control threads list,
/// open, start and stop; JACK's process thread only copies the device's ring into the ports.
/// What the server tells the open clients (shut down, a new period) reaches the owner through
/// JackEvents on the backend's own watcher thread.
class JackOutput final : public Backend {
 public:
  /// What happened on the server while devices were open, told on the watcher thread (never on
  /// JACK's threads, never with a kaudio lock held). The handlers must not free this backend.
  /// Without a handler kaudio logs the news itself (a lost device at error level).
  struct Events {
    /// The server of device `index` (1-based) went away or shut the client down; `reason` is
    /// the server's text. Told once per open device.
    std::function<void(int index, const std::string& reason)> lost;
    /// The server's period (frames per process call) changed to `frames`.
    std::function<void(int frames)> period;
  };

  /// Looks at the server once; without a server there are no devices and open() fails with
  /// Err::Driver. `clientName` names the clients the devices register.
  explicit JackOutput(std::string clientName = "kaudio-out");
  ~JackOutput() override;

  std::string name() const override { return "jack"; }
  std::vector<DeviceInfo> devices() override;
  /// `index` 1-based; the server fixes the rate (`rate` is ignored), `channels` 0 = all outputs.
  std::unique_ptr<BackendStream> open(int index, int rate, int channels, DeviceSink& sink) override;
  /// The steady clock: the device's frame clock follows the JACK periods through its anchors.
  Clock& clock() override { return clock_; }

  /// Whether a server answered at construction, and its rate and period (0 without one). The
  /// period follows the server's changes seen by an open device, and is read anew at each open.
  bool connected() const noexcept { return rate_ > 0; }
  int rate() const noexcept { return rate_; }
  int period() const noexcept { return period_.load(std::memory_order_acquire); }
  /// Replaces the handlers (empty ones drop the news). When it returns, no call of the previous
  /// handlers is still running; never call it from a handler.
  void setEvents(Events events);
  /// The full names of the physical ports of device `index` (1-based; empty when there is none).
  std::vector<std::string> ports(int index) const;
  /// The client name requested for device `index`'s client (the server may add a suffix).
  std::string clientName() const { return clientName_; }
  /// For tests of the layers above: the next start() fails as a refused connection would, after
  /// the client was activated (which it undoes).
  void failNextStart() noexcept { failNextStart_.store(true); }

 private:
  class Stream;
  /// The physical playback ports of one client, in the server's order.
  struct Group {
    std::string client;
    std::vector<std::string> ports;
  };

  void addStream(Stream* stream, int index);
  void removeStream(Stream* stream);
  /// Polls the open streams' flags (JACK's callbacks only set them) and tells the handlers.
  void watch();

  std::string clientName_;
  SteadyClock clock_;
  int rate_ = 0;
  std::atomic<int> period_{0};
  std::vector<Group> groups_;
  std::atomic<bool> failNextStart_{false};

  /// The open streams with their device index; guarded by watchMutex_ (a leaf).
  std::mutex watchMutex_;
  std::condition_variable watchCv_;
  std::vector<std::pair<Stream*, int>> streams_;
  bool watchStop_ = false;
  std::thread watcher_;
  /// Held while a handler runs, so that setEvents() waits for it.
  std::mutex eventsMutex_;
  Events events_;
};

}  // namespace kaudio
