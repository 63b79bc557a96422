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

void Device::open(Backend& backend, double periodMs) {
  manual_ = backend.manual();
  stream_ = backend.open(index_, rate_, 0, *this);
  if (!stream_) throw Error(Err::Init, "the backend could not open device " + std::to_string(index_));
  rate_ = stream_->rate();
  channels_ = stream_->channels();
  period_ = std::max<Frames>(16, Frames(std::llround(periodMs * rate_ / 1000.0)));
  const Frames buffer = manual_ ? 0 : stream_->bufferFrames();
  ring_ = std::make_unique<SpscRing>(std::size_t(period_ + buffer), channels_);
  commandLatency_ = period_ + buffer;
  bufferFrames_ = buffer;
  outputLatency_ = stream_->latencyFrames();
  mixBuf_.assign(std::size_t(period_ * channels_), 0.0f);
  mixScratch_.reserve(64);
  fillScratch_.reserve(64);
  linkedStarts_.reserve(8);
  anchorNs_.store(engine_.clock().now());
  anchorFrame_.store(0);
  if (!manual_) {
    running_.store(true);
    thread_ = std::thread([this] { outputThread(); });
    stream_->start();
  }
}

void Device::close() {
  if (running_.exchange(false)) {
    if (thread_.joinable()) thread_.join();
  }
  if (stream_) {
    stream_->stop();
    stream_.reset();
  }
}

Frames Device::timeToFrame(std::int64_t ns) const noexcept {
  std::uint32_t before, after;
  std::int64_t at;
  Frames frame;
  do {
    before = anchorSeq_.load(std::memory_order_acquire);
    at = anchorNs_.load(std::memory_order_acquire);
    frame = anchorFrame_.load(std::memory_order_acquire);
    after = anchorSeq_.load(std::memory_order_acquire);
  } while (before != after || (before & 1u));
  return frame + nsToFrames(ns - at, rate_);
}

Frames Device::commandFrame() const noexcept {
  return timeToFrame(engine_.clock().now()) + commandLatency_;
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

void Device::mixCycle() {
  std::lock_guard mix(mixMutex_);
  {
    std::lock_guard lock(membersMutex_);
    mixScratch_.assign(members_.begin(), members_.end());
  }
  std::fill(mixBuf_.begin(), mixBuf_.end(), 0.0f);
  const Frames start = mixFrame_.load(std::memory_order_relaxed);
  for (mixing_ = 0; mixing_ < mixScratch_.size(); ++mixing_) {
    Channel* channel = mixScratch_[mixing_];
    auto pin = channel->weak_from_this().lock();
    if (pin) channel->consumeBlock(*this, mixBuf_.data(), start, period_);
  }
  // A channel started by a link after its own share of the block was mixed adds the rest of
  // the block from its start frame now; one mixed later takes the start in its own share.
  for (LinkedStart& started : linkedStarts_) {
    const auto it = std::find(mixScratch_.begin(), mixScratch_.end(), started.target.get());
    if (it == mixScratch_.end() || std::size_t(it - mixScratch_.begin()) >= started.by) continue;
    const Frames from = std::clamp(started.frame, start, start + period_);
    if (from < start + period_)
      started.target->consumeBlock(*this, mixBuf_.data() + (from - start) * channels_, from,
                                   start + period_ - from);
  }
  linkedStarts_.clear();
  ring_->write(mixBuf_.data(), std::size_t(period_));
  mixFrame_.store(start + period_, std::memory_order_release);
}

void Device::outputThread() {
  rt::EngineThreadScope engineThread;
  const std::string name = "kaudio-out" + std::to_string(index_);
  rt::nameThread(name.c_str());
  if (engine_.options().onThreadStart)
    engine_.options().onThreadStart("kaudio output, device " + std::to_string(index_));
  const Frames shortest = bufferFrames_ > 0 ? std::min(period_, bufferFrames_) : period_;
  const auto nap = std::chrono::microseconds(std::max<Frames>(250, shortest * 1000000 / rate_ / 4));
  while (running_.load(std::memory_order_acquire)) {
    while (ring_->writable() >= std::size_t(period_))
      mixCycle();
    std::this_thread::sleep_for(nap);
  }
}

void Device::pushHeard(Frames due, Id channel, SyncId sync) {
  std::lock_guard lock(heardMutex_);
  heardEvents_.push_back({due, channel, sync, heardOrder_++});
  std::push_heap(heardEvents_.begin(), heardEvents_.end(), [](auto& a, auto& b) { return laterEvent(a, b); });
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
    anchorSeq_.fetch_add(1, std::memory_order_acq_rel);
    anchorNs_.store(engine_.clock().now(), std::memory_order_release);
    anchorFrame_.store(heard, std::memory_order_release);
    anchorSeq_.fetch_add(1, std::memory_order_acq_rel);
  }
  const std::size_t got = ring_ ? ring_->read(interleaved, std::size_t(frames)) : 0;
  if (got < std::size_t(frames)) {
    std::memset(interleaved + got * std::size_t(channels_), 0,
                sizeof(float) * (std::size_t(frames) - got) * std::size_t(channels_));
    if (!manual_) underruns_.fetch_add(1, std::memory_order_relaxed);
  }
  heard_.store(heard + Frames(got), std::memory_order_release);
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
      mixCycle();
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
