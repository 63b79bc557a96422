/*
 * Numbers the output devices, builds channels on them and runs the background threads that fill
 * read-aheads, fire syncs and free channels. The device and channel tables hold weak pointers, so
 * callers own what they are given and a lookup can come back empty. A posted sync travels as a
 * pair of ids through a queue to the sync thread, and a channel to be freed travels as a raw
 * pointer to the reaper. With a manual backend only the reaper runs, and posted syncs wait for a
 * call of dispatchSyncs().
 */
#include "Engine.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "Icy.h"

namespace kaudio {

Engine::Engine(std::unique_ptr<Backend> backend, EngineOptions options)
    : backend_(std::move(backend)), options_(std::move(options)) {
  if (!backend_) throw Error(Err::Init, "no backend");
  manual_ = backend_->manual();
  DeviceInfo none;
  none.name = "No sound";
  none.backend = "none";
  none.outputs = 2;
  // "No sound" takes index 0 before the backend's devices are added, so an engine index of the
  // main backend equals its 1-based index there.
  infos_.push_back(none);
  for (auto& info : backend_->devices())
    infos_.push_back(info);
  // Runs parallel to infos_: both are indexed by the engine's device number and must grow
  // together.
  devices_.resize(infos_.size());
  startThread(reaperThread_, "kaudio reaper", [this] { reaperThread(); });
  if (!manual_) {
    const int n = std::max(1, options_.updateThreads);
    // Sized before the first thread starts, because updateThread() reads size() to share out the
    // devices and a later resize could move the thread objects.
    updateThreads_.resize(std::size_t(n));
    for (int i = 0; i < n; ++i)
      startThread(updateThreads_[std::size_t(i)], "kaudio update " + std::to_string(i),
                  [this, i] { updateThread(i); });
    startThread(syncThread_, "kaudio sync", [this] { syncThread(); });
  }
}

Engine::~Engine() {
  {
    std::lock_guard lock(wakeMutex_);
    // Set under the mutex the sleepers test it with, so a thread between its test and its wait
    // cannot miss the notification.
    stopping_ = true;
  }
  wakeCv_.notify_all();
  {
    std::lock_guard lock(syncWakeMutex_);
    syncStop_ = true;
  }
  syncWakeCv_.notify_all();
  for (auto& t : updateThreads_)
    if (t.joinable()) t.join();
  if (syncThread_.joinable()) syncThread_.join();
  { std::lock_guard lock(reaperMutex_); }
  reaperCv_.notify_all();
  // Joined last, so channels handed to reap() while the other threads wind down are still freed;
  // the reaper leaves only with an empty queue.
  if (reaperThread_.joinable()) reaperThread_.join();
}

void Engine::startThread(std::thread& thread, std::string fullName, std::function<void()> body) {
  thread = std::thread([this, fullName = std::move(fullName), body = std::move(body)] {
    std::string shortName = fullName;
    std::replace(shortName.begin(), shortName.end(), ' ', '-');
    // Linux allows 15 characters in a thread name. "kaudio update 0" just fits as
    // "kaudio-update-0"; onThreadStart still gets the full name.
    if (shortName.size() > 15) shortName.resize(15);
    rt::nameThread(shortName.c_str());
    if (options_.onThreadStart) options_.onThreadStart(fullName);
    body();
  });
}

std::vector<DeviceInfo> Engine::outputDevices() const {
  std::lock_guard lock(mutex_);
  return infos_;
}

int Engine::findDevice(const std::string& name, int storedIndex) const {
  std::lock_guard lock(mutex_);
  // The stored index is tried first so that, of two devices with the same name, the one chosen
  // before is found again; the search below would answer the first.
  if (storedIndex >= 0 && storedIndex < int(infos_.size()) && infos_[std::size_t(storedIndex)].name == name)
    return storedIndex;
  for (std::size_t i = 0; i < infos_.size(); ++i)
    if (infos_[i].name == name) return int(i);
  return -1;
}

std::shared_ptr<Device> Engine::initDevice(int index, int rate, std::uint32_t initFlags) {
  // Held through the opening, so two callers cannot both find the slot free and open the same
  // device.
  std::lock_guard lock(mutex_);
  if (index < 0 || index >= int(infos_.size())) throw Error(Err::Device, "illegal device number");
  if (devices_[std::size_t(index)].lock()) throw Error(Err::Already, "device already initialised");
  auto device = std::make_shared<Device>(*this, index, infos_[std::size_t(index)], rate, initFlags);
  if (index > 0) {
    auto [backend, backendIndex] = backendOf(index);
    device->open(*backend, options_.periodMs, backendIndex);
  }
  // Stored only once open() has succeeded: when it throws, the slot stays free for another try.
  // The weak pointer frees the index when the last holder lets go.
  devices_[std::size_t(index)] = device;
  return device;
}

std::shared_ptr<Device> Engine::device(int index) const {
  std::lock_guard lock(mutex_);
  if (index < 0 || index >= int(infos_.size())) return nullptr;
  return devices_[std::size_t(index)].lock();
}

std::shared_ptr<Device> Engine::liveDevice(int index) const {
  {
    // The lock ends before device() takes the same mutex. The index stays valid in between because
    // infos_ only grows.
    std::lock_guard lock(mutex_);
    if (index < 0 || index >= int(infos_.size())) throw Error(Err::Device, "illegal device number");
  }
  auto d = device(index);
  if (!d) throw Error(Err::Init, "device " + std::to_string(index) + " is not initialised");
  return d;
}

std::vector<std::shared_ptr<Device>> Engine::liveDevices() const {
  // Strong pointers are collected under the lock and used without it, so the devices outlive the
  // caller's pass and mutex_ is not held while they work.
  std::vector<std::shared_ptr<Device>> out;
  std::lock_guard lock(mutex_);
  for (auto& w : devices_)
    if (auto d = w.lock()) out.push_back(std::move(d));
  return out;
}

// Output backends beside the main one: their devices are numbered on after those listed so far.
int Engine::addOutputBackend(std::unique_ptr<Backend> backend) {
  if (!backend) throw Error(Err::IllParam, "no backend");
  if (manual_ || backend->manual())
    throw Error(Err::NotAvail, "a wall-clock backend cannot join a manual engine");
  std::vector<DeviceInfo> infos = backend->devices();
  std::lock_guard lock(mutex_);
  // Read under the same lock that appends the devices, so two backends added at once get separate
  // ranges.
  const int first = int(infos_.size());
  for (auto& info : infos)
    infos_.push_back(std::move(info));
  devices_.resize(infos_.size());
  addedBackends_.push_back({std::move(backend), first});
  return first;
}

std::size_t Engine::channelCount() const {
  std::lock_guard lock(mutex_);
  return channels_.size();
}

std::pair<Backend*, int> Engine::backendOf(int index) const {
  // Searched from the newest, since the ranges ascend and the last one starting at or below the
  // index holds it. With first values 4 and 6, index 5 gives the backend at 4 and its device 5 - 4
  // + 1 = 2; index 3 falls through to the main backend unchanged.
  for (auto it = addedBackends_.rbegin(); it != addedBackends_.rend(); ++it)
    if (index >= it->first) return {it->backend.get(), index - it->first + 1};
  return {backend_.get(), index};
}

template <class T, class... Args>
std::shared_ptr<T> Engine::make(Args&&... args) {
  // The deleter is in place before attach() runs, so a channel whose attach() throws is still
  // disposed of through it.
  std::shared_ptr<T> channel(new T(std::forward<Args>(args)...), ChannelDeleter{this});
  channel->attach();
  return channel;
}

std::shared_ptr<UserStream> Engine::createUser(Format format, std::uint32_t flags, int device, int bufferMs,
                                               UserSource source) {
  return make<UserStream>(*this, liveDevice(device), format, flags, bufferMs, std::move(source));
}

std::shared_ptr<PushStream> Engine::createPush(Format format, std::uint32_t flags, int device, int bufferMs) {
  return make<PushStream>(*this, liveDevice(device), format, flags, bufferMs);
}

std::shared_ptr<Mixer> Engine::createMixer(Format format, std::uint32_t flags, int device, int bufferMs) {
  return make<Mixer>(*this, liveDevice(device), format, flags, bufferMs);
}

std::shared_ptr<FileStream> Engine::openFile(const std::string& path, std::uint32_t flags, int device,
                                             int bufferMs) {
  // Looked up before the file is opened, so a bad device number fails without touching the file.
  auto dev = liveDevice(device);
  return make<FileStream>(*this, std::move(dev), flags, bufferMs, decoderFor(fileIoForPath(path), path));
}

std::shared_ptr<FileStream> Engine::openUser(FileIo io, std::uint32_t flags, int device, int bufferMs) {
  auto dev = liveDevice(device);
  return make<FileStream>(*this, std::move(dev), flags, bufferMs, decoderFor(std::move(io), "user file I/O"));
}

std::shared_ptr<UrlStream> Engine::openUrl(const std::string& url, std::uint32_t flags, int device,
                                           int bufferMs, const NetOptions& net) {
  auto dev = liveDevice(device);
  // The callback builds the decoder once the source has its data; its warnings carry the display
  // form of the URL, not the URL itself.
  auto source = openNetSource(
      url, net, [this, name = urlForDisplay(url)](FileIo io) { return decoderFor(std::move(io), name); });
  return make<UrlStream>(*this, std::move(dev), flags, bufferMs, std::move(source));
}

void Engine::setNetOptions(const NetOptions& options) {
  std::lock_guard lock(netMutex_);
  netOptions_ = options;
}

NetOptions Engine::netOptions() const {
  std::lock_guard lock(netMutex_);
  return netOptions_;
}

std::unique_ptr<Decoder> Engine::decoderFor(FileIo io, const std::string& name) const {
  std::vector<DecoderFactory> extra;
  {
    std::lock_guard lock(addOnMutex_);
    for (const auto& a : addOns_)
      extra.push_back(
          [addOn = a.get()](std::shared_ptr<FileCursor> file) { return addOn->open(std::move(file)); });
  }
  WarningSink warn;
  if (options_.onWarning)
    warn = [sink = options_.onWarning, name](const std::string& text) { sink(name + ": " + text); };
  return openDecoder(std::move(io), extra, std::move(warn));
}

AddOnInfo Engine::loadAddOn(const std::string& path) {
  // Covers both the check and the loading, so two threads cannot load the same path twice.
  std::lock_guard lock(addOnMutex_);
  for (const auto& a : addOns_)
    if (a->info().file == path) throw Error(Err::Already, path + " is loaded already");
  addOns_.push_back(std::make_unique<AddOn>(path));
  return addOns_.back()->info();
}

std::vector<AddOnInfo> Engine::addOns() const {
  std::lock_guard lock(addOnMutex_);
  std::vector<AddOnInfo> out;
  for (const auto& a : addOns_)
    out.push_back(a->info());
  return out;
}

std::shared_ptr<TempoStream> Engine::createTempo(std::shared_ptr<Channel> source, std::uint32_t flags,
                                                 int device, int bufferMs) {
  auto dev = liveDevice(device);
  return make<TempoStream>(*this, std::move(dev), flags, bufferMs, std::move(source));
}

void Engine::addRecordBackend(std::unique_ptr<RecordBackend> backend) {
  records_.add(std::move(backend));
}

std::vector<RecordDeviceInfo> Engine::recordDevices() const {
  return records_.infos();
}

std::shared_ptr<RecordDevice> Engine::initRecordDevice(int index) {
  return records_.init(index);
}

std::shared_ptr<RecordDevice> Engine::recordDevice(int index) const {
  return records_.live(index);
}

std::shared_ptr<RecordStream> Engine::startRecording(int recordDevice, int rate, int channels,
                                                     std::uint32_t flags, int ringMs) {
  // The recording channel decodes on device 0; without that device this throws before the record
  // device is acquired.
  auto dev = liveDevice(0);
  auto recorder = records_.acquire(recordDevice);
  auto input = recorder->open(rate, channels, RecordTiming{&clock(), manual_});
  return make<RecordStream>(*this, std::move(dev), std::move(recorder), std::move(input), rate, channels,
                            flags, ringMs);
}

void Engine::registerChannel(const std::shared_ptr<Channel>& channel) {
  std::lock_guard lock(mutex_);
  channels_[channel->id()] = channel;
}

void Engine::unregisterChannel(Id id) {
  std::lock_guard lock(mutex_);
  channels_.erase(id);
}

std::shared_ptr<Channel> Engine::channel(Id id) const {
  std::lock_guard lock(mutex_);
  auto it = channels_.find(id);
  // An entry can outlast its channel until unregisterChannel() erases it, so a failed lock()
  // counts as unknown too.
  std::shared_ptr<Channel> ch = it == channels_.end() ? nullptr : it->second.lock();
  if (!ch) setLastError(Err::Handle);
  return ch;
}

void Engine::reap(Channel* channel) {
  {
    std::lock_guard lock(reaperMutex_);
    reaperQueue_.push_back(channel);
    ++reaperQueued_;
  }
  // The reaper and the callers of drainReaper() wait on the same condition variable; waking only
  // one could pick the wrong one.
  reaperCv_.notify_all();
}

void Engine::drainReaper() {
  std::unique_lock lock(reaperMutex_);
  // Channels queued after this point are not waited for: with 5 queued and 3 done it returns at 5,
  // even if a sixth has arrived. It must not run on the reaper thread, which would wait for
  // itself.
  const std::uint64_t target = reaperQueued_;
  reaperCv_.wait(lock, [&] { return reaperDone_ >= target; });
}

void Engine::reaperThread() {
  std::unique_lock lock(reaperMutex_);
  for (;;) {
    reaperCv_.wait(lock, [&] {
      // Fixes the lock order as reaperMutex_, then wakeMutex_; taking them nested the other way
      // round could deadlock.
      std::lock_guard wake(wakeMutex_);
      return !reaperQueue_.empty() || stopping_;
    });
    if (reaperQueue_.empty()) return;
    Channel* channel = reaperQueue_.front();
    reaperQueue_.pop_front();
    // Unlocked while the channel is torn down, so other threads, or the teardown itself, can call
    // reap().
    lock.unlock();
    channel->detach();
    delete channel;
    lock.lock();
    // Counted after the delete, so drainReaper() returns only when the memory is really released.
    ++reaperDone_;
    reaperCv_.notify_all();
  }
}

void Engine::postAsap(Id channel, SyncId sync) {
  {
    std::lock_guard lock(asapMutex_);
    asap_.emplace_back(channel, sync);
  }
  wakeSync();
}

void Engine::wakeSync() {
  if (manual_) return;
  {
    std::lock_guard lock(syncWakeMutex_);
    syncWake_ = true;
  }
  syncWakeCv_.notify_one();
}

void Engine::dispatchSyncs() {
  {
    std::lock_guard lock(asapMutex_);
    // The scratch list is empty here, so the swap empties the queue and keeps both capacities.
    // Syncs fire without the lock and may post more, which wait for the next call. Only one thread
    // at a time may dispatch, as the scratch list has no lock.
    asapScratch_.swap(asap_);
  }
  for (auto& [channel, sync] : asapScratch_)
    fire(channel, sync);
  asapScratch_.clear();
}

void Engine::fire(Id channelId, SyncId sync) {
  // The pointer keeps the channel alive while its sync runs; a sync whose channel has gone is
  // skipped.
  if (auto ch = channel(channelId)) ch->fireById(sync);
}

void Engine::wakeUpdate() {
  if (manual_) return;
  {
    std::lock_guard lock(wakeMutex_);
    ++updateGen_;
  }
  wakeCv_.notify_all();
}

void Engine::updateThread(int index) {
  rt::EngineThreadScope engineThread;
  const int n = int(updateThreads_.size());
  const auto period = std::chrono::milliseconds(std::max(1, options_.updatePeriodMs));
  // While none of its devices mixes, nothing drains a read-ahead: after a second of that (time
  // for first fills and seeks) the thread sleeps until a device starts or a channel is made.
  const int quietPasses = std::max(1, 1000 / std::max(1, options_.updatePeriodMs));
  int quiet = 0;
  std::unique_lock lock(wakeMutex_);
  while (!stopping_) {
    // Noted before the pass, so a wakeUpdate() during it shows as a changed count and is not slept
    // through.
    const std::uint64_t gen = updateGen_;
    lock.unlock();
    bool mixing = false;
    for (auto& d : liveDevices())
      if (d->index() > 0 && d->index() % n == index) {
        d->fillPass();
        mixing = mixing || d->mixing();
      }
    lock.lock();
    quiet = mixing || updateGen_ != gen ? 0 : quiet + 1;
    if (quiet >= quietPasses)
      wakeCv_.wait(lock, [&] { return stopping_ || updateGen_ != gen; });
    else
      wakeCv_.wait_for(lock, period, [&] { return stopping_; });
  }
}

void Engine::syncThread() {
  rt::EngineThreadScope engineThread;
  constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::max();
  std::unique_lock lock(syncWakeMutex_);
  while (!syncStop_) {
    // Cleared before the scan, so a sync armed or posted during it sets the flag again and the
    // loop scans once more instead of sleeping on an old deadline.
    syncWake_ = false;
    lock.unlock();
    // Sleeps until the earliest pending heard sync is due, or until a sync is armed or posted.
    std::int64_t next = kNone;
    for (auto& d : liveDevices())
      if (d->index() > 0)
        if (const Frames due = d->dispatchHeard(); due >= 0) next = std::min(next, d->frameToTime(due - 1));
    dispatchSyncs();
    lock.lock();
    if (syncWake_ || syncStop_) continue;
    if (next == kNone) {
      syncWakeCv_.wait(lock, [&] { return syncWake_ || syncStop_; });
      continue;
    }
    // Half a millisecond after the callback that takes the frame; a due time already past means
    // a late callback: look again a millisecond later.
    const std::int64_t wait = next + 500000 - clock().now();
    // The wait is taken from the engine's clock and applied to the steady clock as a duration, so
    // the two need no common zero. A frame due in 3 ms gives 3.5 ms; one 2 ms past gives 1 ms.
    const auto at = std::chrono::steady_clock::now() + std::chrono::nanoseconds(wait > 0 ? wait : 1000000);
    syncWakeCv_.wait_until(lock, at, [&] { return syncWake_ || syncStop_; });
  }
}

}  // namespace kaudio
