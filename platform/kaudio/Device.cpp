#include "Device.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "Channel.h"
#include "Engine.h"

namespace kaudio {

namespace {
bool laterEvent(const auto& a, const auto& b) {
  return a.due != b.due ? a.due > b.due : a.order > b.order;
}
}  // namespace

Device::Device(Engine& engine, int index, DeviceInfo info, int rate, std::uint32_t initFlags)
    : engine_(engine),
      index_(index),
      info_(std::move(info)),
      rate_(rate > 0 ? rate : (info_.defaultRate > 0 ? info_.defaultRate : 44100)),
      channels_(std::max(1, info_.outputs)),
      initFlags_(initFlags) {
  heardEvents_.reserve(64);
}

Device::~Device() {
  close();
}

void Device::open(Backend& backend, double periodMs, int backendIndex) {
  manual_ = backend.manual();
  stream_ = backend.open(backendIndex, rate_, 0, *this);
  if (!stream_) throw Error(Err::Init, "the backend could not open device " + std::to_string(index_));
  rate_ = stream_->rate();
  channels_ = stream_->channels();
  period_ = std::max<Frames>(16, Frames(std::llround(periodMs * rate_ / 1000.0)));
  const Frames buffer = manual_ ? 0 : stream_->bufferFrames();
  if (buffer > 0) {
    // Blocks that end where callbacks end: a block is then mixed just before the callback that
    // starts with it, and no command waits for the rest of a callback block.
    period_ = std::max<Frames>(1, Frames(std::llround(double(period_) / double(buffer)))) * buffer;
    margin_ = std::max<Frames>(buffer / 2, Frames(rate_) * 2 / 1000);
  }
  // The output thread is at most one period (or one callback, when that is longer) plus the
  // margin ahead of the clock, so a command issued now is never late at that distance.
  commandLatency_ = std::max(period_, buffer) + margin_;
  ring_ = std::make_unique<SpscRing>(std::size_t(commandLatency_ + buffer), channels_);
  bufferFrames_ = buffer;
  outputLatency_ = stream_->latencyFrames();
  mixBuf_.assign(std::size_t(period_ * channels_), 0.0f);
  mixScratch_.reserve(64);
  fillScratch_.reserve(64);
  linkedStarts_.reserve(8);
  anchorNs_.store(engine_.clock().now());
  anchorFrame_.store(0);
  lastAnchorNs_ = anchorNs_.load();
  if (!manual_) {
    // Silence until the first start: the output thread begins asleep.
    silentFrom_.store(0);
    silentUntil_.store(kNever);
    running_.store(true);
    thread_ = std::thread([this] { outputThread(); });
    stream_->start();
  }
}

void Device::close() {
  if (running_.exchange(false)) {
    wake();
    if (thread_.joinable()) thread_.join();
  }
  if (stream_) {
    stream_->stop();
    stream_.reset();
  }
}

std::pair<std::int64_t, Frames> Device::readAnchor() const noexcept {
  std::uint32_t before, after;
  std::int64_t at;
  Frames frame;
  do {
    before = anchorSeq_.load(std::memory_order_acquire);
    at = anchorNs_.load(std::memory_order_acquire);
    frame = anchorFrame_.load(std::memory_order_acquire);
    after = anchorSeq_.load(std::memory_order_acquire);
  } while (before != after || (before & 1u));
  return {at, frame};
}

Frames Device::timeToFrame(std::int64_t ns) const noexcept {
  const auto [at, frame] = readAnchor();
  return frame + nsToFrames(ns - at, rate_);
}

Frames Device::commandFrame() const noexcept {
  return timeToFrame(engine_.clock().now()) + commandLatency_;
}

std::int64_t Device::frameToTime(Frames frame) const noexcept {
  const auto [at, anchor] = readAnchor();
  // The callback that takes `frame` starts on a block boundary counted from the anchor.
  Frames start = frame;
  if (bufferFrames_ > 0 && frame > anchor) start = anchor + (frame - anchor) / bufferFrames_ * bufferFrames_;
  return at + (start - anchor) * 1000000000 / rate_;
}

void Device::addMember(Channel* channel) {
  std::lock_guard lock(membersMutex_);
  members_.push_back(channel);
}

void Device::removeMember(Channel* channel) {
  std::lock_guard fill(fillMutex_);
  std::lock_guard mix(mixMutex_);
  std::lock_guard lock(membersMutex_);
  members_.erase(std::remove(members_.begin(), members_.end(), channel), members_.end());
}

void Device::fillPass() {
  std::lock_guard fill(fillMutex_);
  {
    std::lock_guard lock(membersMutex_);
    fillScratch_.assign(members_.begin(), members_.end());
  }
  for (Channel* channel : fillScratch_) {
    auto pin = channel->weak_from_this().lock();
    if (pin) channel->fill(false);
  }
}

void Device::mixCycle(Frames frames) {
  std::lock_guard mix(mixMutex_);
  {
    std::lock_guard lock(membersMutex_);
    mixScratch_.assign(members_.begin(), members_.end());
  }
  std::fill_n(mixBuf_.begin(), std::size_t(frames * channels_), 0.0f);
  const Frames start = mixFrame_.load(std::memory_order_relaxed);
  for (mixing_ = 0; mixing_ < mixScratch_.size(); ++mixing_) {
    Channel* channel = mixScratch_[mixing_];
    auto pin = channel->weak_from_this().lock();
    if (pin) channel->consumeBlock(*this, mixBuf_.data(), start, frames);
  }
  // A channel started by a link after its own share of the block was mixed adds the rest of
  // the block from its start frame now; one mixed later takes the start in its own share.
  for (LinkedStart& started : linkedStarts_) {
    const auto it = std::find(mixScratch_.begin(), mixScratch_.end(), started.target.get());
    if (it == mixScratch_.end() || std::size_t(it - mixScratch_.begin()) >= started.by) continue;
    const Frames from = std::clamp(started.frame, start, start + frames);
    if (from < start + frames)
      started.target->consumeBlock(*this, mixBuf_.data() + (from - start) * channels_, from,
                                   start + frames - from);
  }
  linkedStarts_.clear();
  ring_->write(mixBuf_.data(), std::size_t(frames));
  mixFrame_.store(start + frames, std::memory_order_release);
}

bool Device::busy() {
  std::lock_guard mix(mixMutex_);
  std::lock_guard lock(membersMutex_);
  for (Channel* channel : members_) {
    const Channel::Consumer& c = channel->consumer_;
    if (c.playing || c.slideLen > 0 || channel->pendingSlide_) return true;
    std::lock_guard commands(channel->cmdMutex_);
    if (!channel->cmds_.empty()) return true;
  }
  return false;
}

void Device::wake() {
  {
    std::lock_guard lock(wakeMutex_);
    wakeFlag_ = true;
  }
  wakeCv_.notify_one();
}

void Device::outputThread() {
  rt::EngineThreadScope engineThread;
  const std::string name = "kaudio-out" + std::to_string(index_);
  rt::nameThread(name.c_str());
  // Blocks are mixed a few milliseconds before the callback needs them: a loaded machine must
  // not make the thread miss that.
  rt::raiseThreadPriority(10);
  if (engine_.options().onThreadStart)
    engine_.options().onThreadStart("kaudio output, device " + std::to_string(index_));
  Clock& clock = engine_.clock();
  const Frames block = bufferFrames_ > 0 ? bufferFrames_ : period_;
  auto sleepUntil = [&](std::unique_lock<std::mutex>& lock, std::int64_t ns) {
    const auto at = std::chrono::steady_clock::now() + std::chrono::nanoseconds(ns - clock.now());
    wakeCv_.wait_until(lock, at, [&] { return !running_.load(std::memory_order_acquire); });
  };
  bool idle = true;
  std::unique_lock lock(wakeMutex_);
  while (running_.load(std::memory_order_acquire)) {
    wakeFlag_ = false;
    lock.unlock();
    if (!busy()) {
      // Nothing to mix: the callback plays silence after the last mixed frame, and this thread
      // sleeps until a command or a start wakes it (wake() sets the flag cleared above).
      if (!idle) {
        silentFrom_.store(mixFrame_.load(std::memory_order_relaxed), std::memory_order_release);
        silentUntil_.store(kNever, std::memory_order_release);
        mixingNow_.store(false, std::memory_order_release);
        idle = true;
      }
      lock.lock();
      wakeCv_.wait(lock, [&] { return wakeFlag_ || !running_.load(std::memory_order_acquire); });
      continue;
    }
    if (idle) {
      // The callback in flight may still take one block of silence; the ring starts after it.
      const Frames resume = std::max(mixFrame_.load(std::memory_order_relaxed), heardFrame() + block);
      mixFrame_.store(resume, std::memory_order_release);
      silentUntil_.store(resume, std::memory_order_release);
      mixingNow_.store(true, std::memory_order_release);
      idle = false;
      engine_.wakeUpdate();
    }
    // Mix the next block a margin before the callback that starts with it, and never further
    // ahead of the clock than a command issued now could reach.
    const Frames next = mixFrame_.load(std::memory_order_relaxed);
    const std::int64_t due = frameToTime(next) - margin_ * 1000000000 / rate_;
    const std::int64_t now = clock.now();
    const Frames n =
        std::min({period_, timeToFrame(now) + commandLatency_ - next, Frames(ring_->writable())});
    lock.lock();
    if (now < due || n <= 0) {
      // Early, or the callback has fallen behind (the clock bound or a full ring): wait a block.
      sleepUntil(lock, now < due ? due : now + block * 1000000000 / rate_);
      continue;
    }
    lock.unlock();
    mixCycle(n);
    lock.lock();
  }
}

void Device::pushHeard(Frames due, Id channel, SyncId sync) {
  {
    std::lock_guard lock(heardMutex_);
    heardEvents_.push_back({due, channel, sync, heardOrder_++});
    std::push_heap(heardEvents_.begin(), heardEvents_.end(),
                   [](auto& a, auto& b) { return laterEvent(a, b); });
  }
  engine_.wakeSync();
}

void Device::noteLinkedStart(std::shared_ptr<Channel> target, Frames frame) {
  linkedStarts_.push_back({std::move(target), frame, mixing_});
}

Frames Device::nextHeardDue() {
  std::lock_guard lock(heardMutex_);
  return heardEvents_.empty() ? -1 : heardEvents_.front().due;
}

Frames Device::dispatchHeard() {
  for (;;) {
    HeardEvent event;
    {
      std::lock_guard lock(heardMutex_);
      if (heardEvents_.empty()) return -1;
      if (heardEvents_.front().due > heardFrame()) return heardEvents_.front().due;
      std::pop_heap(heardEvents_.begin(), heardEvents_.end(),
                    [](auto& a, auto& b) { return laterEvent(a, b); });
      event = heardEvents_.back();
      heardEvents_.pop_back();
    }
    engine_.fire(event.channel, event.sync);
  }
}

void Device::render(float* interleaved, Frames frames) noexcept {
  rt::Scope realtime;
  const Frames heard = heard_.load(std::memory_order_relaxed);
  if (!manual_) {
    // The anchor follows the earliest callbacks: a late one (scheduling) does not move the
    // frame clock back, a slow drift of the card is followed by a creep of 200 ppm, and an
    // underrun or a callback a whole block late sets it anew.
    const std::int64_t now = engine_.clock().now();
    const std::int64_t elapsed = (heard - lastAnchorFrame_) * 1000000000 / rate_;
    const std::int64_t predicted = lastAnchorNs_ + elapsed + elapsed / 5000;
    const std::int64_t blockNs = std::max<Frames>(frames, bufferFrames_) * 1000000000 / rate_;
    const std::int64_t at = reanchor_ || now < predicted || now - predicted > blockNs ? now : predicted;
    reanchor_ = false;
    lastAnchorNs_ = at;
    lastAnchorFrame_ = heard;
    anchorSeq_.fetch_add(1, std::memory_order_acq_rel);
    anchorNs_.store(at, std::memory_order_release);
    anchorFrame_.store(heard, std::memory_order_release);
    anchorSeq_.fetch_add(1, std::memory_order_acq_rel);
  }
  const Frames until = silentUntil_.load(std::memory_order_acquire);
  const Frames from = silentFrom_.load(std::memory_order_acquire);
  Frames done = 0;
  while (done < frames) {
    const Frames at = heard + done;
    if (at >= from && at < until) {
      // Silence of an idle device: no ring, no underrun.
      const Frames n = std::min(frames - done, until - at);
      std::memset(interleaved + done * channels_, 0, sizeof(float) * std::size_t(n * channels_));
      done += n;
      continue;
    }
    const Frames want = at < from ? std::min(frames - done, from - at) : frames - done;
    const Frames got = ring_ ? Frames(ring_->read(interleaved + done * channels_, std::size_t(want))) : 0;
    done += got;
    if (got < want) break;
  }
  if (done < frames) {
    std::memset(interleaved + done * channels_, 0,
                sizeof(float) * std::size_t(frames - done) * std::size_t(channels_));
    if (!manual_) {
      underruns_.fetch_add(1, std::memory_order_relaxed);
      reanchor_ = true;
    }
  }
  heard_.store(heard + done, std::memory_order_release);
}

Frames Device::step(float* interleaved, Frames frames) {
  rt::EngineThreadScope engineThread;
  Frames done = 0;
  while (done < frames) {
    const Frames due = nextHeardDue();
    const Frames heard = heardFrame();
    if (due >= 0 && due <= heard) {
      dispatchHeard();
      continue;
    }
    if (ring_->readable() == 0) {
      fillPass();
      mixCycle(period_);
      continue;
    }
    Frames n = std::min<Frames>(frames - done, Frames(ring_->readable()));
    if (due >= 0) n = std::min(n, due - heard);
    render(interleaved + done * channels_, n);
    done += n;
  }
  dispatchHeard();
  engine_.dispatchSyncs();
  return done;
}

}  // namespace kaudio
