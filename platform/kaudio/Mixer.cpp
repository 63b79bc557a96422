/*
 * Mixes decoding channels into one block of float samples. produce() cuts a pass into segments
 * that end at the next link or position sync, fires due links and has mixEntry() add the sources;
 * mixEntry() gets its frames from pull(), which resamples where the rates differ. graphMutex_
 * guards entries and links and is held for the whole pass. fireLinks() calls add() inside it, so
 * the same thread must be able to take that mutex again. During a pass, entries are marked removed
 * and erased once it ends.
 */
#include "Mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "Engine.h"

namespace kaudio {

namespace {
// Frames a resampled source is read in at a time, and the first size of the conversion buffer.
constexpr Frames kPullChunk = 1024;
}

/// Maps the offsets of a source's read to the mixer's output frames.
class Mixer::SourceSink final : public detail::ReadSink {
 public:
  SourceSink(detail::ReadSink* inner, Frames base, double ratio)
      : inner_(inner), base_(base), ratio_(ratio) {}
  // With a source at half the mixer's rate the ratio is 2, so a sync at source offset 100 in a
  // read that starts at output frame 50 is reported at frame 250.
  void onSync(Id channel, SyncId sync, Frames offset) override {
    if (inner_) inner_->onSync(channel, sync, base_ + Frames(double(offset) * ratio_));
  }
  // Jumps inside a source are not passed on to the mixer's own sink.
  void onJump(Frames, Frames) override {}

 private:
  detail::ReadSink* inner_;
  Frames base_;
  double ratio_;
};

Mixer::Mixer(Engine& engine, std::shared_ptr<Device> device, Format format, std::uint32_t flags, int bufferMs)
    : Channel(engine, std::move(device), format, flags, bufferMs) {}

Mixer::~Mixer() = default;

// Call with graphMutex_ held. Removed entries are skipped, so a source taken out during a pass can
// be added again while its old entry still waits to be erased.
Mixer::Entry* Mixer::find(const Channel& source) const {
  for (auto& e : entries_)
    if (!e->removed && e->channel == &source) return e.get();
  return nullptr;
}

void Mixer::add(const std::shared_ptr<Channel>& source) {
  if (!source || source.get() == this) throw Error(Err::IllParam, "add: no source");
  if (!source->isDecoding()) throw Error(Err::Decode, "add: the source must be a decoding channel");
  auto entry = std::make_unique<Entry>();
  // A plain pointer: the mixer does not keep its sources alive, and mixEntry() pins the channel
  // while it works on it.
  entry->channel = source.get();
  source->routing(format().channels, entry->offset, entry->allChannels);
  const int ch = source->format().channels;
  if (source->format().rate != format().rate) {
    entry->resampler = std::make_unique<Resampler>(source->format().rate, format().rate, ch);
    entry->in.assign(std::size_t(kPullChunk * ch), 0.0f);
  }
  entry->conv.assign(std::size_t(kPullChunk * ch), 0.0f);
  // pull() compares against this, so just the seeks made from here on discard buffered input.
  entry->seekGen = source->seekGen_.load();
  Mixer* expected = nullptr;
  // The exchange claims the source in one step: of two mixers adding it at once, one gets it and
  // the other throws. It comes after the buffers are allocated, so a failed allocation leaves the
  // source unclaimed.
  if (!source->mixer_.compare_exchange_strong(expected, this))
    throw Error(Err::Already, "add: already in a mixer");
  {
    std::lock_guard lock(source->mixerRefMutex_);
    source->mixerRef_ = weak_from_this();
  }
  std::lock_guard lock(graphMutex_);
  entries_.push_back(std::move(entry));
}

bool Mixer::remove(Channel& source) {
  std::lock_guard lock(graphMutex_);
  Entry* e = find(source);
  if (!e) {
    setLastError(Err::Handle);
    return false;
  }
  // Inside a pass, the loops of produce() and mixEntry() still refer to this entry, so it is just
  // marked and produce() erases it at the end. Outside a pass it goes at once, and `e` must not be
  // used after that.
  e->removed = true;
  if (passDepth_ == 0)
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [](auto& x) { return x->removed; }),
                   entries_.end());
  source.mixer_.store(nullptr);
  std::lock_guard ref(source.mixerRefMutex_);
  source.mixerRef_.reset();
  return true;
}

bool Mixer::contains(const Channel& source) const {
  std::lock_guard lock(graphMutex_);
  return find(source) != nullptr;
}

std::size_t Mixer::sourceCount() const {
  std::lock_guard lock(graphMutex_);
  return std::size_t(std::count_if(entries_.begin(), entries_.end(), [](auto& e) { return !e->removed; }));
}

// Where the source is heard, in its own frames: the read position less what is still buffered.
// With 10000 read, 300 held and a resampler delay of 64 output frames at ratio 2, that is 10000 -
// 300 - 32 = 9668. The result is never below 0.
Frames Mixer::sourcePosition(const Channel& source) const {
  std::lock_guard lock(graphMutex_);
  const Entry* e = find(source);
  if (!e) throw Error(Err::Handle, "sourcePosition: not in this mixer");
  Frames pos = source.readPosMirror_.load();
  if (e->resampler) pos -= e->inHeld + Frames(e->resampler->delay() / e->resampler->ratio());
  return std::max<Frames>(0, pos);
}

void Mixer::setSourcePosition(Channel& source, Frames position) {
  // Held across the check and the seek, so the source cannot leave the mixer in between.
  std::lock_guard lock(graphMutex_);
  if (!find(source)) throw Error(Err::Handle, "setSourcePosition: not in this mixer");
  source.setPosition(position);
}

// Clears the entries at once, whatever passDepth_ says, so it must not be called from within a
// pass.
void Mixer::detachSources() {
  std::lock_guard lock(graphMutex_);
  for (auto& e : entries_) {
    if (e->removed) continue;
    e->channel->mixer_.store(nullptr);
    std::lock_guard ref(e->channel->mixerRefMutex_);
    e->channel->mixerRef_.reset();
  }
  entries_.clear();
}

// Fills e.conv with up to `frames` frames at the mixer's rate, still in the source's channel
// count, and returns how many it got. outBase is the output frame at which they start; it places
// the source's syncs.
Frames Mixer::pull(Entry& e, Frames frames, detail::ReadSink* sink, bool& sourceEnded, Frames outBase) {
  Channel& s = *e.channel;
  const int ch = s.format().channels;
  if (e.conv.size() < std::size_t(frames * ch)) e.conv.resize(std::size_t(frames * ch));
  const std::uint64_t gen = s.seekGen_.load(std::memory_order_acquire);
  // The source has been moved since the last pull: held input and the resampler's contents belong
  // to the old position and would be heard as a leftover.
  if (gen != e.seekGen) {
    e.seekGen = gen;
    e.inHeld = 0;
    e.drained = false;
    if (e.resampler) e.resampler->reset();
  }
  auto readSource = [&](float* out, Frames n, Frames base, bool& ended) {
    std::lock_guard source(s.sourceMutex_);
    s.readerThread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    SourceSink nested(sink, outBase + base, e.resampler ? e.resampler->ratio() : 1.0);
    const Frames got = s.readLocked(out, n, &nested, ended);
    s.readerThread_.store({}, std::memory_order_relaxed);
    return got;
  };
  if (!e.resampler) {
    bool ended = false;
    const Frames got = readSource(e.conv.data(), frames, 0, ended);
    e.drained = ended;
    sourceEnded = ended;
    return got;
  }
  Frames produced = 0;
  const Frames inCap = Frames(e.in.size()) / ch;
  while (produced < frames) {
    // Input is read again only when the last lot is used up, so e.in holds one read at a time.
    if (e.inHeld == 0 && !s.ended()) {
      bool ended = false;
      e.inHeld = readSource(e.in.data(), inCap, produced, ended);
      // Nothing came but the source has not ended: return what there is and try again on the next
      // pull.
      if (e.inHeld == 0 && !ended) break;
    }
    if (e.inHeld > 0) {
      const auto r =
          e.resampler->process(e.in.data(), e.inHeld, e.conv.data() + produced * ch, frames - produced);
      if (r.used > 0) {
        // Moves the unused input to the front. Of 1024 frames held with 600 used, 424 move, and
        // the ranges may overlap, hence memmove.
        std::memmove(e.in.data(), e.in.data() + r.used * ch,
                     sizeof(float) * std::size_t((e.inHeld - r.used) * ch));
        e.inHeld -= r.used;
      }
      produced += r.produced;
      // Without progress on either side the loop would not end.
      if (r.used == 0 && r.produced == 0) break;
    } else if (s.ended()) {
      // After the last input the resampler still holds a tail. It is drawn out with empty input,
      // and the entry counts as drained once nothing more comes, so a resampled source can drain
      // later than its channel ends.
      const auto r = e.resampler->process(nullptr, 0, e.conv.data() + produced * ch, frames - produced);
      produced += r.produced;
      if (r.produced == 0) {
        e.drained = true;
        break;
      }
    } else {
      break;
    }
  }
  sourceEnded = e.drained;
  return produced;
}

// Links keep the source's id instead of a pointer, so a link whose source is gone simply finds no
// entry.
Mixer::Entry* Mixer::findById(Id source) const {
  for (auto& e : entries_)
    if (!e->removed && e->channel->id() == source) return e.get();
  return nullptr;
}

// The same sum as sourcePosition() but not clamped: right after a start the resampler's delay can
// make it negative.
Frames Mixer::entryPosition(const Entry& e) const noexcept {
  Frames pos = e.channel->readPosMirror_.load(std::memory_order_acquire);
  if (e.resampler) pos -= e.inHeld + Frames(e.resampler->delay() / e.resampler->ratio());
  return pos;
}

SyncId Mixer::placeLink(const Channel& source, Link link) {
  std::lock_guard lock(graphMutex_);
  // A link behind the source's position is refused, one exactly at it is accepted. A source that
  // is not in the mixer is not checked; its link waits until it is added.
  if (const Entry* e = find(source); e && entryPosition(*e) > link.at) {
    setLastError(Err::Position);
    return 0;
  }
  link.id = detail::gNextSync++;
  link.source = source.id();
  links_.push_back(std::move(link));
  return links_.back().id;
}

SyncId Mixer::linkStart(const Channel& source, Frames at, const std::shared_ptr<Channel>& target) {
  if (!target || target.get() == this || target.get() == &source)
    throw Error(Err::IllParam, "linkStart: no target");
  if (!target->isDecoding()) throw Error(Err::Decode, "linkStart: the target must be a decoding channel");
  Link link;
  link.kind = Link::Start;
  link.at = std::max<Frames>(0, at);
  // The link holds the target alive, even after it has fired, until the link is erased.
  link.target = target;
  return placeLink(source, std::move(link));
}

// The target is looked up when the link fires, so it need not be in the mixer yet. `at` counts
// source frames, while the slide advances with the mixer's output frames.
SyncId Mixer::linkSlide(const Channel& source, Frames at, const std::shared_ptr<Channel>& target,
                        float volume, Frames duration, bool removeAtEnd) {
  if (!target) throw Error(Err::IllParam, "linkSlide: no target");
  if (duration <= 0) throw Error(Err::IllParam, "linkSlide: no duration");
  Link link;
  link.kind = Link::Slide;
  link.at = std::max<Frames>(0, at);
  link.target = target;
  link.volume = volume;
  link.duration = duration;
  link.removeAtEnd = removeAtEnd;
  return placeLink(source, std::move(link));
}

SyncId Mixer::linkRemove(const Channel& source, Frames at) {
  Link link;
  link.kind = Link::Remove;
  link.at = std::max<Frames>(0, at);
  return placeLink(source, std::move(link));
}

bool Mixer::unlink(SyncId link) {
  // Declared before the lock, so it is destroyed after the lock is released.
  std::shared_ptr<Channel> target;
  std::lock_guard lock(graphMutex_);
  const auto it = std::find_if(links_.begin(), links_.end(), [&](const Link& l) { return l.id == link; });
  if (it == links_.end()) {
    setLastError(Err::Handle);
    return false;
  }
  // Fired links stay in the list so that this and linkFired() can report them. False also comes
  // back for an unknown id, but then the last error is set.
  const bool fired = it->fired;
  // The target is let go after the lock: it may be the last hold on a channel.
  target = std::move(it->target);
  links_.erase(it);
  return fired;
}

bool Mixer::linkFired(SyncId link) const {
  std::lock_guard lock(graphMutex_);
  const auto it = std::find_if(links_.begin(), links_.end(), [&](const Link& l) { return l.id == link; });
  return it != links_.end() && it->fired;
}

void Mixer::takeOut(Entry& e) {
  // An entry already removed may belong to a channel that has since joined another mixer, whose
  // claim must not be cleared.
  if (e.removed) return;
  e.removed = true;
  e.channel->mixer_.store(nullptr);
  std::lock_guard ref(e.channel->mixerRefMutex_);
  e.channel->mixerRef_.reset();
}

// Output frames until the entry's next event, at most `limit`. Events at the current position are
// left out: they are due at the start of this segment, and counting them would stop the pass from
// advancing.
Frames Mixer::untilEvent(const Entry& e, Frames limit) const {
  if (e.drained) return limit;
  const Channel& s = *e.channel;
  const Frames pos = entryPosition(e);
  Frames next = std::numeric_limits<Frames>::max();
  for (const Link& l : links_)
    if (!l.fired && l.source == s.id() && l.at > pos) next = std::min(next, l.at);
  if (s.hasPosSyncs_.load(std::memory_order_acquire)) {
    std::lock_guard lock(s.syncMutex_);
    for (const auto& sync : s.syncs_)
      if (!sync->removed && sync->type == SyncType::Pos && sync->at > pos) next = std::min(next, sync->at);
  }
  if (next == std::numeric_limits<Frames>::max()) return limit;
  Frames distance = next - pos;
  // Rounded up so that the segment reaches the event: 3 source frames at ratio 1.5 are 4.5 output
  // frames, so 5. With 4 the source would stand just short of it.
  if (e.resampler) distance = Frames(std::ceil(double(distance) * e.resampler->ratio()));
  return std::clamp<Frames>(distance, 1, limit);
}

// Unlike untilEvent(), this counts events at the current position and rounds down, so the answer
// does not run past an event: 3 source frames at ratio 1.5 give 4. 0 means that an event is due
// now or less than one output frame away.
Frames Mixer::framesUntilEvent(Frames limit) const {
  std::lock_guard lock(graphMutex_);
  Frames until = limit;
  for (const auto& entry : entries_) {
    const Entry& e = *entry;
    if (e.removed || e.drained) continue;
    const Channel& s = *e.channel;
    const Frames pos = entryPosition(e);
    Frames next = std::numeric_limits<Frames>::max();
    for (const Link& l : links_)
      if (!l.fired && l.source == s.id() && l.at >= pos) next = std::min(next, l.at);
    if (s.hasPosSyncs_.load(std::memory_order_acquire)) {
      std::lock_guard syncs(s.syncMutex_);
      for (const auto& sync : s.syncs_)
        if (!sync->removed && sync->type == SyncType::Pos && sync->at >= pos) next = std::min(next, sync->at);
    }
    if (next == std::numeric_limits<Frames>::max()) continue;
    Frames distance = next - pos;
    if (e.resampler) distance = Frames(std::floor(double(distance) * e.resampler->ratio()));
    until = std::min(until, std::max<Frames>(distance, 0));
  }
  return until;
}

void Mixer::fireLinks() {
  for (std::size_t i = 0; i < links_.size(); ++i) {
    Link& l = links_[i];
    if (l.fired) continue;
    Entry* e = findById(l.source);
    if (!e || entryPosition(*e) < l.at) continue;
    // Set before the action, so a link acts once, even when its target turns out to be
    // unavailable.
    l.fired = true;
    switch (l.kind) {
      case Link::Start:
        if (l.target && l.target->mixer_.load() == nullptr) {
          try {
            add(l.target);
          } catch (const Error&) {  // placed elsewhere meanwhile: nothing to start
          }
        }
        break;
      case Link::Slide:
        if (Entry* t = l.target ? find(*l.target) : nullptr) {
          Consumer& c = t->channel->consumer_;
          // Starts from the target's gain at this frame and replaces a slide still under way. The
          // removal flag is overwritten too, so a later slide without removal cancels an earlier
          // one's.
          c.slideFrom = t->channel->currentGain();
          c.slideTo = double(l.volume);
          c.slideLen = l.duration;
          c.slidePos = 0;
          t->removeAtSlideEnd = l.removeAtEnd;
        }
        break;
      case Link::Remove:
        // Only marked here; mixEntry() takes the source out, after one last read.
        e->leaveNow = true;
        break;
    }
  }
}

void Mixer::mixEntry(Entry& e, float* out, Frames base, Frames frames, detail::ReadSink* sink,
                     Frames& longest) {
  const int outCh = format().channels;
  // Keeps the channel alive until this function returns, even if a callback drops the last other
  // hold on it. A channel already being destroyed is skipped.
  auto pin = e.channel->weak_from_this().lock();
  if (!pin) return;
  Channel& s = *e.channel;
  s.takeCommands(-1);
  for (const auto& cmd : s.due_)
    if (s.applyCommand(cmd, format().rate)) s.fireSlide(nullptr, 0, sink, base);
  if (e.leaveNow) {
    // One frame is read and dropped so that the source's own syncs at its leaving frame (a
    // cue-out marker there) still fire.
    bool srcEnded = false;
    if (!e.drained) pull(e, 1, sink, srcEnded, base);
    takeOut(e);
    s.consumer_.playing = false;
    s.publishConsumer();
    return;
  }
  float peakL = 0, peakR = 0;
  Frames off = 0;
  while (off < frames && !e.removed) {
    // Steps end where a slide ends, so its callback gets the exact output frame and a removal
    // takes effect there.
    const Frames seg = s.untilSlideEnd(frames - off);
    bool srcEnded = false;
    const Frames got = e.drained ? 0 : pull(e, seg, sink, srcEnded, base + off);
    // A mixtime sync at the segment's first frame may have taken the source out: then nothing
    // of it from that frame on is heard.
    if (e.removed) break;
    if (got > 0) {
      // Counts frames that really came; the rest of the step stays silent because produce()
      // cleared the output.
      longest = std::max(longest, base + off + got);
      s.mixSegment(e.conv.data(), got, out + (base + off) * outCh, outCh, e.offset, e.allChannels, 0, peakL,
                   peakR);
    }
    // Advances by the whole step, not by `got`, so a slide keeps time even when the source
    // delivers less or has drained.
    if (s.advanceSlide(seg)) {
      s.fireSlide(nullptr, 0, sink, base + off + seg);
      if (std::exchange(e.removeAtSlideEnd, false)) takeOut(e);
    }
    off += seg;
  }
  s.consumer_.playing = !e.drained && !e.removed;
  s.publishLevel(peakL, peakR);
  s.publishConsumer();
}

Frames Mixer::produce(float* out, Frames frames, bool& ended, detail::ReadSink* sink) {
  const int outCh = format().channels;
  // Sources are added on top of each other, so the block has to start from silence.
  std::fill(out, out + frames * outCh, 0.0f);
  ended = false;
  Frames longest = 0;
  std::lock_guard lock(graphMutex_);
  ++passDepth_;
  Frames off = 0;
  while (off < frames) {
    // Fired before the segment is measured, so that a source started here has its own events
    // counted in it.
    if (!links_.empty()) fireLinks();
    Frames seg = frames - off;
    for (const auto& e : entries_)
      if (!e->removed) seg = untilEvent(*e, seg);
    // Sources a link or a mixtime callback adds join this loop and start at `off`.
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (!entries_[i]->removed) mixEntry(*entries_[i], out, off, seg, sink, longest);
    off += seg;
  }
  if (--passDepth_ == 0)
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [](auto& x) { return x->removed; }),
                   entries_.end());
  // A non-stop mixer reports the full block, silence included. Otherwise the longest source
  // counts: sources that stop at 700 and 900 of 1024 frames give 900, and no sound at all gives 0.
  if (flags() & MixerNonStop) return frames;
  return longest;
}

}  // namespace kaudio
