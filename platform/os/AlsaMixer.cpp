/*
 * Reads and sets the volume and mute controls of sound cards through ALSA's simple-mixer API. The
 * backend turns a device index into a card number, and the device it opens sorts the card's active
 * elements into a playback and a capture list. Requests on a line go through Line(), which checks
 * both numbers and picks the element; volumes are converted between the element's own range and
 * the common scale. The backend in use is one process-wide pointer behind a mutex, created on
 * first demand.
 */
#include "platform/os/AlsaMixer.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace kes::os {

namespace {

constexpr std::int32_t kScale = 65535;

// The position in the result is the device index, the value is the ALSA card number. They differ
// when the numbering has gaps: cards 0 and 2 become devices 0 and 1. snd_card_next sets card to -1
// after the last card, which ends the loop.
std::vector<int> Cards() {
  std::vector<int> cards;
  int card = -1;
  while (snd_card_next(&card) == 0 && card >= 0)
    cards.push_back(card);
  return cards;
}

/// One card's simple mixer, with its elements per destination.
class AlsaMixerDevice final : public IMixerDevice {
 public:
  explicit AlsaMixerDevice(int card) {
    char* name = nullptr;
    // If the name cannot be read, it stays empty and opening goes on. ALSA allocates the string
    // with malloc, hence the free.
    if (snd_card_get_name(card, &name) == 0 && name) {
      productName_ = name;
      std::free(name);
    }
    const std::string hw = "hw:" + std::to_string(card);
    int err = snd_mixer_open(&mixer_, 0);
    if (err < 0) throw MixerError(std::string("cannot open the mixer: ") + snd_strerror(err));
    // The chain stops at the first failing step, so err holds that step's code for the message.
    if ((err = snd_mixer_attach(mixer_, hw.c_str())) < 0 ||
        (err = snd_mixer_selem_register(mixer_, nullptr, nullptr)) < 0 ||
        (err = snd_mixer_load(mixer_)) < 0) {
      // The destructor does not run when a constructor throws, so the handle has to be closed
      // here.
      snd_mixer_close(mixer_);
      throw MixerError("cannot open the mixer of " + hw + ": " + snd_strerror(err));
    }
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer_); e; e = snd_mixer_elem_next(e)) {
      if (!snd_mixer_selem_is_active(e)) continue;
      // An element with both playback and capture controls goes into both lists. The pointers
      // belong to mixer_ and are valid only until it is closed.
      if (snd_mixer_selem_has_playback_volume(e) || snd_mixer_selem_has_playback_switch(e))
        lines_[0].push_back(e);
      if (snd_mixer_selem_has_capture_volume(e) || snd_mixer_selem_has_capture_switch(e))
        lines_[1].push_back(e);
    }
  }
  ~AlsaMixerDevice() override { snd_mixer_close(mixer_); }

  std::string ProductName() override { return productName_; }
  std::int32_t DestinationCount() override { return 2; }
  std::int32_t ConnectionCount(std::int32_t destination) override {
    CheckDestination(destination);
    return static_cast<std::int32_t>(lines_[destination].size());
  }
  std::string LineName(std::int32_t destination, std::int32_t connection) override {
    return snd_mixer_selem_get_name(Line(destination, connection));
  }
  void SetMute(std::int32_t destination, std::int32_t connection, bool mute) override {
    snd_mixer_elem_t* e = Line(destination, connection);
    // A switch value of 1 lets the sound through, so muting writes 0. An element without a switch
    // gives -ENOTSUP and so ends in a MixerError.
    const int err = destination == 0 ? (snd_mixer_selem_has_playback_switch(e)
                                            ? snd_mixer_selem_set_playback_switch_all(e, mute ? 0 : 1)
                                            : -ENOTSUP)
                                     : (snd_mixer_selem_has_capture_switch(e)
                                            ? snd_mixer_selem_set_capture_switch_all(e, mute ? 0 : 1)
                                            : -ENOTSUP);
    if (err < 0) throw MixerError(std::string(snd_mixer_selem_get_name(e)) + ": " + snd_strerror(err));
  }
  bool IsMuted(std::int32_t destination, std::int32_t connection) override {
    snd_mixer_elem_t* e = Line(destination, connection);
    // Starts as on, so a line without a switch counts as not muted. Only the front left channel is
    // asked.
    int on = 1;
    if (destination == 0 && snd_mixer_selem_has_playback_switch(e))
      snd_mixer_selem_get_playback_switch(e, SND_MIXER_SCHN_FRONT_LEFT, &on);
    if (destination == 1 && snd_mixer_selem_has_capture_switch(e))
      snd_mixer_selem_get_capture_switch(e, SND_MIXER_SCHN_FRONT_LEFT, &on);
    return on == 0;
  }
  void GetVolume(std::int32_t destination, std::int32_t connection, std::int32_t& left,
                 std::int32_t& right) override {
    snd_mixer_elem_t* e = Line(destination, connection);
    long min = 0, max = 0, l = 0, r = 0;
    if (destination == 0) {
      if (!snd_mixer_selem_has_playback_volume(e)) throw MixerError("no volume");
      snd_mixer_selem_get_playback_volume_range(e, &min, &max);
      snd_mixer_selem_get_playback_volume(e, SND_MIXER_SCHN_FRONT_LEFT, &l);
      // A mono element reports its single value for both sides.
      r = l;
      if (!snd_mixer_selem_is_playback_mono(e))
        snd_mixer_selem_get_playback_volume(e, SND_MIXER_SCHN_FRONT_RIGHT, &r);
    } else {
      if (!snd_mixer_selem_has_capture_volume(e)) throw MixerError("no volume");
      snd_mixer_selem_get_capture_volume_range(e, &min, &max);
      snd_mixer_selem_get_capture_volume(e, SND_MIXER_SCHN_FRONT_LEFT, &l);
      r = l;
      if (!snd_mixer_selem_is_capture_mono(e))
        snd_mixer_selem_get_capture_volume(e, SND_MIXER_SCHN_FRONT_RIGHT, &r);
    }
    left = ToScale(l, min, max);
    right = ToScale(r, min, max);
  }
  void SetVolume(std::int32_t destination, std::int32_t connection, std::int32_t left,
                 std::int32_t right) override {
    snd_mixer_elem_t* e = Line(destination, connection);
    long min = 0, max = 0;
    int err = 0;
    if (destination == 0) {
      if (!snd_mixer_selem_has_playback_volume(e)) throw MixerError("no volume");
      snd_mixer_selem_get_playback_volume_range(e, &min, &max);
      err = snd_mixer_selem_set_playback_volume(e, SND_MIXER_SCHN_FRONT_LEFT, FromScale(left, min, max));
      // On a mono element right is ignored. If the left channel fails, the right one is not tried,
      // so err keeps the first error.
      if (err >= 0 && !snd_mixer_selem_is_playback_mono(e))
        err = snd_mixer_selem_set_playback_volume(e, SND_MIXER_SCHN_FRONT_RIGHT, FromScale(right, min, max));
    } else {
      if (!snd_mixer_selem_has_capture_volume(e)) throw MixerError("no volume");
      snd_mixer_selem_get_capture_volume_range(e, &min, &max);
      err = snd_mixer_selem_set_capture_volume(e, SND_MIXER_SCHN_FRONT_LEFT, FromScale(left, min, max));
      if (err >= 0 && !snd_mixer_selem_is_capture_mono(e))
        err = snd_mixer_selem_set_capture_volume(e, SND_MIXER_SCHN_FRONT_RIGHT, FromScale(right, min, max));
    }
    if (err < 0) throw MixerError(std::string(snd_mixer_selem_get_name(e)) + ": " + snd_strerror(err));
  }

 private:
  // Adding half the divisor rounds to the nearest step: in the range 0..87, v = 64 gives (64 *
  // 65535 + 43) / 87 = 48210. An empty range gives 0 and avoids a division by zero.
  static std::int32_t ToScale(long v, long min, long max) {
    if (max <= min) return 0;
    return static_cast<std::int32_t>((static_cast<long long>(v - min) * kScale + (max - min) / 2) /
                                     (max - min));
  }
  // The inverse of ToScale, with v clamped to the scale first: in the range 0..87, 48210 gives
  // (48210 * 87 + 32767) / 65535 = 64 again, and 70000 gives 87.
  static long FromScale(std::int32_t v, long min, long max) {
    const long long clamped = std::clamp<std::int32_t>(v, 0, kScale);
    return min + static_cast<long>((clamped * (max - min) + kScale / 2) / kScale);
  }
  void CheckDestination(std::int32_t destination) const {
    if (destination < 0 || destination > 1) throw MixerError("no destination " + std::to_string(destination));
  }
  // Finds the element or throws, so callers need no null check. Elements may share a name and
  // differ only in their index, which is why the main line must also have index 0. Connection -1
  // fails only when the destination has no lines at all.
  snd_mixer_elem_t* Line(std::int32_t destination, std::int32_t connection) {
    CheckDestination(destination);
    const std::vector<snd_mixer_elem_t*>& lines = lines_[destination];
    if (connection == -1) {
      const char* main = destination == 0 ? "Master" : "Capture";
      for (snd_mixer_elem_t* e : lines)
        if (std::string(snd_mixer_selem_get_name(e)) == main && snd_mixer_selem_get_index(e) == 0) return e;
      if (!lines.empty()) return lines.front();
    } else if (connection >= 0 && static_cast<std::size_t>(connection) < lines.size()) {
      return lines[static_cast<std::size_t>(connection)];
    }
    throw MixerError("no line " + std::to_string(connection));
  }

  snd_mixer_t* mixer_ = nullptr;
  std::string productName_;
  std::vector<snd_mixer_elem_t*> lines_[2];
};

class AlsaMixerBackend final : public IMixerBackend {
 public:
  std::int32_t DeviceCount() override { return static_cast<std::int32_t>(Cards().size()); }
  std::unique_ptr<IMixerDevice> Open(std::int32_t device) override {
    // The cards are listed afresh, so the index refers to those present now, not at an earlier
    // DeviceCount().
    const std::vector<int> cards = Cards();
    if (device < 0 || static_cast<std::size_t>(device) >= cards.size())
      throw MixerError("no mixer device " + std::to_string(device));
    return std::make_unique<AlsaMixerDevice>(cards[static_cast<std::size_t>(device)]);
  }
};

std::mutex backendMutex;
std::shared_ptr<IMixerBackend> backend;

}  // namespace

std::shared_ptr<IMixerBackend> MakeAlsaMixerBackend() {
  return std::make_shared<AlsaMixerBackend>();
}

std::shared_ptr<IMixerBackend> MixerBackendNow() {
  std::lock_guard lock(backendMutex);
  // Creating it under the lock gives concurrent first callers the same backend. The returned
  // shared_ptr keeps that backend alive for its caller even if it is replaced meanwhile.
  if (!backend) backend = MakeAlsaMixerBackend();
  return backend;
}

void SetMixerBackend(std::shared_ptr<IMixerBackend> value) {
  std::lock_guard lock(backendMutex);
  // Null just empties the pointer; the next MixerBackendNow() then creates an ALSA backend again.
  backend = std::move(value);
}

}  // namespace kes::os
