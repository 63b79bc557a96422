/*
 * Plays sources through a kaudio channel and turns the channel's callbacks into messages for the
 * source's own queue. Apart from the cue mode loop, the callbacks use just a shared
 * TBassCallbackInfo, which posts end of file, end of fade and passed cue points; HandleMessage
 * then checks by generation or sync id whether the event still counts. TBassCueData keeps the
 * position syncs in step with the cue list. The cueable class adds seeking, cue mode, the envelope
 * and links, while the URL class keeps its channel running and works by volume alone. The channel
 * must be open before InitializeChannel runs.
 */
#include "audio/BaseBassSource.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/messaging/Message.h"
#include "core/messaging/MessageQueue.h"
#include "core/object/Mutex.h"
#include "core/types/Numbers.h"
#include "core/types/TimeValue.h"

namespace kes {

namespace {

constexpr TTimeValue kUnitsPerMs = kTimeValuePerSecond / 1000;
// Cue mode repeats the 100 ms that follow the cue position.
constexpr TTimeValue kCueModeLoop = 100 * kUnitsPerMs;

// Without an instance or a configuration the switch counts as on, the same as the default given
// for the key.
bool ReadBassSwitch(const Ref<IInstanceData>& instance, const char* key) {
  Ref<IConfiguration> config = instance ? instance->GetConfig() : nullptr;
  return config ? config->ReadOnOff("bass", "General", key, true) : true;
}

// A missing value reads as 0, which the fade and cue handlers treat as no sync.
std::uint32_t MessageWord(const Ref<IBaseMessage>& message, std::int32_t index) {
  if (message->GetDataCount() <= index) return 0;
  return static_cast<std::uint32_t>(message->GetData(index).AsInt64());
}

/// Marker types whose passing the decks act on; the other markers get no sync.
bool SyncedMarkerType(TCuePositionType type) {
  switch (type) {
    case ptHookFade:
    case ptHookOut:
    case ptStartNext:
    case ptFadeOut:
    case ptCueOut:
      return true;
    default:
      return false;
  }
}

[[noreturn]] void RaiseSyncError(const kaudio::Error& error) {
  throw EBassAudio("BASS_ChannelSetSync: error " + BassErrorText(error.code()));
}

}  // namespace

kaudio::Engine& GetBassEngine(const Ref<IInstanceData>& instance) {
  Ref<IBassEngine> engine = Query<IBassEngine>(GetBassManager(instance));
  if (!engine) throw Exception("The audio device manager offers no audio engine");
  return engine->GetAudioEngine();
}

std::shared_ptr<kaudio::Channel> OpenBassNetworkFile(kaudio::Engine& engine, const std::string& url,
                                                     std::uint32_t flags, std::int32_t device,
                                                     std::int32_t bufferMs) {
  std::shared_ptr<kaudio::Channel> channel = BassCall(
      [&] { return std::shared_ptr<kaudio::Channel>(engine.openUrl(url, flags, device, bufferMs)); });
  // A live stream has no length: it cannot be cued, so it is no network file.
  if (!channel->length())
    throw EBassAudio("BASS_ChannelGetLength: error " +
                     std::to_string(static_cast<int>(kaudio::Err::NotAvail)));
  return channel;
}

// Under the same mutex as Post, so a callback finds either no instance or an instance with its
// matching handle.
void TBassCallbackInfo::Set(Ref<IInstanceData> instance, TMessageHandle handle) {
  std::lock_guard lock(mutex_);
  instance_ = std::move(instance);
  handle_ = handle;
}

// The reference moves to a local and is released after the lock, so nothing its release sets off
// runs under mutex_. Since Post sends while holding the same mutex, a post in progress has
// finished when Clear returns, and later ones find no instance.
void TBassCallbackInfo::Clear() {
  Ref<IInstanceData> instance;
  {
    std::lock_guard lock(mutex_);
    instance = std::move(instance_);
    handle_ = 0;
  }
}

namespace {
thread_local std::uint64_t tPosts = 0;
}  // namespace

std::uint64_t TBassCallbackInfo::PostsOnThisThread() noexcept {
  return tPosts;
}

void TBassCallbackInfo::Post(std::string messageType, TVariantArray data) {
  // Counted before anything can return or fail, so a post that is dropped counts too.
  ++tPosts;
  try {
    std::lock_guard lock(mutex_);
    if (!instance_) return;
    if (Ref<IMessageDispatcher> dispatcher = instance_->GetMessageDispatcher())
      dispatcher->PostMessage(handle_, MakeMessage(std::move(messageType), 0, std::move(data)));
  } catch (...) {  // a kaudio thread: nothing may escape, and a lost post only loses a marker
  }
}

TBassCueData::TBassCueData(Ref<IInstanceData> instance) : TBaseList(std::move(instance)) {}

TBassCueData::~TBassCueData() = default;

void TBassCueData::SetChannel(const std::shared_ptr<kaudio::Channel>& channel) {
  Updating(*this, [&] {
    // The list refers to the channel weakly and does not keep it alive. A channel that is already
    // gone compares equal to null.
    if (channel_.lock() == channel) return;
    for (std::int32_t i = 0; i < GetCount(); ++i) {
      auto& metadata = static_cast<TBassCueDataItemMetadata&>(Metadata(i));
      // The old syncs must go while channel_ still points to the channel that owns them. Position
      // -1 marks the item as not yet synced, so UpdateSyncs sets it up on the new channel.
      RemoveSync(metadata);
      metadata.position = -1;
    }
    channel_ = channel;
  });
}

void TBassCueData::SetSyncType(std::uint32_t syncFlags) {
  Updating(*this, [&] {
    if (syncFlags_ == syncFlags) return;
    for (std::int32_t i = 0; i < GetCount(); ++i) {
      auto& metadata = static_cast<TBassCueDataItemMetadata&>(Metadata(i));
      // The flags are fixed when a sync is made, so new flags mean removing each sync and letting
      // UpdateSyncs make it again.
      RemoveSync(metadata);
      metadata.position = -1;
    }
    syncFlags_ = syncFlags;
  });
}

void TBassCueData::SetCallbackInfo(const std::shared_ptr<TBassCallbackInfo>& info) {
  // Syncs already set keep the info they captured, because no position is reset here.
  // InitializeChannel therefore gives the info in the same update as the channel, before syncs are
  // made.
  Updating(*this, [&] { info_ = info; });
}

Ref<ICueDataItem> TBassCueData::FindItemBySync(kaudio::SyncId sync) {
  // 0 is what items without a sync hold; without this test the first of them would be returned.
  if (sync == 0) return nullptr;
  ReadGuard<TBaseList> read(*this);
  for (std::int32_t i = 0; i < GetCount(); ++i)
    if (static_cast<TBassCueDataItemMetadata&>(Metadata(i)).sync == sync)
      return Query<ICueDataItem>(GetListItem(i));
  return nullptr;
}

std::unique_ptr<TBaseListItemMetadata> TBassCueData::CreateMetadata() {
  return std::make_unique<TBassCueDataItemMetadata>();
}

void TBassCueData::AfterDeleteItem(const Ref<IInterface>& item, std::int32_t index, bool clearing) {
  // The sync goes with its item; otherwise the channel would go on posting an id that belongs to
  // no item.
  RemoveSync(static_cast<TBassCueDataItemMetadata&>(Metadata(index)));
  TBaseList::AfterDeleteItem(item, index, clearing);
}

void TBassCueData::NotifyChange() {
  // Done at the end of an update, so a batch of edits costs one pass and the syncs are in place
  // before observers hear of the change.
  UpdateSyncs();
  TBaseList::NotifyChange();
}

void TBassCueData::RemoveSync(TBassCueDataItemMetadata& metadata) {
  if (metadata.sync == 0) return;
  if (std::shared_ptr<kaudio::Channel> channel = channel_.lock()) channel->removeSync(metadata.sync);
  metadata.sync = 0;
}

void TBassCueData::UpdateSyncs() {
  std::shared_ptr<kaudio::Channel> channel = channel_.lock();
  if (!channel || !info_) return;
  const std::int32_t rate = channel->format().rate;
  for (std::int32_t i = 0; i < GetCount(); ++i) {
    Ref<ICueDataItem> item = Query<ICueDataItem>(GetListItem(i));
    if (!item) continue;
    auto& metadata = static_cast<TBassCueDataItemMetadata&>(Metadata(i));
    const TTimeValue position = item->GetPosition();
    // An item that has not moved keeps its sync and its id, so a message already on its way still
    // finds it.
    if (position == metadata.position) continue;
    RemoveSync(metadata);
    // Stored before the sync is tried, so an item left without one, for its type or after an
    // error, is not tried again until it moves.
    metadata.position = position;
    if (Ref<IMarkerCueDataitem> marker = Query<IMarkerCueDataitem>(item)) {
      // This applies to markers alone; other cue items get a sync at position 0 as well.
      if (position == 0 || !SyncedMarkerType(marker->GetPositionType())) continue;
    }
    // The callback holds the info, never the source; the generation tells the handler whether
    // the point was passed in the play it belongs to.
    try {
      metadata.sync =
          channel->setSync(kaudio::SyncType::Pos, syncFlags_, TimeValueToFrames(position, rate),
                           [info = info_](kaudio::SyncId sync) {
                             info->Post("BASS_CUESYNC", {Variant(sync), Variant(info->Generation())});
                           });
    } catch (const kaudio::Error&) {
      metadata.sync = 0;  // a point the channel cannot sync (before the start) stays without one
    }
  }
}

TBaseBassSource::TBaseBassSource(Ref<IInstanceData> instance, Ref<IPlaylistItem> item)
    : TBaseAudioSource(std::move(instance), std::move(item)),
      amplificationEnabled_(ReadBassSwitch(Instance(), "Amplification")),
      engine_(&GetBassEngine(Instance())) {}

TBaseBassSource::~TBaseBassSource() = default;

void TBaseBassSource::AfterConstruction() {
  TBaseAudioSource::AfterConstruction();
  // Called here and not in the constructor so that a subclass's override is reached. It needs the
  // message queue and the cue list, which the base has made by now.
  InitializeChannel();
}

void TBaseBassSource::BeforeDestruction() noexcept {
  // Callbacks are cut off first, so nothing more is posted to the queue while the rest is taken
  // down. The cue list then drops its syncs while the channel still exists.
  callbackInfo_->Clear();
  try {
    if (const Ref<IBaseList>& list = CueList()) {
      list->Clear();
      if (Ref<IBassCueData> cues = Query<IBassCueData>(list)) cues->SetChannel(nullptr);
    }
  } catch (...) {  // freeing the channel below removes whatever sync is left
  }
  channel_.reset();
  TBaseAudioSource::BeforeDestruction();
}

const InstanceClass& TBaseBassSource::GetCueDataClass() const {
  return TBassCueData::ClassRef();
}

void TBaseBassSource::InitializeChannel() {
  // A subclass must have opened the channel by now; this method only equips it.
  if (!channel_) RaiseLastBassError();
  callbackInfo_->Set(Instance(), MessageQueue()->GetHandle());
  if (amplificationEnabled_) {
    // The gain is optional. If it cannot be added the id stays 0, GetAmplification answers 0 dB
    // and SetAmplification changes nothing.
    try {
      amplification_ = channel_->addGain(0);
    } catch (const kaudio::Error&) {
      amplification_ = 0;
    }
  }
  channel_->update();
}

std::uint32_t TBaseBassSource::GetSyncType() const {
  return 0;
}

float TBaseBassSource::GetAmplification() {
  ReadGuard<TBaseBassSource> read(*this);
  if (amplification_ == 0 || !channel_) return 0.0f;
  return FactorToDB(channel_->gain(amplification_));
}

void TBaseBassSource::SetAmplification(float value) {
  Updating(*this, [&] {
    if (amplification_ != 0 && channel_)
      BassCall([&] { channel_->setGain(amplification_, DBToFactor(value)); });
  });
}

void TBaseBassSource::RequireChannel() const {
  if (!channel_) throw EBassAudio("Source not open.");
}

kaudio::Frames TBaseBassSource::ToFrames(TTimeValue value) const {
  RequireChannel();
  // The channel's own rate counts: 500 ms are 22050 frames at 44100 Hz and 24000 at 48000 Hz.
  return TimeValueToFrames(value, channel_->format().rate);
}

TTimeValue TBaseBassSource::ToTimeValue(kaudio::Frames frames) const {
  RequireChannel();
  return FramesToTimeValue(frames, channel_->format().rate);
}

// Marks where a seek or stop puts the channel. The new generation makes an end-of-file message
// from before it out of date, and the stored frame lets HandleCueSync ignore a cue point exactly
// at the landing.
void TBaseBassSource::NewLanding(kaudio::Frames frames) {
  landingGeneration_ = callbackInfo_->NextGeneration();
  landingFrames_ = frames;
}

// Audio read ahead still carries the old effect settings. Seeking to the position the channel
// already has discards it, so the next start is heard with the new ones. A sounding or decoding
// channel is left alone.
void TBaseBassSource::RefreshReadAhead() {
  if (Sounding() || !channel_ || channel_->isDecoding()) return;
  const kaudio::Frames position = ChannelPosition();
  NewLanding(position);
  try {
    channel_->setPosition(position);
    channel_->update();
  } catch (const kaudio::Error&) {  // a channel that cannot seek is heard with it after its read-ahead
  }
}

// Drops the link and the end sync but sets no volume; that is left to the caller.
void TBaseBassSource::CancelFade() {
  if (fadeLink_ != 0 && channel_) channel_->unlink(fadeLink_);
  fadeLink_ = 0;
  if (fadeSync_ != 0 && channel_) channel_->removeSync(fadeSync_);
  fadeSync_ = 0;
}

bool TBaseBassSource::UndoFadeLink() {
  if (fadeLink_ == 0 || !channel_) return false;
  // unlink tells whether the linked slide had begun. If it had, the volume has already moved and
  // is put back to the stored level; if not, there is nothing to restore.
  const bool begun = channel_->unlink(std::exchange(fadeLink_, 0));
  if (fadeSync_ != 0) channel_->removeSync(fadeSync_);
  fadeSync_ = 0;
  if (begun) channel_->setVolume(DBToFactor(GetVolume()));
  return begun;
}

void TBaseBassSource::ArmFadeEnd() {
  try {
    // The message carries the sync's id, and HandleMessage compares it with fadeSync_, so the end
    // of a cancelled fade cannot end a newer one.
    fadeSync_ = channel_->setSync(
        kaudio::SyncType::Slide, kaudio::Onetime | GetEndSyncType(), 0,
        [info = callbackInfo_](kaudio::SyncId sync) { info->Post("BASS_ENDOFFADE", {Variant(sync)}); });
  } catch (const kaudio::Error& error) {
    RaiseSyncError(error);
  }
}

void TBaseBassSource::DoStart() {
  RequireChannel();
  // An earlier fade may have left the channel at silence, so its remains go first and the stored
  // level is set before play.
  CancelFade();
  channel_->setVolume(DBToFactor(GetVolume()));
  BassCall([&] { channel_->play(false); });
}

void TBaseBassSource::DoPause() {
  RequireChannel();
  // A linked fade that has begun is undone, so that playing on after the pause does not start from
  // a half-faded level.
  UndoFadeLink();
  channel_->pause();
  channel_->update();
}

void TBaseBassSource::DoStop() {
  RequireChannel();
  UndoFadeLink();
  // Raised before the channel stops, so a BASS_EOF still on its way no longer matches when it is
  // handled.
  NewLanding(0);
  channel_->stop();
  const float factor = DBToFactor(GetVolume());
  if (channel_->sliding()) {
    CancelFade();
    // A running slide would go on moving the volume, so a slide of 0 ms to the stored level
    // replaces it.
    channel_->slideVolume(factor, std::chrono::milliseconds(0));
  } else {
    CancelFade();
    channel_->setVolume(factor);
  }
  BassCall([&] { channel_->setPosition(0); });
  channel_->update();
}

void TBaseBassSource::DoFadeOut(TTimeValue duration) {
  RequireChannel();
  // A linked fade that has begun at its point goes on, with the end sync armed with it.
  if (fadeLink_ != 0 && channel_->unlink(std::exchange(fadeLink_, 0))) return;
  CancelFade();
  // Whole milliseconds count: a duration below 1 ms becomes 0 and takes the direct path.
  const std::int64_t ms = duration / kUnitsPerMs;
  if (ms <= 0) {
    // A slide of no length never ends as a slide: the fade is over at once.
    EndOfFadeCallback();
    return;
  }
  // Armed before the slide starts, so even a very short fade finds its end sync in place.
  ArmFadeEnd();
  channel_->slideVolume(0.0f, std::chrono::milliseconds(ms));
}

void TBaseBassSource::VolumeChanged(float value) {
  if (!channel_) return;
  // During a fade the slide owns the volume. The new value is stored already and takes effect the
  // next time the volume is set from GetVolume.
  if (fadeSync_ != 0 && channel_->sliding()) return;
  channel_->setVolume(DBToFactor(value));
}

void TBaseBassSource::EndOfFadeCallback() {
  Updating(*this, [&] {
    fadeSync_ = 0;
    if (!Playing() || !channel_) return;
    // Stopping first keeps the return to the stored volume from being heard. SignalEndOfFade then
    // passes through DoStop, which also rewinds the channel.
    channel_->stop();
    channel_->setVolume(DBToFactor(GetVolume()));
    SignalEndOfFade();
  });
}

void TBaseBassSource::HandleMessage(const Ref<IBaseMessage>& message) {
  TBaseAudioSource::HandleMessage(message);
  if (!channel_) return;
  const std::string type = message->GetMessageType();
  if (type == "BASS_EOF") {
    if (MessageWord(message, 0) != callbackInfo_->Generation()) return;  // ended before a stop or seek
    // The fade's slide is over although its message is still on its way: the fade ended first.
    if (fadeSync_ != 0 && !channel_->sliding()) {
      EndOfFadeCallback();
    } else {
      SignalEOF();
    }
  } else if (type == "BASS_ENDOFFADE") {
    if (fadeSync_ == 0 || MessageWord(message, 0) != fadeSync_) return;  // a fade cut short since
    EndOfFadeCallback();
  } else if (type == "BASS_CUESYNC") {
    HandleCueSync(MessageWord(message, 0), MessageWord(message, 1));
  }
}

void TBaseBassSource::HandleCueSync(kaudio::SyncId sync, std::uint32_t generation) {
  Ref<IBassCueData> cues = Query<IBassCueData>(CueList());
  Ref<ICueDataItem> item = cues ? cues->FindItemBySync(sync) : nullptr;
  // The item may have been moved or deleted after the message was posted; its old id then finds
  // nothing and the message is dropped.
  if (!item) return;
  // A seek that lands exactly on a cue point does not count as passing it. After a landing at
  // frame 24000, a point at 24000 is dropped and one at 24001 is reported.
  if (generation == landingGeneration_ && ToFrames(item->GetPosition()) == landingFrames_) return;
  HandleCueDataItem(item);
}

TBaseBassCueableSource::TBaseBassCueableSource(Ref<IInstanceData> instance, Ref<IPlaylistItem> item)
    : TBaseBassSource(std::move(instance), std::move(item)),
      envelopeEnabled_(ReadBassSwitch(Instance(), "VolumeEnvelope")) {}

void TBaseBassCueableSource::InitializeChannel() {
  TBaseBassSource::InitializeChannel();
  try {
    // The generation is read when the end is reached, not when the sync is set, so the message
    // names the play that ended.
    endSync_ = channel_->setSync(
        kaudio::SyncType::End, GetEndSyncType(), 0,
        [info = callbackInfo_](kaudio::SyncId) { info->Post("BASS_EOF", {Variant(info->Generation())}); });
  } catch (const kaudio::Error& error) {
    RaiseSyncError(error);
  }
  if (Ref<IBassCueData> cues = Query<IBassCueData>(CueList())) {
    // One update around the three settings lets the list make its syncs once, with channel, info
    // and flags all in place.
    Updating(*CueList(), [&] {
      cues->SetChannel(channel_);
      cues->SetCallbackInfo(callbackInfo_);
      cues->SetSyncType(GetSyncType());
    });
  }
}

TTimeValue TBaseBassCueableSource::GetDuration() {
  ReadGuard<TBaseBassCueableSource> read(*this);
  RequireChannel();
  const std::optional<kaudio::Frames> length = channel_->length();
  // An unknown length raises an error, so it cannot be mistaken for empty audio.
  if (!length) RaiseBassError(kaudio::Err::NotAvail);
  return ToTimeValue(*length);
}

TTimeValue TBaseBassCueableSource::GetPosition() {
  ReadGuard<TBaseBassCueableSource> read(*this);
  RequireChannel();
  // The channel circles through the loop in cue mode, so the fixed cue position is reported in
  // place of its own.
  if (cueMode_) return ToTimeValue(cueModePosition_);
  return ToTimeValue(ChannelPosition());
}

bool TBaseBassCueableSource::GetIsPlaying() {
  ReadGuard<TBaseBassCueableSource> read(*this);
  if (Playing()) return true;
  // A link plays a direct channel at its frame without this source's start; only a link does,
  // outside cue mode (a stop, an end or a take-back leaves the channel stopped or paused).
  return !cueMode_ && channel_ && !channel_->isDecoding() && channel_->active() == kaudio::Active::Playing;
}

kaudio::Frames TBaseBassCueableSource::ChannelPosition() const {
  // After a seek in silence the frame asked for is reported until the source sounds, whatever the
  // channel itself says.
  if (parked_ && !Sounding()) return *parked_;
  return channel_->position();
}

void TBaseBassCueableSource::DoStart() {
  parked_.reset();
  TBaseBassSource::DoStart();
}

void TBaseBassCueableSource::DoPause() {
  // The place of a pause must come from the channel, so no parked frame may hide it. DoStop, in
  // contrast, parks at 0.
  parked_.reset();
  TBaseBassSource::DoPause();
}

void TBaseBassCueableSource::DoStop() {
  TBaseBassSource::DoStop();
  parked_ = 0;
}

// Keeps a position between 0 and the length. At 48000 Hz with 96000 frames, -1 s gives 0 and 3 s
// gives 96000 instead of 144000. Without a known length just the lower bound holds.
kaudio::Frames TBaseBassCueableSource::ClampFrames(TTimeValue value) const {
  kaudio::Frames frames = std::max<kaudio::Frames>(0, ToFrames(value));
  if (const std::optional<kaudio::Frames> length = channel_->length()) frames = std::min(frames, *length);
  return frames;
}

void TBaseBassCueableSource::SetPosition(TTimeValue value) {
  Updating(*this, [&] {
    // In cue mode the loop owns the position, so the call is ignored without an error.
    if (cueMode_) return;
    RequireChannel();
    const kaudio::Frames frames = ClampFrames(value);
    // Recorded before the seek, so a cue point met by the landing already carries the new
    // generation.
    NewLanding(frames);
    SeekChannel(frames);
    changeFlags_ |= cdAudioSourceState;
  });
}

void TBaseBassCueableSource::SeekChannel(kaudio::Frames frames) {
  // Asks the channel and not the play flag, because a linked start can make the channel play while
  // this source counts as stopped.
  const bool silent = channel_->active() != kaudio::Active::Playing;
  if (silent) channel_->stop();
  BassCall([&] { channel_->setPosition(frames); });
  channel_->update();
  if (silent)
    parked_ = frames;
  else
    parked_.reset();
}

void TBaseBassCueableSource::SetVolumeEnvelope(const Ref<IEnvelope>& value) {
  if (!envelopeEnabled_) return;
  Updating(*this, [&] {
    if (!channel_) return;
    const std::int32_t count = value ? value->GetCount() : 0;
    if (count == 0) {
      // A null or empty envelope removes the effect, and the refresh keeps the old curve from
      // being heard at the next start.
      if (envelope_ != 0) channel_->removeFx(envelope_);
      envelope_ = 0;
      RefreshReadAhead();
      return;
    }
    if (envelope_ == 0) {
      try {
        envelope_ = channel_->addEnvelope(0);
      } catch (const kaudio::Error&) {
        return;  // no envelope effect: the envelope is not applied
      }
    }
    // Unity at both ends of the audio, the item's points (dB) between them.
    std::vector<kaudio::EnvNode> nodes;
    // Two extra nodes close the curve. One point of -6 dB at 2 s in 10 s of audio gives (0, 1.0),
    // (2, about 0.5) and (10, 1.0).
    nodes.reserve(static_cast<std::size_t>(count) + 2);
    nodes.push_back({0.0, 1.0f});
    for (std::int32_t i = 0; i < count; ++i)
      nodes.push_back({TimeValueToSeconds(value->GetPosition(i)), DBToFactor(value->GetValue(i))});
    const std::optional<kaudio::Frames> length = channel_->length();
    // Without a known length the closing node shares the time of the last point.
    nodes.push_back({length ? channel_->toSeconds(*length) : nodes.back().seconds, 1.0f});
    channel_->setEnvelope(envelope_, std::move(nodes), true);
    RefreshReadAhead();
  });
}

void TBaseBassCueableSource::CueModeOn(TTimeValue position) {
  Updating(*this, [&] {
    if (!channel_) return;
    // Cue mode may be on already; the old loop sync would still jump back to the old start.
    if (cueModeSync_ != 0) channel_->removeSync(cueModeSync_);
    cueModeSync_ = 0;
    const kaudio::Frames start = ClampFrames(position);
    // Near the end the loop gets shorter: with 40 ms of audio left it covers those 40 ms.
    const kaudio::Frames loopEnd = ClampFrames(position + kCueModeLoop);
    // The loop seek runs in the thread that reads the channel: kaudio defers it to the next
    // frame of that read, so the loop is seamless. It captures the channel's id, not the source.
    kaudio::Engine* engine = &Engine();
    const kaudio::Id id = channel_->id();
    cueModeSync_ = BassCall([&] {
      return channel_->setSync(kaudio::SyncType::Pos, kaudio::Mixtime, loopEnd,
                               [engine, id, start](kaudio::SyncId) {
                                 if (std::shared_ptr<kaudio::Channel> channel = engine->channel(id)) {
                                   try {
                                     channel->setPosition(start);
                                   } catch (const kaudio::Error&) {  // a channel that cannot seek plays on
                                   }
                                 }
                               });
    });
    cueModePosition_ = start;
    NewLanding(start);
    SeekChannel(start);
    // DoStart and not Start: cue mode writes no log, runs no action lists and does not set the
    // play flag.
    DoStart();
    // Set last, so an exception from the seek or the start leaves the flag as it was.
    cueMode_ = true;
  });
}

// Ends the loop only; the channel is neither stopped nor moved here.
void TBaseBassCueableSource::CueModeOff() {
  Updating(*this, [&] {
    if (!channel_) return;
    if (cueModeSync_ != 0) channel_->removeSync(cueModeSync_);
    cueModeSync_ = 0;
    cueMode_ = false;
  });
}

bool TBaseBassCueableSource::GetCueMode() {
  return GetValue(cueMode_);
}

bool TBaseBassCueableSource::LinkStart(TTimeValue position, const Ref<IAudioSource>& next) {
  bool linked = false;
  Updating(*this, [&] {
    // A source holds one start link at a time. The old one is taken back even when the new one is
    // then refused.
    Unlink();
    auto* other = dynamic_cast<TBaseBassCueableSource*>(next.get());
    if (!other || other == this || !channel_ || cueMode_ || other->GetCueMode()) return;
    const std::shared_ptr<kaudio::Channel> target = other->GetChannel();
    if (!target || channel_->isDecoding() || target->isDecoding() ||
        target->deviceIndex() != channel_->deviceIndex())
      return;
    try {
      // The channel itself starts the target at the given frame, without waiting for a message to
      // pass through the queue. A position before the start counts as frame 0.
      link_ = channel_->linkStart(std::max<kaudio::Frames>(0, ToFrames(position)), target);
    } catch (const kaudio::Error&) {  // not linkable: the owner's start is all there is
      link_ = 0;
    }
    linked = link_ != 0;
  });
  return linked;
}

// True means the linked start has already happened, so the next source may be sounding without a
// Start of its own; TakeBackLinkedStart pauses such a source.
bool TBaseBassCueableSource::Unlink() {
  bool fired = false;
  Updating(*this, [&] {
    if (link_ != 0 && channel_) fired = channel_->unlink(link_);
    link_ = 0;
  });
  return fired;
}

bool TBaseBassCueableSource::LinkFadeOut(TTimeValue position, TTimeValue duration) {
  bool linked = false;
  Updating(*this, [&] {
    UndoFadeLink();
    const std::int64_t ms = duration / kUnitsPerMs;
    // Linked and direct fades share fadeSync_, so a link is refused while another fade is armed.
    if (!channel_ || !Playing() || cueMode_ || fadeSync_ != 0 || ms <= 0 || channel_->isDecoding() ||
        channel_->sliding())
      return;
    // The end sync first: a fade that begins must be able to end.
    ArmFadeEnd();
    try {
      fadeLink_ = channel_->linkSlide(std::max<kaudio::Frames>(0, ToFrames(position)), 0.0f,
                                      std::chrono::milliseconds(ms));
    } catch (const kaudio::Error&) {  // not linkable: the owner's fade is all there is
      fadeLink_ = 0;
    }
    if (fadeLink_ == 0) {
      // No slide will come, so the armed sync is taken back. Left in place, it would make later
      // calls see a fade and refuse.
      channel_->removeSync(fadeSync_);
      fadeSync_ = 0;
      return;
    }
    linked = true;
  });
  return linked;
}

bool TBaseBassCueableSource::UnlinkFadeOut() {
  bool begun = false;
  Updating(*this, [&] { begun = UndoFadeLink(); });
  return begun;
}

void TBaseBassCueableSource::TakeBackLinkedStart() {
  Updating(*this, [&] {
    // Acts only when the channel plays although the source does not count as sounding, which is
    // the state a fired link leaves behind.
    if (!channel_ || Sounding() || channel_->active() != kaudio::Active::Playing) return;
    channel_->pause();
    channel_->update();
  });
}

TBaseBassURLSource::TBaseBassURLSource(Ref<IInstanceData> instance, Ref<IPlaylistItem> item,
                                       const std::string& url)
    : TBaseBassSource(std::move(instance), std::move(item)),
      sharedStream_(kes::GetSharedStream(Instance(), url, false)) {}

void TBaseBassURLSource::InitializeChannel() {
  TBaseBassSource::InitializeChannel();
  sharedStream_->RegisterClientStream(channel_->id());
  // The two flags record how far the set-up came, so BeforeDestruction undoes just the steps that
  // were done.
  registered_ = true;
  sharedStream_->AddObserver(MessageQueue()->GetHandle());
  observing_ = true;
  // The channel runs but is silent until DoStart raises the volume.
  channel_->setVolume(0.0f);
  // A played channel drains its push stream from now on, heard or not; a mixer-path channel is
  // drained by the mixer it joins.
  if (!channel_->isDecoding()) {
    BassCall([&] { channel_->play(false); });
    channel_->update();
  }
}

void TBaseBassURLSource::BeforeDestruction() noexcept {
  try {
    // Signing off needs the queue's handle and the channel's id, so it comes before the base
    // releases the channel.
    if (observing_ && MessageQueue()) sharedStream_->RemoveObserver(MessageQueue()->GetHandle());
    observing_ = false;
    if (registered_ && channel_) sharedStream_->UnregisterClientStream(channel_->id());
    registered_ = false;
  } catch (...) {  // the channel goes below; a stale id in the client list feeds nothing
  }
  TBaseBassSource::BeforeDestruction();
}

std::string TBaseBassURLSource::GetDynamicTitle() {
  return sharedStream_ ? sharedStream_->GetSongTitle() : std::string();
}

void TBaseBassURLSource::Mute() {
  RequireChannel();
  CancelFade();
  // A running slide must be replaced by one of no length, or it would go on changing the volume.
  if (channel_->sliding())
    channel_->slideVolume(0.0f, std::chrono::milliseconds(0));
  else
    channel_->setVolume(0.0f);
}

void TBaseBassURLSource::DoStart() {
  RequireChannel();
  CancelFade();
  channel_->setVolume(DBToFactor(GetVolume()));
}

void TBaseBassURLSource::DoPause() {
  // The channel runs on, so a later start is heard from wherever the stream has got to, not from
  // the place of the pause.
  Mute();
}

void TBaseBassURLSource::DoStop() {
  Mute();
}

// Differs from the base in not stopping the channel, which has to go on draining the stream.
// SignalEndOfFade mutes it through DoStop.
void TBaseBassURLSource::EndOfFadeCallback() {
  Updating(*this, [&] {
    fadeSync_ = 0;
    if (!Playing() || !channel_) return;
    SignalEndOfFade();
  });
}

void TBaseBassURLSource::VolumeChanged(float value) {
  // A source that is not playing is muted, and applying the volume would make it heard. The value
  // is stored and DoStart uses it.
  if (!Playing()) return;
  TBaseBassSource::VolumeChanged(value);
}

void TBaseBassURLSource::HandleMessage(const Ref<IBaseMessage>& message) {
  TBaseBassSource::HandleMessage(message);
  if (gaveUp_ || message->GetMessageType() != "CONNECTION_LOST") return;
  if (message->GetSender() != sharedStream_->GetObjectID()) return;
  Ref<IStreamPlaylistItem> stream = Query<IStreamPlaylistItem>(GetItem());
  // The item's timeout is in seconds. With 10 the limit is 10000 ms: a loss of 10000 is still
  // waited out and 10001 ends the source. Without a stream item, or with a timeout of 0 or less,
  // the source does not give up.
  const std::int64_t timeoutMs = stream ? std::int64_t(stream->GetTimeout()) * 1000 : 0;
  if (timeoutMs <= 0) return;
  const std::int64_t lostMs = message->GetDataCount() > 0 ? message->GetData(0).AsInt64() : 0;
  if (lostMs <= timeoutMs) return;
  // Set before the signal and not reset here, so further CONNECTION_LOST messages cause no second
  // end.
  gaveUp_ = true;
  SignalEOF();
}

}  // namespace kes
