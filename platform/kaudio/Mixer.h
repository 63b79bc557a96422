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
/// removed from any thread while another reads; mixtime syncs of sources fire in the reader,
/// which splits its read at their frames and at armed links, so both act from their frame.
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

  /// Adds `target` (a decoding channel in no mixer) at the output frame where the mixer's read
  /// of `source` passes frame `at` of it. The link waits while `source` is not in the mixer and
  /// fires once. Returns its id (> 0), or 0 when `source` is in the mixer and already past `at`.
  SyncId linkStart(const Channel& source, Frames at, const std::shared_ptr<Channel>& target);
  /// Slides the volume of `target` (a source of this mixer then, often `source` itself) to
  /// `volume` over `duration` output frames from the frame where `source` passes `at`: the gain
  /// at frame k of the slide is from + (volume - from) * k / duration. With `removeAtEnd` the
  /// target leaves the mixer at the slide's last frame (after its Slide syncs). Answers as
  /// linkStart.
  SyncId linkSlide(const Channel& source, Frames at, const std::shared_ptr<Channel>& target, float volume,
                   Frames duration, bool removeAtEnd);
  /// Takes `source` out of the mixer at the frame where it passes `at`: nothing of it from that
  /// frame on is mixed. Answers as linkStart.
  SyncId linkRemove(const Channel& source, Frames at);
  /// After it returns the link does nothing any more. True when it had fired.
  bool unlink(SyncId link);
  /// Whether an armed link has fired (it stays armed until unlink); false for an unknown id.
  bool linkFired(SyncId link) const;
  /// Output frames before the first frame at which a source in the mixer meets one of its Pos
  /// syncs or armed links (0 when it meets one at the next frame read), at most `limit`. A
  /// reader that stops there lets what the event's callback starts act before the mix reads on.
  Frames framesUntilEvent(Frames limit) const;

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
    /// The running slide was begun by a link that takes the source out at its end.
    bool removeAtSlideEnd = false;
    /// A link takes the source out at this segment's first frame, after its syncs there.
    bool leaveNow = false;
    std::uint64_t seekGen = 0;
  };
  /// An armed action at a frame of a source, keyed by the source's id (a freed channel's
  /// address may come back); guarded by graphMutex_.
  struct Link {
    enum Kind { Start, Slide, Remove } kind = Start;
    SyncId id = 0;
    Id source = 0;
    Frames at = 0;
    std::shared_ptr<Channel> target;
    float volume = 0.0f;
    Frames duration = 0;
    bool removeAtEnd = false;
    bool fired = false;
  };
  class SourceSink;
  Entry* find(const Channel& source) const;
  Entry* findById(Id source) const;
  SyncId placeLink(const Channel& source, Link link);
  /// The source's frame as the mixer has taken it (before its resampler's hold).
  Frames entryPosition(const Entry& entry) const noexcept;
  /// Output frames until the entry's next Pos sync or link point (at most `limit`, at least 1).
  Frames untilEvent(const Entry& entry, Frames limit) const;
  /// Fires the links whose point the mixer's read has reached.
  void fireLinks();
  void takeOut(Entry& entry);
  void mixEntry(Entry& entry, float* out, Frames off, Frames frames, detail::ReadSink* sink, Frames& longest);
  Frames pull(Entry& entry, Frames frames, detail::ReadSink* sink, bool& sourceEnded, Frames outBase);

  mutable rt::RecursiveMutex graphMutex_;
  std::vector<std::unique_ptr<Entry>> entries_;
  std::vector<Link> links_;
  int passDepth_ = 0;
};

}  // namespace kaudio
