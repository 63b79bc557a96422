#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace kaudio {

/// Error numbers of the audio layer. The numbers match the table of error texts that the
/// device layer above shows to the user, so they must never be renumbered.
enum class Err : int {
  Ok = 0,
  Mem = 1,
  FileOpen = 2,
  Driver = 3,
  BufLost = 4,
  Handle = 5,
  Format = 6,
  Position = 7,
  Init = 8,
  Start = 9,
  Already = 14,
  NoChan = 18,
  IllType = 19,
  IllParam = 20,
  Device = 23,
  NotPlaying = 24,
  Freq = 25,
  NotFile = 27,
  NoHW = 29,
  NoNet = 32,
  Create = 33,
  NotAvail = 37,
  Decode = 38,
  Timeout = 40,
  FileForm = 41,
  Speaker = 42,
  Version = 43,
  Codec = 44,
  Ended = 45,
  AcmCancel = 2000,
  CastDenied = 2100,
  FxNoDecode = 4000,
  Unknown = -1
};

/// The exception of every failed kaudio call; carries the error number and a technical detail.
/// Thrown on control threads only, never on an audio thread. Also sets the thread's lastError().
class Error : public std::exception {
 public:
  explicit Error(Err code, std::string detail = {});
  Err code() const noexcept { return code_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  Err code_;
  std::string text_;
};

/// The error of the last failed kaudio call in the calling thread (Err::Ok after success of a
/// call that reports through it).
Err lastError() noexcept;
void setLastError(Err code) noexcept;

using Frames = std::int64_t;
using Id = std::uint32_t;
using SyncId = std::uint32_t;
using FxId = std::uint32_t;

/// The declared format of a channel. Processing is always float32; `floatSamples` only tells
/// how many bytes a sample counts in byte positions (4 with float, 2 without).
struct Format {
  int rate = 44100;
  int channels = 2;
  bool floatSamples = true;
  int bytesPerSample() const noexcept { return floatSamples ? 4 : 2; }
  int bytesPerFrame() const noexcept { return bytesPerSample() * channels; }
};

std::int64_t framesToBytes(const Format& format, Frames frames) noexcept;
Frames bytesToFrames(const Format& format, std::int64_t bytes) noexcept;
double framesToSeconds(const Format& format, Frames frames) noexcept;
/// Truncates towards zero, as the byte conversions of the device layer expect.
Frames secondsToFrames(const Format& format, double seconds) noexcept;

/// Creation flags. The names follow the layer above; the values are kaudio's own.
enum Flags : std::uint32_t {
  Decode = 1u << 0,
  Float = 1u << 1,
  Prescan = 1u << 2,
  Software = 1u << 3,
  MixerNonStop = 1u << 4,
  FreeSource = 1u << 5,
  RestrictRate = 1u << 6,
  SpeakerMask = 0xFu << 24
};
inline constexpr int kSpeakerShift = 24;
inline constexpr int kMaxSpeakerPair = 5;
/// Speaker pair n (1 = front 1/2, 2 = rear 3/4, 3 = centre/LFE 5/6, 4 = 7/8, 5 = 9/10);
/// 0 is the default placement (front, or all channels of a multichannel source).
constexpr std::uint32_t speakerPair(int n) noexcept {
  return std::uint32_t(n) << kSpeakerShift;
}
constexpr int speakerPairOf(std::uint32_t flags) noexcept {
  return int((flags & SpeakerMask) >> kSpeakerShift);
}

/// Device initialisation flags (accepted and remembered; the software mixer needs none of them).
enum DeviceFlags : std::uint32_t { ForceSpeakers = 0x800, NoSpeakerAssign = 0x1000, MeasureLatency = 0x100 };

enum class Active { Stopped = 0, Playing = 1, Stalled = 2, Paused = 3 };

enum class SyncType { Pos, End, Slide, Meta, Download };
enum SyncFlags : std::uint32_t { Mixtime = 1, Onetime = 2 };

}  // namespace kaudio
