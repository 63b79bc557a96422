#pragma once

#include <memory>
#include <vector>

#include "Realtime.h"
#include "Types.h"

namespace kaudio {

/// A user DSP stage in a channel's effect chain (the plug-in hook). process() runs on the thread
/// that reads the channel (update thread or a mixer's reader), never on the real-time callback.
class Dsp {
 public:
  virtual ~Dsp() = default;
  virtual void process(float* interleaved, int frames, int channels, int rate) = 0;
};

/// One node of a volume envelope: a position in seconds of the source and a linear factor.
struct EnvNode {
  double seconds = 0.0;
  float factor = 1.0f;
};

/// The ordered effect chain of one channel: gain, volume envelope and DSP stages, higher
/// priority first, equal priorities in attach order. Changed on control threads, applied by the
/// channel's reader; both take the chain's own lock. Not used on the real-time callback.
class FxChain {
 public:
  FxId addGain(int priority);
  FxId addEnvelope(int priority);
  FxId addDsp(std::shared_ptr<Dsp> dsp, int priority);
  bool remove(FxId id);
  bool setGain(FxId id, float linear);
  bool gain(FxId id, float& linear) const;
  bool setEnvelope(FxId id, std::vector<EnvNode> nodes, bool followPosition);
  bool empty() const;

  /// Applies the chain to `frames` frames whose first frame is source frame `position`.
  void apply(float* interleaved, Frames frames, int channels, int rate, Frames position);

  /// Factor of an envelope at a position, linear between nodes, 1 outside when empty;
  /// before the first node the first factor, after the last node the last factor.
  static float envelopeAt(const std::vector<EnvNode>& nodes, double seconds) noexcept;

 private:
  enum class Kind { Gain, Envelope, Dsp };
  /// One effect of the chain; guarded by the chain's lock.
  struct Entry {
    FxId id = 0;
    Kind kind = Kind::Gain;
    int priority = 0;
    float gain = 1.0f;
    std::vector<EnvNode> nodes;
    bool follow = true;
    Frames envFrames = 0;
    std::shared_ptr<Dsp> dsp;
  };
  FxId insert(Entry entry);
  Entry* find(FxId id);
  const Entry* find(FxId id) const;

  mutable rt::Mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace kaudio
