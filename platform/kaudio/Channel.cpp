/*
 * Reading and mixing for an audio channel run as two sides joined by a ring of read-ahead frames.
 * The reading side, under sourceMutex_, pulls frames through produce(), applies the effects and
 * writes frames and events into the ring in fill(). The mixing side, consumeBlock(), takes queued
 * commands at their device frames, adds ring frames to the device mix and publishes state for
 * control threads. Decoding channels have no ring; their caller pulls frames with read(). A seek
 * made while playing empties the ring on the mixing side and leaves the target in pendingSeek_,
 * which the next read takes first.
 */
#include "Channel.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "Device.h"
#include "Engine.h"
#include "Mixer.h"
#include "Resampler.h"
#include "Tap.h"

namespace kaudio {

namespace detail {
// Counting starts at 1, so 0 is free to mean "no link placed", which is what placeLink() returns
// when it comes too late.
std::atomic<SyncId> gNextSync{1};
}  // namespace detail
using detail::gNextSync;

namespace {

std::atomic<Id> gNextChannel{1};
// Upper limit, in device-rate frames, of one resampled step of fill(); the scratch buffers are
// sized from it, so a long ring is filled in several steps.
constexpr Frames kFillChunk = 4096;

// The two hot loops of mixing, written so that the compiler vectorises them.
void addStereo(float* __restrict out, const float* __restrict in, Frames frames, float gl,
               float gr) noexcept {
  for (Frames i = 0; i < frames; ++i) {
    out[2 * i] += in[2 * i] * gl;
    out[2 * i + 1] += in[2 * i + 1] * gr;
  }
}

// Peak magnitudes of an interleaved stereo block: for non-negative floats the order of the bit
// patterns is the numeric order, so an integer maximum (which vectorises) gives the peak.
void stereoPeaks(const float* in, Frames frames, float& left, float& right) noexcept {
  std::uint32_t l = 0, r = 0;
  for (Frames i = 0; i < frames; ++i) {
    // The mask clears the sign bit, which is the absolute value: -0.5 is 0xBF000000 and becomes
    // 0x3F000000, the pattern of 0.5.
    const std::uint32_t a = std::bit_cast<std::uint32_t>(in[2 * i]) & 0x7FFFFFFFu;
    const std::uint32_t b = std::bit_cast<std::uint32_t>(in[2 * i + 1]) & 0x7FFFFFFFu;
    l = a > l ? a : l;
    r = b > r ? b : r;
  }
  left = std::bit_cast<float>(l);
  right = std::bit_cast<float>(r);
}

/// Shifts the offsets a nested read reports by the frames already written before it.
class OffsetSink final : public detail::ReadSink {
 public:
  // The scale turns offsets counted in source frames into output frames before the base is added:
  // base 100, scale 2.0 and offset 10 give 120. A null inner sink is allowed and drops the events.
  OffsetSink(detail::ReadSink* inner, Frames base, double scale = 1.0)
      : inner_(inner), base_(base), scale_(scale) {}
  void onSync(Id channel, SyncId sync, Frames offset) override {
    if (inner_) inner_->onSync(channel, sync, base_ + Frames(double(offset) * scale_));
  }
  void onJump(Frames offset, Frames position) override {
    if (inner_) inner_->onJump(base_ + Frames(double(offset) * scale_), position);
  }

 private:
  detail::ReadSink* inner_;
  Frames base_;
  double scale_;
};

}  // namespace

/// Collects what a read-ahead fill meets, to be stored in the ring beside the frames.
class Channel::FillSink final : public detail::ReadSink {
 public:
  // Offsets are stored relative to the start of the current read; fill() adds raWrite_ when it
  // moves the events into the ring, because the write position may be flushed while the read is
  // running.
  explicit FillSink(std::vector<RaEvent>& events) : events_(events) {}
  void onSync(Id channel, SyncId sync, Frames offset) override {
    events_.push_back({RaEvent::Sync, offset, sync, 0, channel});
  }
  void onJump(Frames offset, Frames position) override {
    events_.push_back({RaEvent::Jump, offset, 0, position, 0});
  }

 private:
  std::vector<RaEvent>& events_;
};

/// Non-mixtime syncs of a plain decoding read go to the sync thread at once.
class Channel::AsapSink final : public detail::ReadSink {
 public:
  explicit AsapSink(Engine& engine) : engine_(engine) {}
  void onSync(Id channel, SyncId sync, Frames) override { engine_.postAsap(channel, sync); }
  // A decoding channel has no ring whose positions would need a new base after a jump, so there is
  // nothing to record.
  void onJump(Frames, Frames) override {}

 private:
  Engine& engine_;
};

Channel::Channel(Engine& engine, std::shared_ptr<Device> device, Format format, std::uint32_t flags,
                 int bufferMs)
    : engine_(engine), device_(std::move(device)), id_(gNextChannel++), format_(format), flags_(flags) {
  if (format.rate <= 0 || format.channels <= 0 || format.channels > 32)
    throw Error(Err::Format, "unsupported channel format");
  if (!device_) throw Error(Err::Init, "the device is not initialised");
  if (speakerPairOf(flags) > kMaxSpeakerPair) throw Error(Err::Speaker, "speaker pair out of range");
  fireScratch_.reserve(8);
  // A decoding channel stops here and keeps no read-ahead, but it has needed a device all the
  // same.
  if (isDecoding()) return;
  if (device_->index() == 0) throw Error(Err::Device, "device 0 is for decoding only");
  if (bufferMs <= 0) throw Error(Err::IllParam, "the read-ahead length must be positive");
  int offset = 0;
  bool all = false;
  // Called for its check alone: it throws when the speaker flags do not fit this device, so the
  // error reaches the creator instead of the mixing code. The two results are not used here.
  routing(device_->channels(), offset, all);
  const Frames devRate = device_->rate();
  // The ring counts device-rate frames: 500 ms at 48000 Hz are 24000 frames. The minimum of two
  // periods lets one block be mixed while the next is being read.
  raCapacity_ = std::max<Frames>(Frames(bufferMs) * devRate / 1000, 2 * device_->period());
  raData_.assign(std::size_t(raCapacity_ * format.channels), 0.0f);
  const Frames chunk = std::min(raCapacity_, kFillChunk);
  raEvents_.reserve(16);
  fillEvents_.reserve(16);
  if (format.rate != devRate) {
    fillBuf_.assign(std::size_t(chunk * format.channels), 0.0f);
    fillResampler_ = std::make_unique<Resampler>(format.rate, int(devRate), format.channels);
    // Source frames needed for one output chunk, with 64 spare for rounding: 4096 output frames at
    // 48000 Hz from a 44100 Hz source give 3763 + 64 = 3827 frames.
    fillSrcBuf_.assign(std::size_t((chunk * format.rate / devRate + 64) * format.channels), 0.0f);
  }
}

Channel::~Channel() = default;

const TagSet& Channel::tags() const noexcept {
  static const TagSet none;
  return none;
}

void Channel::setFirstOutput(int first) {
  if (isDecoding()) throw Error(Err::Decode, "a decoding channel has no outputs");
  if (first >= 0 && first + format_.channels > device_->channels())
    throw Error(Err::Speaker, "the channel does not fit the outputs from " + std::to_string(first));
  // Any negative value is stored as -1, which sends routing() back to the speaker pair flags.
  firstOutput_.store(std::max(-1, first), std::memory_order_relaxed);
}

void Channel::routing(int outChannels, int& offset, bool& allChannels) const {
  if (const int first = firstOutput(); first >= 0) {
    // The range was checked in setFirstOutput(), so no test is repeated here. More than two
    // channels go to consecutive outputs from this one.
    offset = first;
    allChannels = format_.channels > 2;
    return;
  }
  const int pair = speakerPair();
  // Pairs count from 1 and pair 0 means "not chosen": pair 2 starts at output 2. On a device with
  // four outputs pair 2 fits (2 + 2 = 4), while pair 3 starts at 4 and throws. With more than one
  // output a chosen pair needs both of its outputs, even for a mono channel.
  offset = pair == 0 ? 0 : 2 * (pair - 1);
  allChannels = pair == 0 && format_.channels > 2;
  const int needed = allChannels ? 1 : std::min(format_.channels, 2);
  if (offset + needed > outChannels || (pair > 0 && outChannels > 1 && offset + 2 > outChannels))
    throw Error(Err::Speaker, "speaker pair not available on this output");
}

int Channel::deviceIndex() const noexcept {
  return device_ ? device_->index() : -1;
}

// Needs a shared_ptr that already owns the channel, because of shared_from_this(), so it cannot be
// part of the constructor. attached_ is what lets the matching detach() do its work, and do it
// once.
void Channel::attach() {
  engine_.registerChannel(shared_from_this());
  if (!isDecoding()) device_->addMember(this);
  attached_.store(true);
  // A new played channel gets its first read-ahead from the update thread.
  if (!isDecoding()) engine_.wakeUpdate();
}

void Channel::detach() {
  if (!attached_.exchange(false)) return;
  detachSources();
  {
    std::unique_lock lock(syncMutex_);
    const auto me = std::this_thread::get_id();
    // Marking the entries first makes fireEntry() refuse new calls, so the wait below covers just
    // the callbacks already running. Those on this very thread are left out: a callback that
    // releases its own channel would otherwise wait for itself.
    for (auto& s : syncs_)
      s->removed = true;
    syncCv_.wait(lock, [&] {
      return std::none_of(syncs_.begin(), syncs_.end(),
                          [&](const auto& s) { return s->inFlight > 0 && s->thread != me; });
    });
    syncs_.clear();
  }
  // The reference is copied under its mutex and used after the mutex is released, so the mixer's
  // own locking in remove() never nests inside mixerRefMutex_.
  std::shared_ptr<Channel> mixer;
  {
    std::lock_guard lock(mixerRefMutex_);
    mixer = mixerRef_.lock();
  }
  if (mixer) static_cast<Mixer&>(*mixer).remove(*this);
  if (!isDecoding()) device_->removeMember(this);
  engine_.unregisterChannel(id_);
}

void ChannelDeleter::operator()(Channel* channel) const {
  // detach() can wait for callbacks on other threads, so an engine thread passes the channel to
  // reap() instead of waiting here. On other threads detaching comes before the delete, while the
  // derived part with produce() still exists.
  if (rt::onEngineThread()) {
    engine->reap(channel);
    return;
  }
  channel->detach();
  delete channel;
}

// True for code that runs inside a read of this channel, such as a mixtime callback. setPosition()
// relies on it: that thread already holds sourceMutex_ and would deadlock by locking it again.
bool Channel::readingHere() const noexcept {
  return readerThread_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

std::optional<Frames> Channel::length() const {
  return sourceLength();
}

// The caller holds sourceMutex_. A seek to the current position leaves the source alone but clears
// firedAt_, so that a position sync there fires again. On failure nothing has changed. A real seek
// raises seekGen_, by which resampleFill() notices that its held frames and its drained mark are
// out of date.
bool Channel::seekLocked(Frames position) {
  if (position == readPos_ && !sourceEnded_) {
    firedAt_ = -1;
    return true;
  }
  if (!canSeek() || !seekSource(position)) return false;
  readPos_ = position;
  sourceEnded_ = false;
  endedFlag_.store(false, std::memory_order_release);
  firedAt_ = -1;
  seekGen_.fetch_add(1, std::memory_order_release);
  readPosMirror_.store(position, std::memory_order_release);
  return true;
}

// The caller holds sourceMutex_. The read is built from pieces, cut at position syncs, seeks and
// the end, and each piece goes straight behind the previous one in `out`. Fewer frames than asked
// for with `ended` false means that the source has nothing more at the moment.
Frames Channel::readLocked(float* out, Frames frames, detail::ReadSink* sink, bool& ended) {
  ended = false;
  Frames done = 0;
  const int ch = format_.channels;
  while (done < frames) {
    // Taking the request with an exchange handles it once. A callback further down may post
    // another, and the loop then comes back here before any more frames are produced.
    const Frames seek = pendingSeek_.exchange(-1, std::memory_order_acq_rel);
    if (seek >= 0 && seekLocked(seek) && sink) sink->onJump(done, seek);
    if (sourceEnded_) {
      ended = true;
      break;
    }
    Frames want = frames - done;
    // Stands for "no sync ahead"; a quarter of the maximum leaves room to add readPos_ without
    // overflow.
    Frames wantAdvance = std::numeric_limits<Frames>::max() / 4;
    if (hasPosSyncs_.load(std::memory_order_acquire)) {
      fireScratch_.clear();
      Frames boundary = readPos_ + wantAdvance;
      {
        std::lock_guard lock(syncMutex_);
        for (auto& s : syncs_) {
          if (s->removed || s->type != SyncType::Pos) continue;
          // A sync fires when the reader stands exactly on it, and firedAt_ keeps it from firing
          // again if the next pass starts at the same place. With a sync at 1000 and a read of
          // 4096 frames from 0, the first pass yields 1000 frames and the second fires the sync at
          // offset 1000 before going on.
          if (s->at == readPos_ && firedAt_ != readPos_)
            fireScratch_.push_back(s);
          else if (s->at > readPos_ && s->at < boundary)
            boundary = s->at;
        }
      }
      firedAt_ = readPos_;
      if (!fireScratch_.empty()) {
        for (auto& s : fireScratch_) {
          if (s->flags & Mixtime)
            fireEntry(s);
          else if (sink)
            sink->onSync(id_, s->id, done);
        }
        fireScratch_.clear();
        // A mixtime callback may have called setPosition(); the jump then happens at this exact
        // frame, without a single frame from behind the sync getting into the buffer.
        if (pendingSeek_.load(std::memory_order_acquire) >= 0) continue;
      }
      wantAdvance = boundary - readPos_;
      // Position and output frames need not advance one for one, so the distance to the sync is
      // converted before it limits the piece.
      want = std::min(want, framesForAdvance(wantAdvance));
    }
    bool srcEnded = false;
    OffsetSink nested(sink, done);
    const Frames got = std::clamp<Frames>(produce(out + done * ch, want, srcEnded, &nested), 0, want);
    if (got > 0) {
      // readPos_ is moved after the effects, which therefore see the position of the first frame
      // of this piece.
      fx_.apply(out + done * ch, got, ch, format_.rate, readPos_);
      readPos_ += positionAdvance(got, wantAdvance);
      done += got;
      readPosMirror_.store(readPos_, std::memory_order_release);
    } else if (srcEnded) {
      readPos_ += positionAdvance(0, wantAdvance);
    }
    if (srcEnded) {
      sourceEnded_ = true;
      endedFlag_.store(true, std::memory_order_release);
      fireOfType(SyncType::End, sink, done);
      // A mixtime End callback that seeks revives the source here, and the same buffer is filled
      // on from the new position. This is how a loop at the end gets no gap.
      if (pendingSeek_.load(std::memory_order_acquire) >= 0) continue;
      ended = true;
      break;
    }
    if (got < want) break;
  }
  readPosMirror_.store(readPos_, std::memory_order_release);
  // Taps receive the finished frames, after effects and jumps, in one call for each read.
  for (const auto& tap : taps_)
    tap->push(out, done);
  return done;
}

void Channel::addTap(std::shared_ptr<Tap> tap) {
  if (!tap) return;
  std::lock_guard lock(sourceMutex_);
  if (std::find(taps_.begin(), taps_.end(), tap) == taps_.end()) taps_.push_back(std::move(tap));
}

bool Channel::removeTap(const std::shared_ptr<Tap>& tap) {
  // Declared before the lock and so destroyed after it: if this is the last reference, the tap's
  // destructor runs with sourceMutex_ already released.
  std::shared_ptr<Tap> last;
  std::lock_guard lock(sourceMutex_);
  const auto it = std::find(taps_.begin(), taps_.end(), tap);
  if (it == taps_.end()) return false;
  last = std::move(*it);
  taps_.erase(it);
  return true;
}

void Channel::setPosition(Frames position) {
  if (position < 0) throw Error(Err::Position, "negative position");
  if (auto len = length(); len && position > *len) throw Error(Err::Position, "position beyond the end");
  // Inside a read of this channel the seek is just noted; readLocked() carries it out when the
  // callback has returned.
  if (readingHere()) {
    pendingSeek_.store(position, std::memory_order_release);
    return;
  }
  if (!canSeek() && position != readPosMirror_.load()) throw Error(Err::NotFile, "the stream cannot seek");
  if (isDecoding()) {
    std::lock_guard lock(sourceMutex_);
    if (!seekLocked(position)) throw Error(Err::Position, "seek failed");
    return;
  }
  // Idle means that playing is not requested, the last state command has been applied and the
  // consumer has stopped. The ring can then be emptied and the source moved from this thread, with
  // errors thrown to the caller. Otherwise the seek has to go through the command queue.
  const bool idle = requestedState_.load() != int(Active::Playing) &&
                    appliedSeq_.load(std::memory_order_acquire) >= lastStateSeq_.load() &&
                    consumerState_.load() != int(Active::Playing);
  if (idle) {
    std::lock_guard source(sourceMutex_);
    {
      std::lock_guard ring(ringMutex_);
      raRead_ = raWrite_;
      raEvents_.clear();
      ++raEpoch_;
      raFlushPos_ = position;
      // The Jump event gives the mixing side its new base position when playback reaches it. Until
      // then jumpPending_ makes position() report the requested value.
      raEvents_.push_back({RaEvent::Jump, raWrite_, 0, position, 0});
    }
    requestedPos_.store(position);
    jumpPending_.store(true, std::memory_order_release);
    if (!seekLocked(position)) throw Error(Err::Position, "seek failed");
    engine_.wakeUpdate();
    return;
  }
  detail::Command cmd;
  cmd.type = detail::CmdType::Seek;
  cmd.position = position;
  cmd.target = device_->commandFrame();
  requestedPos_.store(position);
  queueCommand(cmd, false);
}

SyncId Channel::setSync(SyncType type, std::uint32_t syncFlags, Frames at, SyncProc proc) {
  if (!proc) throw Error(Err::IllParam, "setSync: no callback");
  if (type == SyncType::Pos && at < 0) throw Error(Err::IllParam, "setSync: negative position");
  auto entry = std::make_shared<SyncEntry>();
  entry->id = gNextSync++;
  entry->type = type;
  entry->flags = syncFlags;
  entry->at = at;
  entry->proc = std::move(proc);
  std::lock_guard lock(syncMutex_);
  syncs_.push_back(entry);
  // readLocked() tests this flag before it takes syncMutex_, so a channel without position syncs
  // skips that lock in each pass.
  if (type == SyncType::Pos) hasPosSyncs_.store(true, std::memory_order_release);
  return entry->id;
}

SyncId Channel::linkStart(Frames at, const std::shared_ptr<Channel>& target) {
  if (!target || target.get() == this) throw Error(Err::IllParam, "linkStart: no other channel");
  if (isDecoding() || target->isDecoding()) throw Error(Err::Decode, "linkStart: decoding channel");
  // The start is passed on as a frame number of this device, which has no meaning in the frame
  // count of another one.
  if (target->device_ != device_) throw Error(Err::IllParam, "linkStart: channels of different devices");
  Link link;
  link.target = target;
  return placeLink(at, std::move(link));
}

SyncId Channel::linkSlide(Frames at, float target, std::chrono::milliseconds duration) {
  if (isDecoding()) throw Error(Err::Decode, "linkSlide: decoding channel");
  if (duration.count() <= 0) throw Error(Err::IllParam, "linkSlide: no duration");
  Link link;
  link.slide = true;
  link.value = target;
  link.ms = double(duration.count());
  return placeLink(at, std::move(link));
}

SyncId Channel::placeLink(Frames at, Link link) {
  if (at < 0) throw Error(Err::IllParam, "link: negative position");
  // The reader cannot move while the source lock is held: a frame not yet read is placed with
  // its sync when it is, and the link is known before it can be mixed.
  std::lock_guard source(sourceMutex_);
  // The frame has not been read yet, so an ordinary one-time sync with an empty callback marks it,
  // and the link is tied to that sync's id. The locks are taken as source first, then ring, the
  // same order as in fill().
  if (at > readPos_ || (at == readPos_ && firedAt_ != readPos_)) {
    link.sync = setSync(SyncType::Pos, Onetime, at, [](SyncId) {});
    std::lock_guard ring(ringMutex_);
    return addLink(std::move(link));
  }
  // A frame already read waits in the read-ahead: it is found back from the read position, as
  // long as the frames since were read one after the other (no jump, no tempo) and it has not
  // been mixed yet. Nothing registers its id: the event only carries the link.
  std::lock_guard ring(ringMutex_);
  const bool jumped = pendingSeek_.load() >= 0 || !linearPosition() ||
                      std::any_of(raEvents_.begin(), raEvents_.end(),
                                  [](const RaEvent& e) { return e.kind == RaEvent::Jump; });
  const double ratio = double(format_.rate) / double(device_->rate());
  // Frames waiting in front of the resampler are read but not yet in the ring, so they are taken
  // off before counting back. For a 44100 Hz source on a 48000 Hz device (ratio 0.91875), readPos_
  // 44100, nothing held, raWrite_ 60000 and `at` 0, the ring frame is 60000 - 48000 = 12000.
  const Frames written = readPos_ - (fillResampler_ ? fillSrcHeld_ : 0);  // at raWrite_
  const Frames ringFrame = raWrite_ - Frames(std::llround(double(written - at) / ratio));
  // Equality counts as too late, because ringMix() also uses up events that lie exactly at the end
  // of what it mixed.
  if (jumped || ringFrame <= raRead_) return 0;
  link.sync = gNextSync++;
  // ringMix() stops at the first event beyond its range, so the list must stay sorted by frame;
  // upper_bound puts the new one behind others at the same frame.
  const auto place = std::upper_bound(raEvents_.begin(), raEvents_.end(), ringFrame,
                                      [](Frames frame, const RaEvent& e) { return frame < e.at; });
  raEvents_.insert(place, {RaEvent::Sync, ringFrame, link.sync, 0, id_});
  return addLink(std::move(link));
}

// The caller holds ringMutex_, which guards links_ against fireLinks() and slideLinkAhead() on the
// mixing side.
SyncId Channel::addLink(Link link) {
  links_.push_back(std::move(link));
  countSlideLinks();
  return links_.back().sync;
}

void Channel::countSlideLinks() {
  // The count is atomic so that consumeBlock() can skip the search for slide links, and its lock,
  // when there are none.
  slideLinks_.store(
      std::size_t(std::count_if(links_.begin(), links_.end(), [](const Link& l) { return l.slide; })));
}

bool Channel::unlink(SyncId link) {
  bool fired = false;
  {
    std::lock_guard ring(ringMutex_);
    const auto it = std::find_if(links_.begin(), links_.end(), [&](const Link& l) { return l.sync == link; });
    if (it == links_.end()) return false;
    fired = it->fired;
    links_.erase(it);
    countSlideLinks();
  }
  // Called after ringMutex_ is released, because removeSync() may wait for a running callback. A
  // link placed in the read-ahead has no registered sync, and the call then merely sets the last
  // error. The returned false covers an unknown link as well as one that had not fired.
  removeSync(link);
  return fired;
}

// Unlike play(), this does not fill the read-ahead: fireLinks() calls it in the middle of mixing
// another channel, with that channel's ringMutex_ held.
void Channel::playAt(Frames deviceFrame) {
  detail::Command cmd;
  cmd.type = detail::CmdType::Play;
  cmd.target = deviceFrame;
  requestedState_.store(int(Active::Playing));
  queueCommand(cmd, true);
}

// Runs inside ringMix() with ringMutex_ held. The fired mark stops a link from acting twice, and a
// target that no longer exists is passed over. A slide is only noted here and begins in
// startPendingSlide() after the segment.
void Channel::fireLinks(Device& device, SyncId sync, Frames deviceFrame) {
  for (Link& link : links_) {
    if (link.sync != sync || link.fired) continue;
    link.fired = true;
    if (link.slide) {
      // The block is split at the point's frame: the slide starts with the next segment.
      pendingSlide_ = PendingSlide{link.value, link.ms};
    } else if (std::shared_ptr<Channel> target = link.target.lock()) {
      target->playAt(deviceFrame);
      device.noteLinkedStart(std::move(target), deviceFrame);
    }
  }
}

// Gives the distance in ring frames to the nearest slide link, or -1 without one. An event at 5300
// with raRead_ at 5000 gives 300, and consumeBlock() ends its segment there so that the slide
// begins on that frame.
Frames Channel::slideLinkAhead() {
  std::lock_guard ring(ringMutex_);
  for (const RaEvent& e : raEvents_) {
    if (e.kind != RaEvent::Sync) continue;
    for (const Link& link : links_)
      if (link.slide && !link.fired && link.sync == e.sync) return e.at - raRead_;
  }
  return -1;
}

void Channel::startPendingSlide(int consumerRate) noexcept {
  if (!pendingSlide_) return;
  Consumer& c = consumer_;
  // Starting from the gain in force, even in the middle of another slide, avoids a step in the
  // sound. 500 ms at 48000 Hz are 24000 frames, and the minimum of one frame keeps slideLen from
  // meaning "no slide".
  c.slideFrom = currentGain();
  c.slideTo = static_cast<double>(pendingSlide_->value);
  c.slideLen = std::max<Frames>(1, Frames(std::llround(pendingSlide_->ms * consumerRate / 1000.0)));
  c.slidePos = 0;
  pendingSlide_.reset();
}

bool Channel::removeSync(SyncId sync) {
  std::unique_lock lock(syncMutex_);
  auto it = std::find_if(syncs_.begin(), syncs_.end(), [&](const auto& s) { return s->id == sync; });
  if (it == syncs_.end()) {
    setLastError(Err::Handle);
    return false;
  }
  auto entry = *it;
  syncs_.erase(it);
  const bool wasRemoved = entry->removed;
  entry->removed = true;
  const auto me = std::this_thread::get_id();
  // When this returns, the callback is not running on another thread, so what it refers to may be
  // released. A callback that removes itself is not waited for. The local `entry` keeps the object
  // alive after its erasure from the list.
  syncCv_.wait(lock, [&] { return entry->inFlight == 0 || entry->thread == me; });
  // The entry was already marked, by its one-time firing or by detach(), so this call was not the
  // one that removed it.
  if (wasRemoved) {
    setLastError(Err::Handle);
    return false;
  }
  return true;
}

void Channel::fireEntry(const std::shared_ptr<SyncEntry>& entry) {
  {
    std::lock_guard lock(syncMutex_);
    if (entry->removed) return;
    // Marked before the call, so that a one-time sync cannot be fired a second time while its
    // callback is still running.
    if (entry->flags & Onetime) entry->removed = true;
    ++entry->inFlight;
    entry->thread = std::this_thread::get_id();
  }
  try {
    // Called without syncMutex_, which leaves the callback free to set or remove syncs of this
    // channel; inFlight and thread tell removeSync() and detach() whom to wait for.
    entry->proc(entry->id);
  } catch (...) {
    // A sync callback must not throw; the audio layer swallows what escapes it.
  }
  {
    std::lock_guard lock(syncMutex_);
    --entry->inFlight;
    if (entry->flags & Onetime) {
      // Searched for again because the list may have changed while the callback ran.
      auto it = std::find(syncs_.begin(), syncs_.end(), entry);
      if (it != syncs_.end()) syncs_.erase(it);
    }
  }
  syncCv_.notify_all();
}

void Channel::fireById(SyncId sync) {
  std::shared_ptr<SyncEntry> entry;
  {
    std::lock_guard lock(syncMutex_);
    for (auto& s : syncs_)
      if (s->id == sync) entry = s;
  }
  if (entry) fireEntry(entry);
}

void Channel::fireOfType(SyncType type, detail::ReadSink* sink, Frames offset) {
  std::vector<std::shared_ptr<SyncEntry>> list;
  {
    std::lock_guard lock(syncMutex_);
    for (auto& s : syncs_)
      if (!s->removed && s->type == type) list.push_back(s);
  }
  // Works on a copy of the list, as fireEntry() takes syncMutex_ itself. Mixtime syncs run at once
  // in this thread, others go to the sink with their frame offset, and without a sink they are
  // posted to the engine.
  for (auto& s : list) {
    if (s->flags & Mixtime)
      fireEntry(s);
    else if (sink)
      sink->onSync(id_, s->id, offset);
    else
      engine_.postAsap(id_, s->id);
  }
}

void Channel::notifySyncs(SyncType type) {
  fireOfType(type, nullptr, 0);
}

std::int64_t Channel::read(std::span<float> interleaved) {
  if (!isDecoding()) throw Error(Err::NotAvail, "read: not a decoding channel");
  const Frames frames = Frames(interleaved.size()) / format_.channels;
  // A callback during the read may drop the last other reference. Since `keep` is declared before
  // the lock, the channel outlives the unlocking of its own mutex.
  const auto keep = weak_from_this().lock();
  std::lock_guard lock(sourceMutex_);
  readerThread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  AsapSink sink(engine_);
  bool ended = false;
  const Frames got = readLocked(interleaved.data(), frames, &sink, ended);
  readerThread_.store({}, std::memory_order_relaxed);
  // The end is reported as -1 only when no frame was delivered: a last partial block is returned
  // first and the following call gives -1. A result of 0 means nothing for now. The count is in
  // samples, so 100 stereo frames return 200.
  if (got == 0 && ended) {
    setLastError(Err::Ended);
    return -1;
  }
  setLastError(Err::Ok);
  return got * format_.channels;
}

std::uint32_t Channel::level() {
  if (!isDecoding()) return level_.load(std::memory_order_relaxed);
  // For a decoding channel the level is measured by reading 20 ms, 882 frames at 44100 Hz, which
  // uses them up and moves the position on.
  const Frames frames = std::max<Frames>(1, format_.rate / 50);
  std::vector<float> buf(std::size_t(frames * format_.channels));
  const std::int64_t got = read(buf);
  if (got <= 0) return 0;
  float l = 0, r = 0;
  const int ch = format_.channels;
  for (std::int64_t i = 0; i < got / ch; ++i) {
    l = std::max(l, std::fabs(buf[std::size_t(i * ch)]));
    r = std::max(r, std::fabs(buf[std::size_t(i * ch + (ch > 1 ? 1 : 0))]));
  }
  auto word = [](float v) { return std::uint32_t(std::min(1.0f, v) * 32768.0f); };
  // Left is in the low 16 bits, right in the high ones, with 32768 as full scale: peaks of 0.5 and
  // 0.25 give 0x20004000.
  return word(l) | (word(r) << 16);
}

std::uint64_t Channel::queueCommand(detail::Command cmd, bool stateChange) {
  {
    std::lock_guard lock(cmdMutex_);
    cmd.seq = nextSeq_++;
    // Sorted by target frame, and by order of arrival for equal targets, so that takeCommands()
    // can cut the due ones off the front.
    auto pos = std::upper_bound(cmds_.begin(), cmds_.end(), cmd.target,
                                [](std::int64_t t, const detail::Command& c) { return t < c.target; });
    cmds_.insert(pos, cmd);
    // While this number is above appliedSeq_, active() answers with the requested state. Callers
    // therefore store requestedState_ before queueing.
    if (stateChange) lastStateSeq_.store(cmd.seq);
    if (cmd.type == detail::CmdType::Seek) lastSeekSeq_.store(cmd.seq);
    if (cmd.type == detail::CmdType::Slide && cmd.ms > 0) lastSlideSeq_.store(cmd.seq);
  }
  // An idle device's output thread sleeps until a command arrives.
  if (!isDecoding()) device_->wake();
  return cmd.seq;
}

void Channel::play(bool restart) {
  if (isDecoding()) throw Error(Err::Decode, "play: decoding channel");
  const auto keep = weak_from_this().lock();
  detail::Command cmd;
  cmd.type = detail::CmdType::Play;
  cmd.restart = restart;
  if (restart && !canSeek()) throw Error(Err::NotFile, "play: the stream cannot restart");
  if (restart) requestedPos_.store(0);
  // Reading ahead comes before the start frame is chosen: the first block then finds frames in the
  // ring, and the time spent reading does not make the chosen frame stale.
  fill(false);
  cmd.target = device_->commandFrame();
  requestedState_.store(int(Active::Playing));
  queueCommand(cmd, true);
}

void Channel::playAtTime(std::int64_t ns) {
  if (isDecoding()) throw Error(Err::Decode, "play: decoding channel");
  const auto keep = weak_from_this().lock();
  fill(false);
  detail::Command cmd;
  cmd.type = detail::CmdType::Play;
  // A time already past is moved up to the earliest frame at which a command can still take
  // effect.
  cmd.target = std::max(device_->timeToFrame(ns), device_->commandFrame());
  requestedState_.store(int(Active::Playing));
  queueCommand(cmd, true);
}

void Channel::pause() {
  if (isDecoding()) throw Error(Err::Decode, "pause: decoding channel");
  detail::Command cmd;
  cmd.type = detail::CmdType::Pause;
  cmd.target = device_->commandFrame();
  requestedState_.store(int(Active::Paused));
  queueCommand(cmd, true);
}

void Channel::stop() {
  if (isDecoding()) throw Error(Err::Decode, "stop: decoding channel");
  detail::Command cmd;
  cmd.type = detail::CmdType::Stop;
  cmd.target = device_->commandFrame();
  requestedState_.store(int(Active::Stopped));
  queueCommand(cmd, true);
}

Active Channel::active() const {
  if (isDecoding()) return ended() ? Active::Stopped : Active::Playing;
  if (appliedSeq_.load(std::memory_order_acquire) < lastStateSeq_.load())
    return Active(requestedState_.load());
  return Active(consumerState_.load(std::memory_order_acquire));
}

void Channel::update() {
  const auto keep = weak_from_this().lock();
  if (!isDecoding()) fill(false);
}

void Channel::setVolume(float linear) {
  detail::Command cmd;
  cmd.type = detail::CmdType::Volume;
  cmd.value = linear;
  // A target of -1 lies before any block, so the command is due as soon as the queue is next
  // taken.
  cmd.target = isDecoding() ? -1 : device_->commandFrame();
  queueCommand(cmd, false);
  if (isDecoding() && !mixer_.load()) curVolume_.store(linear);
}

void Channel::slideVolume(float target, std::chrono::milliseconds duration) {
  detail::Command cmd;
  cmd.type = detail::CmdType::Slide;
  cmd.value = target;
  cmd.ms = double(std::max<std::int64_t>(0, duration.count()));
  cmd.target = isDecoding() ? -1 : device_->commandFrame();
  queueCommand(cmd, false);
}

bool Channel::sliding() const noexcept {
  if (slidingNow_.load(std::memory_order_acquire)) return true;
  // Counts a slide that is queued but not yet begun, so asking right after slideVolume() already
  // gives true.
  return lastSlideSeq_.load() > appliedSeq_.load(std::memory_order_acquire);
}

void Channel::setPan(float pan) {
  detail::Command cmd;
  cmd.type = detail::CmdType::Pan;
  cmd.value = std::clamp(pan, -1.0f, 1.0f);
  cmd.target = isDecoding() ? -1 : device_->commandFrame();
  queueCommand(cmd, false);
}

void Channel::setGain(FxId fx, float linear) {
  if (!fx_.setGain(fx, linear)) throw Error(Err::Handle, "setGain: no such gain effect");
}

float Channel::gain(FxId fx) const {
  float value = 0.0f;
  if (!fx_.gain(fx, value)) throw Error(Err::Handle, "gain: no such gain effect");
  return value;
}

void Channel::setEnvelope(FxId fx, std::vector<EnvNode> nodes, bool followPosition) {
  if (!fx_.setEnvelope(fx, std::move(nodes), followPosition))
    throw Error(Err::Handle, "setEnvelope: no such envelope effect");
}

// Reads until the ring is full or the source runs short. With tryOnly, used from the mixing code,
// it gives up when another thread is reading instead of waiting. The source runs without
// ringMutex_, so mixing can go on meanwhile; the epoch taken beforehand shows whether the ring was
// flushed in that time.
void Channel::fill(bool tryOnly) {
  if (isDecoding()) return;
  std::unique_lock source(sourceMutex_, std::defer_lock);
  if (tryOnly) {
    if (!source.try_lock()) return;
  } else {
    source.lock();
  }
  readerThread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  const int ch = format_.channels;
  const Frames chunkCap = std::max<Frames>(1, Frames(fillBuf_.size()) / ch);
  for (;;) {
    std::uint64_t epoch;
    Frames space;
    {
      std::lock_guard ring(ringMutex_);
      epoch = raEpoch_;
      space = raCapacity_ - (raWrite_ - raRead_);
    }
    if (space <= 0) break;
    // An ended source is done with once no seek waits and, when resampling, the held frames and
    // the resampler's tail are out too.
    if (sourceEnded_ && pendingSeek_.load() < 0 && (!fillResampler_ || (fillSrcHeld_ == 0 && fillDrained_)))
      break;
    // Without resampling the source writes straight into the free part of the ring: the consumer
    // never reads beyond raWrite_, which only this thread moves.
    const Frames slot = raWrite_ % raCapacity_;
    // A direct read stops at the physical end of the ring: with capacity 24000 and raWrite_ 47000
    // the slot is 23000, so at most 1000 frames go in and the next pass continues at slot 0.
    const Frames n = fillResampler_ ? std::min(space, chunkCap) : std::min(space, raCapacity_ - slot);
    fillEvents_.clear();
    FillSink sink(fillEvents_);
    bool ended = false;
    const Frames got = fillResampler_ ? resampleFill(n, sink, ended)
                                      : readLocked(&raData_[std::size_t(slot * ch)], n, &sink, ended);
    {
      std::lock_guard ring(ringMutex_);
      // The ring was flushed during the read, so these frames belong to the old position and are
      // dropped. The read may already have used up the seek, hence it is posted again, but only if
      // no newer one waits.
      if (raEpoch_ != epoch) {
        Frames expected = -1;
        pendingSeek_.compare_exchange_strong(expected, raFlushPos_);
        fillSrcHeld_ = 0;
        if (fillResampler_) fillResampler_->reset();
        continue;
      }
      if (fillResampler_) {
        const Frames first = std::min(got, raCapacity_ - slot);
        std::memcpy(&raData_[std::size_t(slot * ch)], fillBuf_.data(),
                    sizeof(float) * std::size_t(first * ch));
        std::memcpy(raData_.data(), fillBuf_.data() + first * ch,
                    sizeof(float) * std::size_t((got - first) * ch));
      }
      for (const auto& e : fillEvents_)
        raEvents_.push_back({e.kind, raWrite_ + std::min(e.at, got), e.sync, e.position, e.channel});
      if (ended) raEvents_.push_back({RaEvent::End, raWrite_ + got, 0, 0, 0});
      // Moved last, with frames and events in place under the same lock, since this is what
      // releases them to ringMix().
      raWrite_ += got;
    }
    if (got < n || ended) break;
  }
  readerThread_.store({}, std::memory_order_relaxed);
}

Frames Channel::resampleFill(Frames frames, detail::ReadSink& sink, bool& ended) {
  ended = false;
  const int ch = format_.channels;
  // The source was moved between two fills; what the resampler remembers and the frames still held
  // come from before the jump and must not be heard.
  if (fillSeekGen_ != seekGen_.load(std::memory_order_acquire)) {
    fillSeekGen_ = seekGen_.load();
    fillResampler_->reset();
    fillSrcHeld_ = 0;
    fillDrained_ = false;
  }
  const Frames srcCap = Frames(fillSrcBuf_.size()) / ch;
  const double ratio = fillResampler_->ratio();
  Frames produced = 0;
  while (produced < frames) {
    if (fillSrcHeld_ == 0 && !sourceEnded_) {
      OffsetSink nested(&sink, produced, ratio);
      bool srcEnded = false;
      const Frames got = readLocked(fillSrcBuf_.data(), srcCap, &nested, srcEnded);
      fillSrcHeld_ = got;
      // A jump inside this read is treated differently: the buffer already holds frames from both
      // sides of it, and they pass through the resampler as one run without a reset. Clearing the
      // drained mark lets a revived source reach its end again.
      if (fillSeekGen_ != seekGen_.load()) {
        fillSeekGen_ = seekGen_.load();
        fillDrained_ = false;
      }
      if (got == 0 && !srcEnded) break;
    }
    if (fillSrcHeld_ > 0) {
      const auto r = fillResampler_->process(fillSrcBuf_.data(), fillSrcHeld_,
                                             fillBuf_.data() + produced * ch, frames - produced);
      if (r.used > 0) {
        // The unused rest moves to the front, where the next call expects its input; the areas may
        // overlap, which memmove allows.
        std::memmove(fillSrcBuf_.data(), fillSrcBuf_.data() + r.used * ch,
                     sizeof(float) * std::size_t((fillSrcHeld_ - r.used) * ch));
        fillSrcHeld_ -= r.used;
      }
      produced += r.produced;
      // No input taken and no output made would repeat forever.
      if (r.used == 0 && r.produced == 0) break;
    } else if (sourceEnded_) {
      // After the source's end the resampler is called without input to give out its tail. `ended`
      // is set only when nothing more comes, so the End event lies behind the very last frame.
      const auto r = fillResampler_->process(nullptr, 0, fillBuf_.data() + produced * ch, frames - produced);
      produced += r.produced;
      if (r.produced == 0) {
        fillDrained_ = true;
        ended = true;
        break;
      }
    } else {
      break;
    }
  }
  return produced;
}

// A negative blockEnd takes the whole queue. The due commands move to due_, so cmdMutex_ is not
// held while they are applied.
void Channel::takeCommands(std::int64_t blockEnd) {
  due_.clear();
  std::lock_guard lock(cmdMutex_);
  auto end = cmds_.begin();
  while (end != cmds_.end() && (blockEnd < 0 || end->target < blockEnd))
    ++end;
  due_.insert(due_.end(), cmds_.begin(), end);
  cmds_.erase(cmds_.begin(), end);
}

double Channel::currentGain() const noexcept {
  const Consumer& c = consumer_;
  if (c.slideLen > 0)
    return c.slideFrom + (c.slideTo - c.slideFrom) * double(c.slidePos) / double(c.slideLen);
  return static_cast<double>(c.vol);
}

Frames Channel::consumerPosition() const noexcept {
  const Consumer& c = consumer_;
  const double ratio = device_ ? double(format_.rate) / double(device_->rate()) : 1.0;
  // Counts on from the last Jump event: base position 88200 and 4800 ring frames since, at ratio
  // 0.91875, give 88200 + 4410 = 92610.
  return c.srcBasePos + Frames(double(c.ringPos - c.srcBaseRing) * ratio);
}

// Empties the ring from the mixing side without touching sourceMutex_, which a slow read might be
// holding. The raised epoch makes such a read discard its frames, and pendingSeek_ sends the
// source to the new position.
void Channel::ringFlush(Frames newPosition) {
  {
    std::lock_guard ring(ringMutex_);
    raRead_ = raWrite_;
    raEvents_.clear();
    ++raEpoch_;
    raFlushPos_ = newPosition;
    raEvents_.push_back({RaEvent::Jump, raWrite_, 0, newPosition, 0});
  }
  consumer_.endReached = false;
  pendingSeek_.store(newPosition, std::memory_order_release);
}

// Returns true when a running slide was cut off by a volume command or a slide of no length, so
// that the caller fires the Slide syncs. One slide replacing another does not count as an end.
bool Channel::applyCommand(const detail::Command& cmd, int consumerRate) {
  Consumer& c = consumer_;
  bool slideEnded = false;
  switch (cmd.type) {
    case detail::CmdType::Play:
      if (cmd.restart) ringFlush(0);
      c.playing = true;
      break;
    case detail::CmdType::Pause:
      c.playing = false;
      break;
    case detail::CmdType::Stop:
      // The source has read further than what was mixed, so stopping seeks it back to the mixed
      // position. A source that cannot seek keeps the reader's position, and its read-ahead is
      // lost. Pausing leaves the ring as it is.
      if (!isDecoding()) ringFlush(canSeek() ? consumerPosition() : readPosMirror_.load());
      c.playing = false;
      break;
    case detail::CmdType::Seek:
      if (!isDecoding()) ringFlush(cmd.position);
      break;
    case detail::CmdType::Volume:
      c.vol = cmd.value;
      if (c.slideLen > 0) {
        c.slideLen = 0;
        slideEnded = true;
      }
      break;
    case detail::CmdType::Slide: {
      const Frames len = Frames(std::llround(cmd.ms * consumerRate / 1000.0));
      if (len <= 0) {
        c.vol = cmd.value;
        if (c.slideLen > 0) slideEnded = true;
        c.slideLen = 0;
      } else {
        // Computed before the other slide fields are overwritten, as it depends on them.
        c.slideFrom = currentGain();
        c.slideTo = static_cast<double>(cmd.value);
        c.slideLen = len;
        c.slidePos = 0;
      }
      break;
    }
    case detail::CmdType::Pan:
      c.pan = cmd.value;
      break;
  }
  c.appliedSeq = cmd.seq;
  return slideEnded;
}

Frames Channel::untilSlideEnd(Frames limit) const noexcept {
  const Consumer& c = consumer_;
  if (c.slideLen <= 0) return limit;
  // Ends the segment exactly where the slide ends, so the frames behind it are mixed at the final
  // volume.
  return std::min(limit, c.slideLen - c.slidePos);
}

bool Channel::advanceSlide(Frames frames) noexcept {
  Consumer& c = consumer_;
  if (c.slideLen <= 0) return false;
  c.slidePos += frames;
  if (c.slidePos < c.slideLen) return false;
  // Taking over the target itself leaves no rounding error from the interpolation in the lasting
  // volume.
  c.vol = float(c.slideTo);
  c.slideLen = 0;
  c.slidePos = 0;
  return true;
}

// Adds to `out`, which already holds other channels. slidePos moves on only after a whole segment,
// so slideIndex tells how much of the segment earlier calls have mixed; without it a slide would
// start over at the ring's wrap.
void Channel::mixSegment(const float* in, Frames frames, float* out, int outChannels, int offset,
                         bool allChannels, Frames slideIndex, float& peakL, float& peakR) const noexcept {
  if (frames <= 0) return;
  const Consumer& c = consumer_;
  const int ic = format_.channels;
  // Panning lowers the opposite side and never raises the near one: at 0.5 the left factor is 0.5
  // and the right stays 1.0, and in the centre both are 1.0.
  const float lpan = std::min(1.0f, 1.0f - c.pan);
  const float rpan = std::min(1.0f, 1.0f + c.pan);
  const bool slide = c.slideLen > 0;
  const double step = slide ? (c.slideTo - c.slideFrom) / double(c.slideLen) : 0.0;
  if (!slide && !allChannels && ic == 2 && outChannels - offset >= 2) {
    const float gl = c.vol * lpan, gr = c.vol * rpan;
    if (outChannels == 2)
      addStereo(out, in, frames, gl, gr);
    else
      for (Frames i = 0; i < frames; ++i) {
        out[i * outChannels + offset] += in[2 * i] * gl;
        out[i * outChannels + offset + 1] += in[2 * i + 1] * gr;
      }
    float ml = 0, mr = 0;
    stereoPeaks(in, frames, ml, mr);
    peakL = std::max(peakL, ml * std::fabs(gl));
    peakR = std::max(peakR, mr * std::fabs(gr));
    return;
  }
  for (Frames i = 0; i < frames; ++i) {
    const float g = slide ? float(c.slideFrom + step * double(c.slidePos + slideIndex + i)) : c.vol;
    const float* src = in + i * ic;
    float* dst = out + i * outChannels;
    if (allChannels) {
      // Channels beyond the device's outputs are left out, so six channels on two outputs give the
      // first two. Pan has no effect in this mode, and src[1] exists because it is chosen only for
      // more than two channels.
      const int n = std::min(ic, outChannels - offset);
      for (int k = 0; k < n; ++k)
        dst[offset + k] += src[k] * g;
      peakL = std::max(peakL, std::fabs(src[0] * g));
      peakR = std::max(peakR, std::fabs(src[1] * g));
      continue;
    }
    const float l = src[0] * g * lpan;
    // A mono source feeds both sides. With one output left the sides are halved and summed, which
    // keeps a centred mono signal at its level.
    const float r = (ic > 1 ? src[1] : src[0]) * g * rpan;
    if (outChannels - offset >= 2) {
      dst[offset] += l;
      dst[offset + 1] += r;
    } else {
      dst[offset] += 0.5f * (l + r);
    }
    peakL = std::max(peakL, std::fabs(l));
    peakR = std::max(peakR, std::fabs(r));
  }
}

void Channel::publishConsumer() noexcept {
  const Consumer& c = consumer_;
  curVolume_.store(float(currentGain()), std::memory_order_relaxed);
  curPan_.store(c.pan, std::memory_order_relaxed);
  slidingNow_.store(c.slideLen > 0, std::memory_order_release);
  Active state = Active::Stopped;
  if (c.playing)
    state = c.stalled ? Active::Stalled : Active::Playing;
  else if (requestedState_.load() == int(Active::Paused))
    state = Active::Paused;
  consumerState_.store(int(state), std::memory_order_release);
  // Stored last: a thread that sees this number with acquire also sees the state, volume and slide
  // flag that belong to it.
  appliedSeq_.store(c.appliedSeq, std::memory_order_release);
}

void Channel::publishLevel(float peakL, float peakR) noexcept {
  auto word = [](float v) { return std::uint32_t(std::min(1.0f, v) * 32768.0f); };
  level_.store(word(peakL) | (word(peakR) << 16), std::memory_order_relaxed);
}

void Channel::fireSlide(Device* device, Frames deviceFrame, detail::ReadSink* sink, Frames offset) {
  fireScratch_.clear();
  {
    std::lock_guard lock(syncMutex_);
    for (auto& s : syncs_)
      if (!s->removed && s->type == SyncType::Slide) fireScratch_.push_back(s);
  }
  for (auto& s : fireScratch_) {
    if (s->flags & Mixtime)
      fireEntry(s);
    else if (device)
      device->pushHeard(deviceFrame + device->outputLatency(), id_, s->id);
    else if (sink)
      sink->onSync(id_, s->id, offset);
    else
      engine_.postAsap(id_, s->id);
  }
  fireScratch_.clear();
}

// Mixes what the ring has, up to `frames`, and returns the count; a smaller one means it ran dry.
// Frames and their events are taken under one lock, so a flush by another thread cannot come
// between them.
Frames Channel::ringMix(Frames frames, Device& device, Frames deviceFrame, float* out, int outChannels,
                        int offset, bool allChannels, Frames slideIndex, float& peakL, float& peakR) {
  Consumer& c = consumer_;
  const int ch = format_.channels;
  std::lock_guard ring(ringMutex_);
  const Frames m = std::min(frames, raWrite_ - raRead_);
  const Frames slot = raRead_ % raCapacity_;
  const Frames first = std::min(m, raCapacity_ - slot);
  mixSegment(&raData_[std::size_t(slot * ch)], first, out, outChannels, offset, allChannels, slideIndex,
             peakL, peakR);
  // Second part after the wrap, of zero length when the frames did not cross the ring's end.
  mixSegment(raData_.data(), m - first, out + first * outChannels, outChannels, offset, allChannels,
             slideIndex + first, peakL, peakR);
  std::size_t used = 0;
  // The event exactly at the end of the range is included: End lies one past the last frame, and
  // with an empty ring (m = 0) it could not be reached otherwise.
  for (; used < raEvents_.size() && raEvents_[used].at <= raRead_ + m; ++used) {
    const RaEvent& e = raEvents_[used];
    switch (e.kind) {
      case RaEvent::Jump:
        c.srcBasePos = e.position;
        c.srcBaseRing = e.at;
        jumpPending_.store(false, std::memory_order_release);
        break;
      case RaEvent::Sync:
        device.pushHeard(deviceFrame + (e.at - raRead_) + device.outputLatency(), e.channel, e.sync);
        if (!links_.empty()) fireLinks(device, e.sync, deviceFrame + (e.at - raRead_));
        break;
      case RaEvent::End:
        c.endReached = true;
        break;
    }
  }
  raEvents_.erase(raEvents_.begin(), raEvents_.begin() + std::ptrdiff_t(used));
  raRead_ += m;
  c.ringPos = raRead_;
  // Frames follow the end, written after a later seek, so the channel plays on.
  if (c.endReached && raRead_ < raWrite_) c.endReached = false;
  return m;
}

void Channel::noteHistory(Frames deviceFrame) {
  std::lock_guard lock(historyMutex_);
  HistoryEntry& h = history_[historyNext_];
  h = {deviceFrame, consumerPosition(), consumer_.playing};
  historyNext_ = (historyNext_ + 1) % 64;
  historyCount_ = std::min(historyCount_ + 1, 64);
}

Frames Channel::position() const {
  if (isDecoding()) return readPosMirror_.load(std::memory_order_acquire);
  // While a seek is queued, or its Jump event has not been reached, the requested position is
  // reported, so callers do not see the old one again after setPosition().
  if (lastSeekSeq_.load() > appliedSeq_.load(std::memory_order_acquire) || jumpPending_.load())
    return requestedPos_.load();
  const Frames audible = device_->heardFrame() - device_->outputLatency();
  const double ratio = double(format_.rate) / double(device_->rate());
  std::lock_guard lock(historyMutex_);
  if (historyCount_ == 0) return 0;
  int best = -1, next = -1;
  for (int k = 0; k < historyCount_; ++k) {
    // Walks from the newest entry back to the first one not later than the audible frame; `next`
    // stays on the entry just after it. If even the oldest is too new, that one is used.
    const int idx = (historyNext_ - 1 - k + 64) % 64;
    if (history_[idx].deviceFrame <= audible) {
      best = idx;
      break;
    }
    next = idx;
  }
  if (best < 0) best = (historyNext_ - historyCount_ + 64) % 64;
  const HistoryEntry& h = history_[best];
  Frames pos = h.srcPos;
  // From device frame 48000 at source position 44100, an audible frame of 48480 gives 44100 + 480
  // * 0.91875 = 44541. The estimate may not pass the next entry's position, unless that one is
  // lower because of a jump back.
  if (h.playing && audible > h.deviceFrame) pos += Frames(double(audible - h.deviceFrame) * ratio);
  if (next >= 0 && history_[next].srcPos >= h.srcPos) pos = std::min(pos, history_[next].srcPos);
  return std::max<Frames>(0, pos);
}

// The block is cut into segments at commands, slide links and slide ends, so each takes effect on
// its exact frame. With a block starting at 9600 and a command at 9700, the first segment has 100
// frames. Each limit lies beyond `off`, so every pass moves forward.
void Channel::consumeBlock(Device& device, float* mix, Frames blockStart, Frames frames) {
  Consumer& c = consumer_;
  const int outCh = device.channels();
  int offset = 0;
  bool all = false;
  routing(outCh, offset, all);
  takeCommands(blockStart + frames);
  float peakL = 0, peakR = 0;
  std::size_t ci = 0;
  Frames off = 0;
  noteHistory(blockStart);
  while (off < frames) {
    while (ci < due_.size() && due_[ci].target <= blockStart + off) {
      if (applyCommand(due_[ci], device.rate())) fireSlide(&device, blockStart + off, nullptr, 0);
      ++ci;
      noteHistory(blockStart + off);
    }
    Frames segEnd = frames;
    if (ci < due_.size()) segEnd = std::min<Frames>(segEnd, due_[ci].target - blockStart);
    if (c.playing && slideLinks_.load() > 0) {
      const Frames ahead = slideLinkAhead();
      if (ahead > 0) segEnd = std::min(segEnd, off + ahead);
    }
    const Frames n = untilSlideEnd(segEnd - off);
    if (c.playing) {
      Frames got =
          ringMix(n, device, blockStart + off, mix + off * outCh, outCh, offset, all, 0, peakL, peakR);
      // The ring ran dry before the end: one attempt is made to read here, without waiting for
      // another reader, and the rest is mixed behind what is already there. What is still missing
      // stays unmixed and marks the channel as stalled.
      if (got < n && !c.endReached) {
        fill(true);
        got += ringMix(n - got, device, blockStart + off + got, mix + (off + got) * outCh, outCh, offset, all,
                       got, peakL, peakR);
      }
      c.stalled = got < n && !c.endReached;
      if (c.endReached) {
        c.playing = false;
        noteHistory(blockStart + off + got);
      }
    }
    // The slide moves on by the full segment even when the channel is paused or stalled, so its
    // length follows the device clock.
    if (advanceSlide(n)) fireSlide(&device, blockStart + off + n, nullptr, 0);
    // Comes after the running slide has advanced, so that a linked slide starts from the gain at
    // the end of this segment.
    startPendingSlide(device.rate());
    off += n;
  }
  for (; ci < due_.size(); ++ci)
    if (applyCommand(due_[ci], device.rate())) fireSlide(&device, blockStart + frames, nullptr, 0);
  publishLevel(peakL, peakR);
  publishConsumer();
}

UserStream::UserStream(Engine& engine, std::shared_ptr<Device> device, Format format, std::uint32_t flags,
                       int bufferMs, UserSource source)
    : Channel(engine, std::move(device), format, flags, bufferMs), source_(std::move(source)) {
  if (!source_.read) throw Error(Err::IllParam, "user stream without a read function");
}

Frames UserStream::produce(float* out, Frames frames, bool& ended, detail::ReadSink*) {
  const int ch = format().channels;
  const Frames got = source_.read(std::span<float>(out, std::size_t(frames * ch)));
  // A short count is taken as the end of the stream, so the read function has no way to say
  // "nothing yet". A negative count also ends it and is turned into 0.
  if (got < frames) ended = true;
  return std::clamp<Frames>(got, 0, frames);
}

bool UserStream::seekSource(Frames position) {
  return source_.seek && source_.seek(position);
}

PushStream::PushStream(Engine& engine, std::shared_ptr<Device> device, Format format, std::uint32_t flags,
                       int bufferMs)
    : Channel(engine, std::move(device), format, flags, bufferMs) {}

void PushStream::put(std::span<const float> interleaved) {
  std::lock_guard lock(mutex_);
  // Used samples are erased only once they make up at least half of the buffer, so the cost of
  // moving the rest stays small against the data passed through.
  if (readIndex_ > 0 && readIndex_ * 2 >= data_.size()) {
    data_.erase(data_.begin(), data_.begin() + std::ptrdiff_t(readIndex_));
    readIndex_ = 0;
  }
  data_.insert(data_.end(), interleaved.begin(), interleaved.end());
}

void PushStream::putBytes(std::span<const std::byte> data) {
  std::vector<float> samples;
  if (format().floatSamples) {
    samples.resize(data.size() / 4);
    // Copied as bytes because the input need not be aligned for float. Bytes that do not complete
    // a sample are ignored in both formats.
    std::memcpy(samples.data(), data.data(), samples.size() * 4);
  } else {
    samples.resize(data.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const auto lo = std::uint16_t(std::to_integer<std::uint8_t>(data[2 * i]));
      const auto hi = std::uint16_t(std::to_integer<std::uint8_t>(data[2 * i + 1]));
      // Low byte first, then signed: the bytes 00 40 are 16384 and give 0.5, and 00 80 is -32768
      // and gives -1.0.
      samples[i] = float(std::int16_t(std::uint16_t(lo | (hi << 8)))) / 32768.0f;
    }
  }
  put(samples);
}

void PushStream::end() {
  std::lock_guard lock(mutex_);
  // What is still queued is played first; produce() reports the end when it has handed out the
  // last of it.
  ended_ = true;
}

// Counts what produce() has not taken yet; frames already in the channel's read-ahead are not part
// of it.
Frames PushStream::queued() const {
  std::lock_guard lock(mutex_);
  return Frames(data_.size() - readIndex_) / format().channels;
}

Frames PushStream::produce(float* out, Frames frames, bool& ended, detail::ReadSink*) {
  const int ch = format().channels;
  std::lock_guard lock(mutex_);
  const Frames avail = Frames(data_.size() - readIndex_) / ch;
  const Frames n = std::min(avail, frames);
  if (n > 0) std::memcpy(out, data_.data() + readIndex_, sizeof(float) * std::size_t(n * ch));
  readIndex_ += std::size_t(n * ch);
  // An empty queue before end() gives a short count without `ended`, which readLocked() treats as
  // a pause in the data. After end() the mark comes together with the last frames, not in a
  // separate empty read.
  if (ended_ && n == avail) ended = true;
  return n;
}

}  // namespace kaudio
