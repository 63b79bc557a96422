#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "Channel.h"

namespace soundtouch {
class SoundTouch;
}

namespace kaudio {

/// Tempo and pitch over a decoding channel (SoundTouch); positions, length, seeks and Pos syncs
/// count source frames. Holds its source and is its only reader (never read it elsewhere or
/// mix it). Control calls from any thread; SoundTouch runs in the thread reading this channel.
class TempoStream final : public Channel {
 public:
  TempoStream(Engine& engine, std::shared_ptr<Device> device, std::uint32_t flags, int bufferMs,
              std::shared_ptr<Channel> source);
  ~TempoStream() override;

  /// Tempo as a change in percent (-50 plays at half speed, +100 at double); above -95.
  void setTempoPercent(float percent);
  float tempoPercent() const noexcept { return tempo_.load(std::memory_order_relaxed); }
  /// Pitch shift in semitones, independent of the tempo.
  void setPitchSemitones(float semitones);
  float pitchSemitones() const noexcept { return pitch_.load(std::memory_order_relaxed); }

  std::uint32_t codecType() const noexcept override { return source_->codecType(); }
  const TagSet& tags() const noexcept override { return source_->tags(); }
  const std::shared_ptr<Channel>& source() const noexcept { return source_; }

 protected:
  Frames produce(float* out, Frames frames, bool& ended, detail::ReadSink* sink) override;
  bool canSeek() const override { return source_->canSeek(); }
  bool seekSource(Frames position) override;
  std::optional<Frames> sourceLength() const override { return source_->length(); }
  bool linearPosition() const override { return false; }
  Frames framesForAdvance(Frames advance) const override;
  Frames positionAdvance(Frames written, Frames limit) override;

 private:
  /// Takes the tempo and pitch set since the last read into SoundTouch (reader thread).
  void applySettings();

  std::shared_ptr<Channel> source_;
  std::unique_ptr<soundtouch::SoundTouch> st_;
  std::vector<float> in_;
  std::atomic<float> tempo_{0.0f};
  std::atomic<float> pitch_{0.0f};
  std::atomic<bool> changed_{false};
  // Reader side, under the source lock.
  double ratio_ = 1.0;
  /// Source time of the next frame written, and the whole frames of it already reported.
  double pos_ = 0.0;
  Frames reported_ = 0;
  bool sourceEnded_ = false;
};

}  // namespace kaudio
