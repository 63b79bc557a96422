#include "Mixer.h"

#include <algorithm>
#include <cstring>

#include "Engine.h"

namespace kaudio {

namespace {
constexpr Frames kPullChunk = 1024;
}

/// Maps the offsets of a source's read to the mixer's output frames.
class Mixer::SourceSink final : public detail::ReadSink {
 public:
  SourceSink(detail::ReadSink* inner, Frames base, double ratio)
      : inner_(inner), base_(base), ratio_(ratio) {}
  void onSync(Id channel, SyncId sync, Frames offset) override {
    if (inner_) inner_->onSync(channel, sync, base_ + Frames(double(offset) * ratio_));
  }
  void onJump(Frames, Frames) override {}

 private:
  detail::ReadSink* inner_;
  Frames base_;
  double ratio_;
};

Mixer::Mixer(Engine& engine, std::shared_ptr<Device> device, Format format, std::uint32_t flags, int bufferMs)
    : Channel(engine, std::move(device), format, flags, bufferMs) {}

Mixer::~Mixer() = default;

Mixer::Entry* Mixer::find(const Channel& source) const {
  for (auto& e : entries_)
    if (!e->removed && e->channel == &source) return e.get();
  return nullptr;
}

void Mixer::add(const std::shared_ptr<Channel>& source) {
  if (!source || source.get() == this) throw Error(Err::IllParam, "add: no source");
  if (!source->isDecoding()) throw Error(Err::Decode, "add: the source must be a decoding channel");
  auto entry = std::make_unique<Entry>();
  entry->channel = source.get();
  source->routing(format().channels, entry->offset, entry->allChannels);
  const int ch = source->format().channels;
  if (source->format().rate != format().rate) {
    entry->resampler = std::make_unique<Resampler>(source->format().rate, format().rate, ch);
    entry->in.assign(std::size_t(kPullChunk * ch), 0.0f);
  }
  entry->conv.assign(std::size_t(kPullChunk * ch), 0.0f);
  entry->seekGen = source->seekGen_.load();
  Mixer* expected = nullptr;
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

Frames Mixer::sourcePosition(const Channel& source) const {
  std::lock_guard lock(graphMutex_);
  const Entry* e = find(source);
  if (!e) throw Error(Err::Handle, "sourcePosition: not in this mixer");
  Frames pos = source.readPosMirror_.load();
  if (e->resampler) pos -= e->inHeld + Frames(e->resampler->delay() / e->resampler->ratio());
  return std::max<Frames>(0, pos);
}

void Mixer::setSourcePosition(Channel& source, Frames position) {
  std::lock_guard lock(graphMutex_);
  if (!find(source)) throw Error(Err::Handle, "setSourcePosition: not in this mixer");
  source.setPosition(position);
}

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

Frames Mixer::pull(Entry& e, Frames frames, detail::ReadSink* sink, bool& sourceEnded, Frames outBase) {
  Channel& s = *e.channel;
  const int ch = s.format().channels;
  if (e.conv.size() < std::size_t(frames * ch)) e.conv.resize(std::size_t(frames * ch));
  const std::uint64_t gen = s.seekGen_.load(std::memory_order_acquire);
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
    if (e.inHeld == 0 && !s.ended()) {
      bool ended = false;
      e.inHeld = readSource(e.in.data(), inCap, produced, ended);
      if (e.inHeld == 0 && !ended) break;
    }
    if (e.inHeld > 0) {
      const auto r =
          e.resampler->process(e.in.data(), e.inHeld, e.conv.data() + produced * ch, frames - produced);
      if (r.used > 0) {
        std::memmove(e.in.data(), e.in.data() + r.used * ch,
                     sizeof(float) * std::size_t((e.inHeld - r.used) * ch));
        e.inHeld -= r.used;
      }
      produced += r.produced;
      if (r.used == 0 && r.produced == 0) break;
    } else if (s.ended()) {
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

Frames Mixer::produce(float* out, Frames frames, bool& ended, detail::ReadSink* sink) {
  const int outCh = format().channels;
  std::fill(out, out + frames * outCh, 0.0f);
  ended = false;
  Frames longest = 0;
  std::lock_guard lock(graphMutex_);
  ++passDepth_;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    Entry& e = *entries_[i];
    if (e.removed) continue;
    auto pin = e.channel->weak_from_this().lock();
    if (!pin) continue;
    Channel& s = *e.channel;
    s.takeCommands(-1);
    for (const auto& cmd : s.due_)
      if (s.applyCommand(cmd, format().rate)) s.fireSlide(nullptr, 0, sink, 0);
    float peakL = 0, peakR = 0;
    Frames off = 0;
    while (off < frames && !e.removed) {
      const Frames seg = s.untilSlideEnd(frames - off);
      bool srcEnded = false;
      const Frames got = e.drained ? 0 : pull(e, seg, sink, srcEnded, off);
      if (got > 0) {
        longest = std::max(longest, off + got);
        s.mixSegment(e.conv.data(), got, out + off * outCh, outCh, e.offset, e.allChannels, 0, peakL, peakR);
      }
      if (s.advanceSlide(seg)) s.fireSlide(nullptr, 0, sink, off + seg);
      off += seg;
    }
    s.consumer_.playing = !e.drained;
    s.publishLevel(peakL, peakR);
    s.publishConsumer();
  }
  if (--passDepth_ == 0)
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [](auto& x) { return x->removed; }),
                   entries_.end());
  if (flags() & MixerNonStop) return frames;
  return longest;
}

}  // namespace kaudio
