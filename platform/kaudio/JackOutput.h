#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Backend.h"
#include "Clock.h"

namespace kaudio {

/// Output devices on the JACK server of JACK_DEFAULT_SERVER: one device per client that owns
/// physical playback ports ("JACK: system"), its outputs those ports, its rate the server's.
/// Opening a device registers a client of our own with one output port per output; starting
/// activates it and connects the ports by name, stopping deactivates it. Control threads list,
/// open, start and stop; JACK's process thread only copies the device's ring into the ports.
class JackOutput final : public Backend {
 public:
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

  /// Whether a server answered at construction, and its rate and period (0 without one).
  bool connected() const noexcept { return rate_ > 0; }
  int rate() const noexcept { return rate_; }
  int period() const noexcept { return period_; }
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

  std::string clientName_;
  SteadyClock clock_;
  int rate_ = 0;
  int period_ = 0;
  std::vector<Group> groups_;
  std::atomic<bool> failNextStart_{false};
};

}  // namespace kaudio
