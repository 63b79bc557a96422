#pragma once

#include <memory>
#include <vector>

#include "Channel.h"
#include "Resampler.h"

namespace kaudio {

/// A software mixer: a channel whose samples are the sum of decoding source channels, each
/// resampled to the mixer's rate (libsoxr), placed on its speaker pair (mono feeds both sides
/// of the pair), with the source's volume, slide and pan. Played on a device it is one channel
/// with its own read-ahead; with Decode it is pulled by read(). Sources may be added and
/// removed from any thread while another reads; mixtime syncs of sources fire in the reader.
class Mixer final : public Channel {
 public:
  Mixer(Engine& engine, std::shared_ptr<Device> device, Format format, std::uint32_t flags, int bufferMs);
  ~Mixer() override;

  /// Adds a decoding channel; it starts at its current position. Err::Decode for a played
  /// channel, Err::Already when it is in a mixer, Err::Speaker when its pair is beyond the
  /// mixer's channels.
  void add(const std::shared_ptr<Channel>& source);
  /// Takes a source out, keeping its position. False (lastError Handle) when not in this mixer.
  bool remove(Channel& source);
  bool contains(const Channel& source) const;
  std::size_t sourceCount() const;
  /// The source's position as the mixer sees it (what has left the resampler).
  Frames sourcePosition(const Channel& source) const;
  void setSourcePosition(Channel& source, Frames position);

 protected:
  Frames produce(float* out, Frames frames, bool& ended, detail::ReadSink* sink) override;
  void detachSources() override;

 private:
  /// One source of the mixer with its resampler and buffers; guarded by graphMutex_.
  struct Entry {
    Channel* channel = nullptr;
    std::unique_ptr<Resampler> resampler;
    std::vector<float> in;
    Frames inHeld = 0;
    std::vector<float> conv;
    int offset = 0;
    bool allChannels = false;
    bool removed = false;
    bool drained = false;
    std::uint64_t seekGen = 0;
  };
  class SourceSink;
  Entry* find(const Channel& source) const;
  Frames pull(Entry& entry, Frames frames, detail::ReadSink* sink, bool& sourceEnded, Frames outBase);

  mutable rt::RecursiveMutex graphMutex_;
  std::vector<std::unique_ptr<Entry>> entries_;
  int passDepth_ = 0;
};

}  // namespace kaudio
