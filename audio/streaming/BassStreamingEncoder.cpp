/*
 * Mixes the programme for the encoder connections and keeps it moving in real time. Sources, the
 * live recording and the DSP plugins all work on one decoding mixer, which renders only when it is
 * read. Exactly one reader drives it: the local output on a sound card when there is one,
 * otherwise the pull thread, which reads against the system clock. readLock_ guards the change
 * between the two, outputLock_ guards the local output pointer, and startTick_ ties the mixer's
 * position to the clock. Settings go through the object's update, and a changed playback device or
 * speaker rebuilds the local output there.
 */
#include "audio/streaming/BassStreamingEncoder.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "audio/BassHelpers.h"
#include "audio/dsp/BassDSPPluginList.h"
#include "audio/streaming/EncoderConnectionList.h"
#include "core/i18n/Translation.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/ILogger.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/interfaces/IRemoteController.h"
#include "core/messaging/MessageQueue.h"
#include "core/types/Clock.h"
#include "core/types/Numbers.h"

namespace kes {

namespace {

constexpr std::string_view kCategory = "encoder";
constexpr std::int32_t kDefaultSampleRate = 44100;
constexpr std::int32_t kDefaultBufferSize = 500;
/// The pull thread renders at most this far behind the clock; beyond it skips ahead.
constexpr std::int64_t kRebaseMs = 1000;
/// The longest sleep of the pull thread between passes (one level reading is 20 ms).
constexpr std::int64_t kPassMs = 20;
/// A longer pause before the live feed joins the mixer would hold the encoder's lock too long.
constexpr std::int32_t kMaxExtraSleepMs = 5000;

void Log(const Ref<IInstanceData>& instance, TLogCategory category, const std::string& text) noexcept {
  try {
    if (Ref<ILogger> logger = instance->GetLogger()) logger->SystemLog(category, text);
  } catch (...) {  // a log line never fails what it reports
  }
}

std::string Num(std::int64_t value) {
  return std::to_string(value);
}

}  // namespace

TBassStreamingEncoder::TBassStreamingEncoder(Ref<IInstanceData> instance)
    : TBaseAudioDevice(std::move(instance)) {
  SetChangeMessageName("ENCODER_CHANGE");
  baseDeviceLock_ = Make<TBassDeviceLocker>(Instance(), 0, 0);
  manager_ = GetBassManager(Instance());

  // Both lists get the same mutex, so work on the connections and on the plugins is serialised by
  // one lock and needs no lock order between them.
  const Ref<IMutex> lock(CurrentMutex());
  connections_ = Make<TEncoderConnectionList>(Instance());
  connections_->SetSharedLock(lock);
  dspPlugins_ = Make<TBassDSPPluginList>(Instance());
  dspPlugins_->SetSharedLock(lock);

  if (Ref<IConfiguration> config = Instance()->GetConfig()) {
    // The present values serve as defaults, and what was read is checked, since a bad rate would
    // otherwise reach createMixer and a bad size the local output.
    sampleRate_ = SaneSampleRate(config->ReadInteger(kCategory, "General", "SampleRate", sampleRate_));
    bufferSize_ = SaneBufferSize(config->ReadInteger(kCategory, "General", "BufferSize", bufferSize_));
    playbackDevice_ = config->ReadInteger(kCategory, "Playback", "Device", playbackDevice_);
    playbackSpeakers_ = config->ReadInteger(kCategory, "Playback", "Speakers", playbackSpeakers_);
    recordDevice_ = config->ReadInteger(kCategory, "Record", "Device", recordDevice_);
    if (config->ReadOnOff(kCategory, "Options", "LinkOnAir", false)) options_.Include(eoLinkOnAir);
    if (config->ReadOnOff(kCategory, "Options", "SampleFloat", false)) options_.Include(eoSampleFloat);
  }

  kaudio::Engine& engine = GetBassEngine(Instance());
  try {
    // Decode means nothing plays this mixer by itself: it waits to be read. It keeps the rate it
    // is created with here; SetSamplerate stores a new value without touching it.
    mixer_ = engine.createMixer(kaudio::Format{sampleRate_, 2, true},
                                kaudio::Decode | kaudio::MixerNonStop | kaudio::Float, 0, 0);
  } catch (const kaudio::Error& error) {
    throw Exception("Error creating BASS mixer channel: " + BassErrorText(error.code()));
  }
  mixerHold_ = Make<TEncoderMixerHold>(mixer_);

  connections_->LoadConfig(std::string(kCategory), "Connection%d");
  // The connections are given the mixer by its channel id, so it has to exist before this point.
  connections_->SetStream(mixer_->id());
  dspPlugins_->LoadConfig(std::string(kCategory));
  try {
    dspPlugins_->Attach(mixer_->id());
  } catch (const std::exception& e) {  // the programme streams unprocessed rather than not at all
    Log(Instance(), lcError, std::string("Encoder: ") + e.what());
  }
}

TBassStreamingEncoder::~TBassStreamingEncoder() = default;

void TBassStreamingEncoder::AfterConstruction() {
  TBaseAudioDevice::AfterConstruction();
  // The clock starts before the pull thread does, because PullPass measures how far the mixer lags
  // behind startTick_.
  startTick_ = TickCount64();
  ObserveServices();
  pullThread_ =
      std::make_unique<TSimpleThread>(true, [this](TThreadContext& context) { PullThreadProc(context); });
  pullThread_->SetName("EncoderPullThread");
  pullThread_->Start();
  Updating(*this, [&] { RebuildLocalOutput(); });
}

void TBassStreamingEncoder::BeforeDestruction() noexcept {
  // The pull thread goes first, since it reads mixer_, which is released below. FreeLocalOutput
  // later finds no thread to signal.
  if (pullThread_) {
    pullThread_->Terminate();
    pullThread_->Signal();
    pullThread_.reset();
  }
  UnobserveServices();
  TBaseAudioDevice::BeforeDestruction();
  // Each step catches its own errors, so one that fails does not keep the later ones from
  // releasing what they hold.
  auto step = [this](auto&& body) {
    try {
      body();
    } catch (const std::exception& e) {
      Log(Instance(), lcError, std::string("Encoder: ") + e.what());
    } catch (...) {
    }
  };
  step([&] {
    if (dspPlugins_) dspPlugins_->Detach();
  });
  step([&] {
    if (connections_) connections_->SetActive(false);
  });
  step([&] { FreeLocalOutput(); });
  step([&] {
    if (recordStream_ && mixer_) mixer_->remove(*recordStream_);
    recordStream_.reset();
  });
  // The mixer is released after the plugins, connections, local output and recording that work
  // with it, and the device locks go last.
  connections_ = nullptr;
  dspPlugins_ = nullptr;
  mixerHold_ = nullptr;
  mixer_.reset();
  outputDeviceLock_ = nullptr;
  baseDeviceLock_ = nullptr;
}

void TBassStreamingEncoder::CreateMessageQueue() {
  messageQueue_ = std::make_unique<TDefaultMessageQueue>(Instance(), std::string(ClassType().ClassName()));
}

void TBassStreamingEncoder::ObserveServices() {
  if (!messageQueue_) return;
  if (Ref<IObservable> instance = Query<IObservable>(Instance())) messageQueue_->Observe(instance);
  if (Ref<IRemoteController> remote = Instance()->GetRemoteController()) messageQueue_->Observe(remote);
  if (Ref<IObservable> logger = Query<IObservable>(Instance()->GetLogger())) messageQueue_->Observe(logger);
  // The list's own changes come back as messages, which HandleMessage recognises by the sender's
  // id.
  messageQueue_->Observe(Ref<IObservable>(static_cast<IObservable*>(connections_.get())));
  observing_ = true;
}

void TBassStreamingEncoder::UnobserveServices() noexcept {
  // The flag makes a second call do nothing. This must run while connections_ is still set,
  // because the last step needs the list.
  if (!observing_ || !messageQueue_) return;
  observing_ = false;
  auto step = [](auto&& body) {
    try {
      body();
    } catch (...) {  // each is worth undoing at the end, whatever the others do
    }
  };
  step([&] {
    if (Ref<IObservable> instance = Query<IObservable>(Instance())) messageQueue_->Unobserve(instance);
  });
  step([&] {
    if (Ref<IRemoteController> remote = Instance()->GetRemoteController()) messageQueue_->Unobserve(remote);
  });
  step([&] {
    if (Ref<IObservable> logger = Query<IObservable>(Instance()->GetLogger()))
      messageQueue_->Unobserve(logger);
  });
  step([&] { messageQueue_->Unobserve(Ref<IObservable>(static_cast<IObservable*>(connections_.get()))); });
}

std::string TBassStreamingEncoder::GetID() {
  return "Encoder";
}

std::string TBassStreamingEncoder::GetDisplayName() {
  return Tr("Encoder");
}

Ref<IAudioSource> TBassStreamingEncoder::BuildMixSource(const Ref<IPlaylistItem>& item,
                                                        const std::string& fileName,
                                                        const Ref<IKestrovaStream>& stream) {
  bool pitching = false;
  const std::int32_t device = GetPlaybackDevice();
  try {
    // The options of the playback device decide the kind of source even though it plays into the
    // encoder's mixer. A negative device is looked up as device 0, so -1 asks for the options of
    // 0.
    pitching = manager_->GetDeviceOptions(std::max(device, 0)).Contains(bdoPitching);
  } catch (const ERangeError&) {  // a playback device that is not there has no options
  }
  const Ref<IInstanceData>& instance = Instance();
  // A stream takes precedence and the file name is then not used.
  if (stream) {
    if (pitching) return Make<TBassFxMixCueableSource>(instance, item, mixerHold_, 0, kaudio::Float, stream);
    return Make<TBassMixCueableSource>(instance, item, mixerHold_, 0, kaudio::Float, stream);
  }
  if (pitching) return Make<TBassFxMixCueableSource>(instance, item, mixerHold_, 0, kaudio::Float, fileName);
  return Make<TBassMixCueableSource>(instance, item, mixerHold_, 0, kaudio::Float, fileName);
}

Ref<IAudioSource> TBassStreamingEncoder::BuildFileSource(const Ref<IPlaylistItem>& item,
                                                         const std::string& fileName) {
  return BuildMixSource(item, fileName, nullptr);
}

Ref<IAudioSource> TBassStreamingEncoder::BuildStreamSource(const Ref<IPlaylistItem>& item,
                                                           const Ref<IKestrovaStream>& stream) {
  // A null stream has to be refused here: BuildMixSource would take it as a request for a file and
  // open an empty name.
  if (!stream) throw EInvalidPointer(kInvalidPointerText);
  return BuildMixSource(item, std::string(), stream);
}

Ref<IAudioSource> TBassStreamingEncoder::BuildNetworkFileSource(const Ref<IPlaylistItem>& item,
                                                                const std::string& url) {
  // The pitching option is not consulted here, unlike for files and streams.
  return Make<TBassMixCueableSource>(Instance(), item, mixerHold_, 0, kaudio::Float, TBassNetworkFile{url});
}

Ref<IAudioSource> TBassStreamingEncoder::BuildURLSource(const Ref<IPlaylistItem>& item,
                                                        const std::string& url) {
  return Make<TBassMixURLSource>(Instance(), item, url, mixerHold_, 0);
}

std::shared_ptr<kaudio::Mixer> TBassStreamingEncoder::GetChannel() {
  return Updating(*this, [&] { return mixer_; });
}

std::int32_t TBassStreamingEncoder::SaneSampleRate(std::int32_t value) {
  // A value outside the range is replaced, not clamped: 7999 and 200000 both become 44100, while
  // 8000 and 192000 pass.
  if (value >= 8000 && value <= 192000) return value;
  Log(Instance(), lcWarning,
      TrFormat("Encoder: a sample rate of %s Hz is outside 8000 to 192000 Hz; %s Hz is used",
               {Num(value), Num(kDefaultSampleRate)}));
  return kDefaultSampleRate;
}

std::int32_t TBassStreamingEncoder::SaneBufferSize(std::int32_t value) {
  // Zero is accepted; -1 becomes 500.
  if (value >= 0) return value;
  Log(Instance(), lcWarning,
      TrFormat("Encoder: a buffer size of %s ms is negative; %s ms is used",
               {Num(value), Num(kDefaultBufferSize)}));
  return kDefaultBufferSize;
}

std::int32_t TBassStreamingEncoder::GetSamplerate() {
  return GetValue(sampleRate_);
}

void TBassStreamingEncoder::SetSamplerate(std::int32_t value) {
  SetValue(sampleRate_, SaneSampleRate(value), cdSEGeneral);
}

std::int32_t TBassStreamingEncoder::GetBufferSize() {
  return GetValue(bufferSize_);
}

void TBassStreamingEncoder::SetBufferSize(std::int32_t value) {
  SetValue(bufferSize_, SaneBufferSize(value), cdSEGeneral);
}

std::int32_t TBassStreamingEncoder::GetRecordDevice() {
  return GetValue(recordDevice_);
}

void TBassStreamingEncoder::SetRecordDevice(std::int32_t value) {
  SetValue(recordDevice_, value, cdSERecordDevice);
}

bool TBassStreamingEncoder::GetLiveFeedEnabled() {
  ReadGuard guard(*this);
  // There is no separate flag: the live feed counts as enabled exactly while a recording is held.
  return recordStream_ != nullptr;
}

void TBassStreamingEncoder::SetLiveFeedEnabled(bool value) {
  Updating(*this, [&] {
    if (!value) {
      if (!recordStream_) return;
      mixer_->remove(*recordStream_);
      recordStream_.reset();
      changeFlags_ |= cdSEGeneral;
      return;
    }
    // Enabling twice keeps the running recording, and a negative record device means there is
    // nothing to record, which is no error.
    if (recordStream_ || recordDevice_ < 0) return;
    std::shared_ptr<kaudio::RecordStream> stream;
    try {
      stream = GetBassEngine(Instance())
                   .startRecording(recordDevice_, sampleRate_, 2,
                                   options_.Contains(eoSampleFloat) ? kaudio::Float : 0u);
    } catch (const kaudio::Error& error) {
      throw EBassAudio("BASS_RecordStart (Device " + Num(recordDevice_) +
                       "): " + BassErrorText(error.code()));
    }
    std::int32_t extraSleep = 0;
    if (Ref<IConfiguration> config = Instance()->GetConfig())
      extraSleep = config->ReadInteger(kCategory, "Record", "ExtraSleep", 0);
    // The pause runs inside the update, so it is capped: a configured 8000 waits 5000 ms, and zero
    // or less does not wait.
    if (extraSleep > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(extraSleep, kMaxExtraSleepMs)));
    // The recording is kept only once the mixer has taken it. If adding throws, recordStream_
    // stays null and the feed still reads as disabled.
    BassCall([&] { mixer_->add(stream); });
    recordStream_ = std::move(stream);
    changeFlags_ |= cdSEGeneral;
  });
}

bool TBassStreamingEncoder::GetLocalOutputEnabled() {
  return GetValue(localOutputEnabled_);
}

void TBassStreamingEncoder::SetLocalOutputEnabled(bool value) {
  Updating(*this, [&] {
    if (localOutputEnabled_ == value) return;
    localOutputEnabled_ = value;
    changeFlags_ |= cdSEGeneral;
    std::lock_guard lock(outputLock_);
    // Only the volume changes. A muted output goes on reading the mixer, so the card stays the
    // programme's clock and the pull thread stays idle.
    if (localOutput_) localOutput_->setVolume(value ? 1.0f : 0.0f);
  });
}

std::int32_t TBassStreamingEncoder::GetPlaybackDevice() {
  return GetValue(playbackDevice_);
}

void TBassStreamingEncoder::SetPlaybackDevice(std::int32_t value) {
  // The cdSELocalOutput flag is what makes IncUpdateState rebuild the output on the new device.
  SetValue(playbackDevice_, value, cdSELocalOutput);
}

std::int32_t TBassStreamingEncoder::GetPlaybackSpeakers() {
  return GetValue(playbackSpeakers_);
}

void TBassStreamingEncoder::SetPlaybackSpeakers(std::int32_t value) {
  SetValue(playbackSpeakers_, value, cdSELocalOutput);
}

TEncoderOptions TBassStreamingEncoder::GetOptions() {
  return GetValue(options_);
}

void TBassStreamingEncoder::SetOptions(TEncoderOptions value) {
  SetValue(options_, value, cdSEGeneral);
}

TEncoderState TBassStreamingEncoder::GetState() {
  return GetValue(state_);
}

void TBassStreamingEncoder::Connect(bool) {
  Updating(*this, [&] {
    if (state_ != esDisconnected) return;
    // The connections are activated before the state changes, so if that throws the encoder still
    // counts as disconnected.
    connections_->SetActive(true);
    state_ = esConnected;
    changeFlags_ |= cdSEState;
  });
}

void TBassStreamingEncoder::Disconnect() {
  Updating(*this, [&] {
    if (state_ != esConnected) return;
    connections_->SetActive(false);
    state_ = esDisconnected;
    changeFlags_ |= cdSEState;
  });
}

void TBassStreamingEncoder::GetLevel(float& left, float& right) {
  std::uint32_t level = 0;
  {
    ReadGuard guard(*this);
    std::lock_guard lock(outputLock_);
    // Without a local output the last reading of the pull thread is used. Asking mixer_ for its
    // level here would render audio and move the programme on.
    level = localOutput_ ? localOutput_->level() : lastLevel_.load(std::memory_order_relaxed);
  }
  // The low 16 bits hold the left peak and the high 16 bits the right, with 32767 as full scale. A
  // level of 0x40007FFF gives a factor of 1.0 on the left and about 0.5 on the right.
  left = FactorToDB(static_cast<float>(level & 0xFFFFu) / 32767.0f);
  right = FactorToDB(static_cast<float>(level >> 16) / 32767.0f);
}

Ref<IEncoderConnectionList> TBassStreamingEncoder::GetConnections() {
  ReadGuard guard(*this);
  return Ref<IEncoderConnectionList>(connections_.get());
}

Ref<IBassDSPPluginList> TBassStreamingEncoder::GetDSPPlugins() {
  ReadGuard guard(*this);
  return Ref<IBassDSPPluginList>(dspPlugins_.get());
}

std::shared_ptr<kaudio::Mixer> TBassStreamingEncoder::LocalOutput() {
  std::lock_guard lock(outputLock_);
  return localOutput_;
}

std::shared_ptr<kaudio::RecordStream> TBassStreamingEncoder::RecordStream() {
  ReadGuard guard(*this);
  return recordStream_;
}

std::int32_t TBassStreamingEncoder::RebuildCount() {
  return GetValue(rebuilds_);
}

void TBassStreamingEncoder::HandleMessage(const Ref<IBaseMessage>& message) {
  TBaseAudioDevice::HandleMessage(message);
  const std::string type = message->GetMessageType();
  if (type == "INSTANCE_ONAIRCHANGE" && options_.Contains(eoLinkOnAir)) {
    // A message without a value counts as off air and disconnects. When the option is off, the
    // message falls through to the checks below.
    if (message->GetDataCount() > 0 && message->GetData(0).AsBoolean())
      Connect(true);
    else
      Disconnect();
    return;
  }
  if (type == "ITEM_START") {
    if (message->GetDataCount() > 0)
      connections_->ItemStarted(message->GetData(0).AsInterfaceOf<IPlaylistItem>());
    return;
  }
  if (message->GetSender() == connections_->GetObjectID()) {
    changeFlags_ |= cdSEConnections;
    return;
  }
  if (type == "EXECUTE" && message->GetDataCount() > 0) ExecuteCommand(message->GetData(0).AsString());
}

void TBassStreamingEncoder::ExecuteCommand(const std::string& command) {
  // A remote command reaches nobody who could see its error: it goes to the system log.
  try {
    // Commands must match exactly, including case; an unknown one is ignored without a log line,
    // since other receivers have commands of their own.
    if (command == "ENCODER LIVE ON")
      SetLiveFeedEnabled(true);
    else if (command == "ENCODER LIVE OFF")
      SetLiveFeedEnabled(false);
    else if (command == "ENCODER LIVE ON/OFF")
      SetLiveFeedEnabled(!GetLiveFeedEnabled());
    else if (command == "ENCODER CONNECT")
      Connect(true);
    else if (command == "ENCODER DISCONNECT")
      Disconnect();
    else if (command == "ENCODER CONNECT/DISCONNECT")
      state_ != esConnected ? Connect(true) : Disconnect();
  } catch (const std::exception& e) {
    Log(Instance(), lcError, command + ": " + e.what());
  }
}

void TBassStreamingEncoder::IncUpdateState() {
  TBaseAudioDevice::IncUpdateState();
  // The rebuild happens here and not in the setters, so the device and the speakers are both in
  // place when the output is made.
  if ((changeFlags_ & cdSELocalOutput) != 0) RebuildLocalOutput();
}

void TBassStreamingEncoder::FreeLocalOutput() {
  std::shared_ptr<kaudio::Mixer> old;
  {
    // Both locks are taken together, without a fixed order to keep. readLock_ shuts out a pull
    // pass and outputLock_ shuts out GetLevel and the volume change while the output goes.
    std::scoped_lock lock(readLock_, outputLock_);
    old = std::move(localOutput_);
    localOutput_.reset();
    // Taking the mixer out waits for a read of the output in flight; from then on the pull
    // thread is its only reader again.
    if (old) {
      old->remove(*mixer_);
      // The card kept time while it read the mixer; from here the clock does.
      startTick_ = TickCount64() - mixer_->position() * 1000 / mixer_->format().rate;
    }
    hasLocalOutput_.store(false, std::memory_order_release);
  }
  if (old) {
    // Stopping happens outside the locks, so neither the pull thread nor a level reading waits for
    // the device.
    old->stop();
    old.reset();
  }
  outputDeviceLock_ = nullptr;
  // The pull thread may be in its one-second wait; it has to wake now, because it is the mixer's
  // reader again.
  if (pullThread_) pullThread_->Signal();
}

void TBassStreamingEncoder::RebuildLocalOutput() {
  ++rebuilds_;
  FreeLocalOutput();
  // Device 0 and negative numbers mean no local output. The old one is already gone, so the pull
  // thread drives the programme.
  if (playbackDevice_ <= 0) return;
  try {
    outputDeviceLock_ = Make<TBassDeviceLocker>(Instance(), playbackDevice_, 0);
    std::uint32_t flags = BassSpeakerFlag(playbackSpeakers_) | kaudio::MixerNonStop;
    const TBassDeviceOptions options = manager_->GetDeviceOptions(playbackDevice_);
    if (options.Contains(bdoSampleFloat)) flags |= kaudio::Float;
    if (options.Contains(bdoSampleSoftware)) flags |= kaudio::Software;
    const std::int32_t rate = manager_->GetDeviceSamplerate(playbackDevice_);
    kaudio::Engine& engine = GetBassEngine(Instance());
    std::shared_ptr<kaudio::Mixer> output = BassCall([&] {
      return engine.createMixer(kaudio::Format{rate, 2, true}, flags, playbackDevice_, bufferSize_);
    });
    // The volume is set before playback starts, so a disabled output is never heard.
    if (!localOutputEnabled_) output->setVolume(0.0f);
    BassCall([&] { output->play(false); });
    {
      // The mixer changes readers under readLock_, so no pull pass overlaps. Two readers at once
      // would each get only part of the programme.
      std::scoped_lock lock(readLock_, outputLock_);
      BassCall([&] { output->add(mixer_); });
      localOutput_ = std::move(output);
      // The flag is set after the mixer was added: if adding throws, it stays false and the pull
      // thread goes on reading.
      hasLocalOutput_.store(true, std::memory_order_release);
    }
    if (pullThread_) pullThread_->Signal();
  } catch (const std::exception& e) {
    // The error is logged and not passed on: a missing sound card costs the monitoring, while the
    // programme still runs from the pull thread.
    outputDeviceLock_ = nullptr;
    Log(Instance(), lcError,
        TrFormat("Encoder: Error starting playback on device %s, channel %s: %s",
                 {Num(playbackDevice_), Num(playbackSpeakers_), e.what()}));
  }
}

void TBassStreamingEncoder::PullThreadProc(TThreadContext& context) {
  while (!context.Terminated() && !Destroying()) {
    // This value stands when the pass throws, so a failing pass is tried again after 20 ms and
    // does not spin.
    std::int64_t due = kPassMs;
    try {
      due = PullPass();
    } catch (...) {  // the thread keeps the programme moving whatever one pass met
    }
    // With a local output there is nothing to read, so the thread sleeps up to a second unless
    // signalled. Otherwise it sleeps until the next slice is due, kept between 1 and 20 ms.
    context.WaitForSignal(hasLocalOutput_.load(std::memory_order_acquire)
                              ? 1000
                              : static_cast<int>(std::clamp<std::int64_t>(due, 1, kPassMs)));
  }
}

std::int64_t TBassStreamingEncoder::PullPass() {
  std::int64_t skipped = 0;
  std::int64_t due = kPassMs;
  {
    std::lock_guard lock(readLock_);
    // The flag changes only under readLock_, so once it reads false here, no local output can
    // start reading the mixer before this pass ends.
    if (hasLocalOutput_.load(std::memory_order_acquire)) return due;
    const std::int64_t rate = mixer_->format().rate;
    auto delivered = [&] { return mixer_->position() * 1000 / rate; };
    const std::int64_t now = TickCount64();
    // With a start of 10000, 2000 ms delivered and a clock of 13500, the mixer is 1500 ms behind.
    // That is over the limit, so the start moves to 11500 and the lag becomes zero.
    const std::int64_t behind = now - (startTick_ + delivered());
    if (behind > kRebaseMs) {
      // After a suspend or an overload, rendering all the time missed would rush the decks on
      // the encoder through their items and send the servers a burst: skip ahead instead.
      startTick_ += behind;
      skipped = behind;
    } else {
      // A read that moved nothing on ends the pass rather than spinning on it.
      for (std::int64_t reads = 0; now > startTick_ + delivered() && reads <= kRebaseMs / 10; ++reads)
        lastLevel_.store(mixer_->level(), std::memory_order_relaxed);
      // The next slice is due once the clock passes what was delivered; sleeping until then
      // rather than a fixed 10 ms halves the idle wake-ups and reads no later.
      due = startTick_ + delivered() - now + 1;
    }
  }
  // The warning is written after readLock_ is released, so a slow logger does not hold up a change
  // of the local output.
  if (skipped > 0)
    Log(Instance(), lcWarning,
        TrFormat("Encoder: the programme was %s ms behind the clock; it skips ahead", {Num(skipped)}));
  return due;
}

}  // namespace kes
