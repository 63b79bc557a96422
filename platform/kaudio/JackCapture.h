#pragma once

#include <array>
#include <atomic>
#include <string>
#include <vector>

#include "Realtime.h"
#include "RecordBackend.h"

struct _jack_client;

namespace kaudio {

/// JACK capture through a client of our own on the server of JACK_DEFAULT_SERVER: one record device
/// per client with physical capture ports. Control threads create, open and free it (after its
/// record channels); JACK's process thread copies the ports into the channels' rings.
class JackCapture final : public RecordBackend {
 public:
  /// Without a server there are no devices, and open() fails with Err::Driver.
  explicit JackCapture(const std::string& clientName = "kaudio-capture");
  ~JackCapture() override;
  JackCapture(const JackCapture&) = delete;
  JackCapture& operator=(const JackCapture&) = delete;

  std::string name() const override { return "jack"; }
  std::vector<RecordDeviceInfo> devices() override;
  /// The server fixes the rate; at most the device's capture ports are connected.
  std::unique_ptr<RecordInput> open(int index, int rate, int channels, const RecordTiming& timing) override;

  bool connected() const noexcept { return client_ != nullptr; }
  /// The server's rate (0 without a server) and our client's name on it.
  int rate() const noexcept { return rate_; }
  std::string clientName() const;

 private:
  class Capture;
  /// The capture ports of one source client, in the server's order.
  struct Group {
    std::string client;
    std::vector<std::string> ports;
  };
  static constexpr int kSlots = 32;
  static int process(std::uint32_t frames, void* self);
  static void shutdown(void* self);
  void attach(Capture* capture);
  void detach(Capture* capture);

  _jack_client* client_ = nullptr;
  int rate_ = 0;
  std::vector<Group> groups_;
  rt::Mutex mutex_;
  int nextStream_ = 1;
  std::array<std::atomic<Capture*>, kSlots> slots_{};
  std::atomic<bool> inProcess_{false};
  std::atomic<std::uint64_t> cycles_{0};
  std::atomic<bool> shutdown_{false};
};

}  // namespace kaudio
