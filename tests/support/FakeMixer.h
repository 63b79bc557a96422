#pragma once

// A mixer backend in place of the sound system's, for the tests of the mixer actions and of the
// mixer objects of scripts.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/os/AlsaMixer.h"

namespace kes::test {

/// A sound card of the fake backend: named lines per destination; -1 is the destination line.
struct FakeCard {
  std::string name;
  std::vector<std::string> lines[2];
};

/// A mixer backend that records every call as a text ("mute 0 1 -1 on") and keeps the mute
/// states and volumes it was given. Test thread and the thread of an action run.
class FakeMixerBackend final : public os::IMixerBackend {
 public:
  explicit FakeMixerBackend(std::vector<FakeCard> cards) : cards_(std::move(cards)) {}
  std::vector<std::string> calls;
  std::map<std::string, bool> muted;
  std::map<std::string, std::pair<std::int32_t, std::int32_t>> volume;

  /// Devices opened so far.
  int opened = 0;

  std::int32_t DeviceCount() override { return static_cast<std::int32_t>(cards_.size()); }
  std::unique_ptr<os::IMixerDevice> Open(std::int32_t device) override;

 private:
  friend class FakeMixerDevice;
  std::vector<FakeCard> cards_;
};

class FakeMixerDevice final : public os::IMixerDevice {
 public:
  FakeMixerDevice(FakeMixerBackend& backend, std::int32_t device) : b_(backend), device_(device) {}
  std::string ProductName() override { return Card().name; }
  std::int32_t DestinationCount() override { return 2; }
  std::int32_t ConnectionCount(std::int32_t d) override {
    Check(d, 0);
    return static_cast<std::int32_t>(Card().lines[d].size());
  }
  std::string LineName(std::int32_t d, std::int32_t c) override {
    Check(d, c);
    return c < 0 ? "line" : Card().lines[d][static_cast<std::size_t>(c)];
  }
  void SetMute(std::int32_t d, std::int32_t c, bool mute) override {
    Check(d, c);
    b_.calls.push_back("mute " + Key(d, c) + (mute ? " on" : " off"));
    b_.muted[Key(d, c)] = mute;
  }
  bool IsMuted(std::int32_t d, std::int32_t c) override {
    Check(d, c);
    return b_.muted[Key(d, c)];
  }
  void GetVolume(std::int32_t d, std::int32_t c, std::int32_t& l, std::int32_t& r) override {
    Check(d, c);
    std::tie(l, r) = b_.volume[Key(d, c)];
  }
  void SetVolume(std::int32_t d, std::int32_t c, std::int32_t l, std::int32_t r) override {
    Check(d, c);
    b_.calls.push_back("volume " + Key(d, c) + " " + std::to_string(l) + " " + std::to_string(r));
    b_.volume[Key(d, c)] = {l, r};
  }

 private:
  const FakeCard& Card() { return b_.cards_[static_cast<std::size_t>(device_)]; }
  std::string Key(std::int32_t d, std::int32_t c) const {
    return std::to_string(device_) + " " + std::to_string(d) + " " + std::to_string(c);
  }
  void Check(std::int32_t d, std::int32_t c) {
    // As on a card: a destination without lines has no destination line either.
    if (d < 0 || d > 1 || c < -1 || c >= static_cast<std::int32_t>(Card().lines[d].size()) ||
        Card().lines[d].empty())
      throw os::MixerError("no line " + std::to_string(c));
  }
  FakeMixerBackend& b_;
  std::int32_t device_;
};

inline std::unique_ptr<os::IMixerDevice> FakeMixerBackend::Open(std::int32_t device) {
  if (device < 0 || device >= DeviceCount())
    throw os::MixerError("no mixer device " + std::to_string(device));
  ++opened;
  return std::make_unique<FakeMixerDevice>(*this, device);
}

}  // namespace kes::test
