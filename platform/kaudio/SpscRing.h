#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <vector>

namespace kaudio {

/// Lock-free single-producer single-consumer ring of interleaved float frames.
/// One producer thread (the device's output thread) and one consumer thread (the backend's
/// real-time callback); the storage is allocated once at construction. read/write are RT-safe.
class SpscRing {
 public:
  SpscRing(std::size_t frames, int channels)
      : channels_(channels), capacity_(frames), data_(frames * std::size_t(channels), 0.0f) {}

  std::size_t capacity() const noexcept { return capacity_; }
  int channels() const noexcept { return channels_; }

  std::size_t readable() const noexcept {
    return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_relaxed);
  }
  std::size_t writable() const noexcept {
    return capacity_ - (write_.load(std::memory_order_relaxed) - read_.load(std::memory_order_acquire));
  }

  /// Producer side: copies up to `frames` frames; returns the frames written.
  std::size_t write(const float* in, std::size_t frames) noexcept {
    const std::size_t w = write_.load(std::memory_order_relaxed);
    const std::size_t r = read_.load(std::memory_order_acquire);
    const std::size_t n = std::min(frames, capacity_ - (w - r));
    copy(w, n, [&](std::size_t slot, std::size_t offset, std::size_t count) {
      std::memcpy(&data_[slot * channels_], in + offset * channels_, count * channels_ * sizeof(float));
    });
    write_.store(w + n, std::memory_order_release);
    return n;
  }

  /// Consumer side: copies up to `frames` frames; returns the frames read.
  std::size_t read(float* out, std::size_t frames) noexcept {
    const std::size_t r = read_.load(std::memory_order_relaxed);
    const std::size_t w = write_.load(std::memory_order_acquire);
    const std::size_t n = std::min(frames, w - r);
    copy(r, n, [&](std::size_t slot, std::size_t offset, std::size_t count) {
      std::memcpy(out + offset * channels_, &data_[slot * channels_], count * channels_ * sizeof(float));
    });
    read_.store(r + n, std::memory_order_release);
    return n;
  }

 private:
  template <class F>
  void copy(std::size_t start, std::size_t n, F&& f) noexcept {
    const std::size_t slot = start % capacity_;
    const std::size_t first = std::min(n, capacity_ - slot);
    if (first > 0) f(slot, 0, first);
    if (n > first) f(0, first, n - first);
  }

  const int channels_;
  const std::size_t capacity_;
  std::vector<float> data_;
  alignas(64) std::atomic<std::size_t> write_{0};
  alignas(64) std::atomic<std::size_t> read_{0};
};

}  // namespace kaudio
