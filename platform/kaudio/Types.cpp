/*
 * Records the last error per thread and converts between frames, bytes and seconds; constructing
 * an Error is enough to set lastError(), even if it is caught later.
 */
#include "Types.h"

namespace kaudio {

namespace {
thread_local Err tlsLastError = Err::Ok;
}

Error::Error(Err code, std::string detail) : code_(code), text_(std::move(detail)) {
  if (text_.empty()) text_ = "kaudio error " + std::to_string(static_cast<int>(code));
  tlsLastError = code;
}

Err lastError() noexcept {
  return tlsLastError;
}
void setLastError(Err code) noexcept {
  tlsLastError = code;
}

std::int64_t framesToBytes(const Format& format, Frames frames) noexcept {
  return frames * format.bytesPerFrame();
}

Frames bytesToFrames(const Format& format, std::int64_t bytes) noexcept {
  const int perFrame = format.bytesPerFrame();
  // A partial frame is dropped: 10 bytes at 4 per frame give 2 frames; zero channels give 0.
  return perFrame > 0 ? bytes / perFrame : 0;
}

double framesToSeconds(const Format& format, Frames frames) noexcept {
  return format.rate > 0 ? static_cast<double>(frames) / format.rate : 0.0;
}

Frames secondsToFrames(const Format& format, double seconds) noexcept {
  return static_cast<Frames>(seconds * format.rate);
}

}  // namespace kaudio
