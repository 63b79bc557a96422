#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kaudio/kaudio.h"

namespace kaudio::test {

/// Sample value that encodes a source frame exactly and is never 0 ((frame + 1) / 2^16 is exact
/// below 2^24).
inline float rampValue(Frames frame) {
  return float(frame + 1) / 65536.0f;
}
inline Frames rampFrame(float value) {
  return Frames(std::llround(double(value) * 65536.0)) - 1;
}

/// A seekable user source whose left channel is rampValue(frame) and right channel its negation
/// (mono: the ramp only). `length` < 0 is endless.
inline UserSource rampSource(int channels, Frames length) {
  auto pos = std::make_shared<Frames>(0);
  UserSource s;
  s.read = [pos, channels, length](std::span<float> out) {
    const Frames want = Frames(out.size()) / channels;
    const Frames n = length < 0 ? want : std::min(want, length - *pos);
    for (Frames i = 0; i < n; ++i) {
      out[std::size_t(i * channels)] = rampValue(*pos + i);
      for (int c = 1; c < channels; ++c)
        out[std::size_t(i * channels + c)] = -rampValue(*pos + i) * float(c);
    }
    *pos += n;
    return n;
  };
  s.seek = [pos, length](Frames p) {
    if (length >= 0 && p > length) return false;
    *pos = p;
    return true;
  };
  if (length >= 0) s.length = length;
  return s;
}

/// A constant (DC) source of `value` on every channel.
inline UserSource dcSource(int channels, float value, Frames length = -1) {
  auto pos = std::make_shared<Frames>(0);
  UserSource s;
  s.read = [pos, channels, value, length](std::span<float> out) {
    const Frames want = Frames(out.size()) / channels;
    const Frames n = length < 0 ? want : std::min(want, length - *pos);
    std::fill(out.begin(), out.begin() + std::ptrdiff_t(n * channels), value);
    *pos += n;
    return n;
  };
  s.seek = [pos](Frames p) {
    *pos = p;
    return true;
  };
  if (length >= 0) s.length = length;
  return s;
}

/// An engine on the offline backend with one or more devices, all initialised.
struct Offline {
  explicit Offline(std::vector<OfflineDeviceConfig> configs = {OfflineDeviceConfig{}}, double periodMs = 10.0,
                   std::function<void(const std::string&)> onWarning = {}) {
    auto b = std::make_unique<OfflineBackend>(configs);
    backend = b.get();
    EngineOptions options;
    options.periodMs = periodMs;
    options.onWarning = std::move(onWarning);
    engine = std::make_unique<Engine>(std::move(b), options);
    none = engine->initDevice(0, 44100);
    for (std::size_t i = 1; i <= configs.size(); ++i)
      devices.push_back(engine->initDevice(int(i), configs[i - 1].rate));
  }
  ~Offline() {
    devices.clear();
    none.reset();
    engine->drainReaper();
  }
  Device& dev(int index = 1) { return *devices[std::size_t(index - 1)]; }
  void frames(Frames n, int index = 1) { backend->advanceFrames(index, n); }
  const std::vector<float>& out(int index = 1) { return backend->recording(index); }
  float at(Frames frame, int channel, int index = 1) {
    const auto& rec = out(index);
    const int ch = dev(index).channels();
    return rec.at(std::size_t(frame * ch + channel));
  }
  /// First frame at or after `from` whose sample on `channel` differs from `value`, or -1.
  Frames firstNot(float value, int channel, Frames from = 0, int index = 1) {
    const auto& rec = out(index);
    const int ch = dev(index).channels();
    for (Frames f = from; f < Frames(rec.size()) / ch; ++f)
      if (rec[std::size_t(f * ch + channel)] != value) return f;
    return -1;
  }
  /// Text of a few frames around `frame`, for failure messages.
  std::string dump(Frames frame, int index = 1) {
    std::ostringstream s;
    const auto& rec = out(index);
    const int ch = dev(index).channels();
    for (Frames f = std::max<Frames>(0, frame - 3); f < std::min<Frames>(Frames(rec.size()) / ch, frame + 4);
         ++f) {
      s << f << ":";
      for (int c = 0; c < ch; ++c)
        s << " " << rec[std::size_t(f * ch + c)];
      s << "\n";
    }
    return s.str();
  }

  OfflineBackend* backend = nullptr;
  std::unique_ptr<Engine> engine;
  std::shared_ptr<Device> none;
  std::vector<std::shared_ptr<Device>> devices;
};

/// Makes every real-time violation abort the test process (allocation or blocking lock inside
/// the output callback), so all engine tests run under the check.
class AbortOnRtViolation : public ::testing::Environment {
 public:
  void SetUp() override { rt::setAbortOnViolation(true); }
  void TearDown() override { rt::setAbortOnViolation(false); }
};

}  // namespace kaudio::test
