/*
 * Keeps a channel's effects in one vector sorted by descending priority and runs them over
 * interleaved float blocks, so a stage works on what the stages before it produced. Control calls
 * look an effect up by id and report an unknown id, or one of another kind, as false. They take
 * the same lock that apply() holds for a whole block, so a change lands between blocks and a slow
 * DSP stage delays it.
 */
#include "Effects.h"

#include <algorithm>
#include <atomic>

namespace kaudio {

namespace {
// One counter serves every chain, so an id handed out by one chain finds nothing in another.
std::atomic<FxId> gNextFx{1};
}

FxId FxChain::insert(Entry entry) {
  std::lock_guard lock(mutex_);
  // Stops at the first strictly lower priority: with 5, 3, 3, 1 in the chain, a new 3 goes before
  // the 1, behind its equals.
  const auto pos = std::find_if(entries_.begin(), entries_.end(),
                                [&](const Entry& e) { return e.priority < entry.priority; });
  const FxId id = entry.id;
  entries_.insert(pos, std::move(entry));
  return id;
}

FxId FxChain::addGain(int priority) {
  Entry e;
  e.id = gNextFx++;
  e.kind = Kind::Gain;
  e.priority = priority;
  return insert(std::move(e));
}

FxId FxChain::addEnvelope(int priority) {
  Entry e;
  e.id = gNextFx++;
  e.kind = Kind::Envelope;
  e.priority = priority;
  return insert(std::move(e));
}

FxId FxChain::addDsp(std::shared_ptr<Dsp> dsp, int priority) {
  if (!dsp) throw Error(Err::IllParam, "addDsp: no DSP");
  Entry e;
  e.id = gNextFx++;
  e.kind = Kind::Dsp;
  e.priority = priority;
  e.dsp = std::move(dsp);
  return insert(std::move(e));
}

// The caller holds mutex_; the pointer is good until entries_ changes or the lock is released.
FxChain::Entry* FxChain::find(FxId id) {
  for (auto& e : entries_)
    if (e.id == id) return &e;
  return nullptr;
}

const FxChain::Entry* FxChain::find(FxId id) const {
  for (auto& e : entries_)
    if (e.id == id) return &e;
  return nullptr;
}

bool FxChain::remove(FxId id) {
  // Declared before the lock and so destroyed after it: if this was the last reference, the DSP's
  // destructor runs with the chain unlocked.
  std::shared_ptr<Dsp> keep;
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->id == id) {
      keep = std::move(it->dsp);
      entries_.erase(it);
      return true;
    }
  }
  return false;
}

bool FxChain::setGain(FxId id, float linear) {
  std::lock_guard lock(mutex_);
  Entry* e = find(id);
  if (!e || e->kind != Kind::Gain) return false;
  e->gain = linear;
  return true;
}

bool FxChain::gain(FxId id, float& linear) const {
  std::lock_guard lock(mutex_);
  const Entry* e = find(id);
  if (!e || e->kind != Kind::Gain) return false;
  linear = e->gain;
  return true;
}

bool FxChain::setEnvelope(FxId id, std::vector<EnvNode> nodes, bool followPosition) {
  std::lock_guard lock(mutex_);
  Entry* e = find(id);
  if (!e || e->kind != Kind::Envelope) return false;
  e->nodes = std::move(nodes);
  e->follow = followPosition;
  // New nodes restart the envelope's own clock, which apply() uses when the envelope does not
  // follow the source position.
  e->envFrames = 0;
  return true;
}

bool FxChain::empty() const {
  std::lock_guard lock(mutex_);
  return entries_.empty();
}

// Nodes must be in ascending time. With (0 s, 1.0) and (2 s, 0.0), 0.5 s gives t = 0.25 and a
// factor of 0.75. Of two later nodes at the same time, the second counts from that time on, which
// makes a step.
float FxChain::envelopeAt(const std::vector<EnvNode>& nodes, double seconds) noexcept {
  if (nodes.empty()) return 1.0f;
  if (seconds <= nodes.front().seconds) return nodes.front().factor;
  for (std::size_t i = 1; i < nodes.size(); ++i) {
    const EnvNode& a = nodes[i - 1];
    const EnvNode& b = nodes[i];
    if (seconds < b.seconds) {
      const double span = b.seconds - a.seconds;
      const double t = span > 0 ? (seconds - a.seconds) / span : 1.0;
      return static_cast<float>(double(a.factor) + double(b.factor - a.factor) * t);
    }
  }
  return nodes.back().factor;
}

void FxChain::apply(float* data, Frames frames, int channels, int rate, Frames position) {
  std::lock_guard lock(mutex_);
  for (auto& e : entries_) {
    switch (e.kind) {
      case Kind::Gain:
        if (e.gain != 1.0f)
          for (Frames i = 0; i < frames * channels; ++i)
            data[i] *= e.gain;
        break;
      case Kind::Envelope: {
        if (e.nodes.empty()) break;
        // At rate 48000, a base of 24000 starts the block at 0.5 s of the envelope.
        const Frames base = e.follow ? position : e.envFrames;
        for (Frames f = 0; f < frames; ++f) {
          const float k = envelopeAt(e.nodes, double(base + f) / rate);
          for (int c = 0; c < channels; ++c)
            data[f * channels + c] *= k;
        }
        e.envFrames += frames;
        break;
      }
      case Kind::Dsp:
        e.dsp->process(data, int(frames), channels, rate);
        break;
    }
  }
}

}  // namespace kaudio
