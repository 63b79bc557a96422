/*
 * Playback sources that do not play by themselves but feed decoded data to a mixer. A cueable
 * source opens its file, stream or network file as a decoding channel on the no-sound device;
 * starting it adds that channel to the mixer, pausing and stopping take it out, and inMixer_
 * records which of the two holds. The mixer can also start the next source or begin a fade at a
 * given frame through links, and linkedIn_ marks a source that such a link may have started before
 * its own DoStart runs. The tempo variant wraps the decoder before the common initialisation, and
 * the URL variant feeds a push stream that joins the mixer as soon as it is initialised.
 */
#include "audio/BassMixSources.h"

#include <utility>

#include "core/interfaces/ILogger.h"
#include "core/object/Mutex.h"
#include "core/types/Numbers.h"
#include "core/types/TimeValue.h"

namespace kes {

namespace {

// A new device or speaker pair is reported with every change flag set, so observers waiting for
// any one of them are told.
constexpr std::uint32_t kAllChangeFlags = 0xFFFFFFFFu;

}  // namespace

std::uint32_t BassSpeakerFlag(std::int32_t speakers) {
  // 0 means no speaker placement and adds no flag; 1 to kMaxSpeakerPair choose a pair. The
  // constructors call this before they acquire the device, so a bad number fails with nothing
  // held.
  if (speakers < 0 || speakers > kaudio::kMaxSpeakerPair) throw ERangeError("Range check error.");
  return speakers == 0 ? 0 : kaudio::speakerPair(speakers);
}

// Throws for an empty pointer as well as for a channel of another type. The reference is valid
// only while the channel is, so callers use it at once, inside their lock.
kaudio::TempoStream& TempoChannel(const std::shared_ptr<kaudio::Channel>& channel) {
  auto* tempo = dynamic_cast<kaudio::TempoStream*>(channel.get());
  if (!tempo) throw EBassAudio("Source not open.");
  return *tempo;
}

TBaseBassAudioDevice::TBaseBassAudioDevice(Ref<IInstanceData> instance, std::int32_t device,
                                           std::int32_t speakers, std::string displayName)
    : TBaseAudioDevice(std::move(instance)),
      device_(device),
      speakers_(speakers),
      displayName_(std::move(displayName)) {}

std::int32_t TBaseBassAudioDevice::GetDevice() {
  return GetValue(device_);
}

void TBaseBassAudioDevice::SetDevice(std::int32_t value) {
  SetValue(device_, value, kAllChangeFlags);
}

std::int32_t TBaseBassAudioDevice::GetSpeakers() {
  return GetValue(speakers_);
}

void TBaseBassAudioDevice::SetSpeakers(std::int32_t value) {
  SetValue(speakers_, value, kAllChangeFlags);
}

std::string TBaseBassAudioDevice::DisplayName() {
  return GetValue(displayName_);
}

TBassMixCueableSource::TBassMixCueableSource(Ref<IInstanceData> instance, Ref<IPlaylistItem> item,
                                             Ref<IBassMixer> mixer, std::int32_t speakers,
                                             std::uint32_t streamFlags, const std::string& fileName)
    : TBaseBassCueableSource(std::move(instance), std::move(item)),
      mixer_(std::move(mixer)),
      speakers_(speakers),
      streamFlags_(streamFlags) {
  if (!mixer_) throw EInvalidPointer(kInvalidPointerText);
  const std::uint32_t flags = DecoderFlags();
  // Decoding channels live on the no-sound device, which the locker keeps initialised.
  locker_ = Make<TBassDeviceLocker>(Instance(), 0, 0);
  channel_ =
      BassCall([&] { return std::shared_ptr<kaudio::Channel>(Engine().openFile(fileName, flags, 0, 0)); });
}

TBassMixCueableSource::TBassMixCueableSource(Ref<IInstanceData> instance, Ref<IPlaylistItem> item,
                                             Ref<IBassMixer> mixer, std::int32_t speakers,
                                             std::uint32_t streamFlags, Ref<IKestrovaStream> stream)
    : TBaseBassCueableSource(std::move(instance), std::move(item)),
      mixer_(std::move(mixer)),
      speakers_(speakers),
      streamFlags_(streamFlags) {
  if (!mixer_ || !stream) throw EInvalidPointer(kInvalidPointerText);
  const std::uint32_t flags = DecoderFlags();
  // The parameter is empty after this move, so the null check has to come before it and the open
  // below has to use stream_.
  stream_ = std::move(stream);
  locker_ = Make<TBassDeviceLocker>(Instance(), 0, 0);
  channel_ = BassCall([&] {
    return std::shared_ptr<kaudio::Channel>(Engine().openUser(KestrovaStreamFileIo(stream_), flags, 0, 0));
  });
}

TBassMixCueableSource::TBassMixCueableSource(Ref<IInstanceData> instance, Ref<IPlaylistItem> item,
                                             Ref<IBassMixer> mixer, std::int32_t speakers,
                                             std::uint32_t streamFlags, const TBassNetworkFile& file)
    : TBaseBassCueableSource(std::move(instance), std::move(item)),
      mixer_(std::move(mixer)),
      speakers_(speakers),
      streamFlags_(streamFlags) {
  if (!mixer_) throw EInvalidPointer(kInvalidPointerText);
  const std::uint32_t flags = DecoderFlags();
  locker_ = Make<TBassDeviceLocker>(Instance(), 0, 0);
  channel_ = OpenBassNetworkFile(Engine(), file.url, flags, 0, 0);
}

void TBassMixCueableSource::InitializeChannel() {
  TBaseBassCueableSource::InitializeChannel();
  // The mixer is given this source's callback data as its end target. The interface is optional,
  // and a mixer without it is left as it is.
  if (Ref<IBassMixerEnd> end = Query<IBassMixerEnd>(mixer_)) end->SetEndTarget(callbackInfo_);
}

// Decode is always included because the mixer pulls the data. The tempo variant uses the same
// flags for its wrapper, so that speakers and options apply to the channel the mixer really sees.
std::uint32_t TBassMixCueableSource::DecoderFlags() const {
  return BassSpeakerFlag(speakers_) | kaudio::Decode | streamFlags_;
}

void TBassMixCueableSource::BeforeDestruction() noexcept {
  try {
    // Links go first, so that none of them can act on the channel while it is being taken out.
    // Nothing may escape from here, since the function is noexcept.
    DropMixerLinks();
    RemoveFromMixer();
  } catch (...) {  // freeing the channel takes it out of the mixer as well
  }
  TBaseBassCueableSource::BeforeDestruction();
}

bool TBassMixCueableSource::GetIsPlaying() {
  if (inMixer_.load(std::memory_order_acquire)) return true;
  // A linked start puts the channel into the mixer without this source's start.
  if (!linkedIn_.load(std::memory_order_acquire) || !channel_) return false;
  const std::shared_ptr<kaudio::Mixer> mixer = mixer_->GetChannel();
  return mixer && mixer->contains(*channel_);
}

// Mixer and speaker placement are taken at construction, so no other device is accepted.
bool TBassMixCueableSource::CanChangeDevice(const Ref<IAudioDevice>&) {
  return false;
}

// A decoding channel has no output of its own, so its syncs fire while the mixer processes the
// data.
std::uint32_t TBassMixCueableSource::GetSyncType() const {
  return kaudio::Mixtime;
}

// Takes the channel out whether DoStart or a link put it in. A linked source is removed even when
// its link has not fired yet, and its mark is cleared so that the next DoStart adds the channel
// normally. The trace line is written only for a source that was in the mixer by its own start.
void TBassMixCueableSource::RemoveFromMixer(const char* trace) {
  if (!channel_) return;
  const bool linked = linkedIn_.exchange(false, std::memory_order_acq_rel);
  if (!inMixer_.load(std::memory_order_acquire) && !linked) return;
  if (trace && inMixer_.load(std::memory_order_acquire))
    Trace(std::string(trace) + ": Removing channel for ");
  if (std::shared_ptr<kaudio::Mixer> mixer = mixer_->GetChannel()) mixer->remove(*channel_);
  // Cleared only after the removal. A position query in between still asks the mixer, and
  // ChannelPosition copes with the error that may bring.
  inMixer_.store(false, std::memory_order_release);
}

// Fade lengths are counted at the mixer's rate, not the file's: two seconds in a 48000 Hz mixer
// are 96000 frames, even for a 44100 Hz file. Without a mixer the channel's own rate is used.
kaudio::Frames TBassMixCueableSource::MixerFrames(TTimeValue value) const {
  const std::shared_ptr<kaudio::Mixer> mixer = mixer_->GetChannel();
  return TimeValueToFrames(value, mixer ? mixer->format().rate : channel_->format().rate);
}

// The ids mean something only to the mixer that issued them, so they are zeroed even when it is
// gone. A volume that a begun fade has already lowered is not restored here; DoStart does that.
void TBassMixCueableSource::DropMixerLinks() {
  const std::shared_ptr<kaudio::Mixer> mixer = mixer_->GetChannel();
  if (mixStartLink_ != 0 && mixer) mixer->unlink(mixStartLink_);
  mixStartLink_ = 0;
  if (mixFadeLink_ != 0 && mixer) mixer->unlink(mixFadeLink_);
  mixFadeLink_ = 0;
  if (mixFadeWithLink_ != 0 && mixer) mixer->unlink(mixFadeWithLink_);
  mixFadeWithLink_ = 0;
}

// Tells whether a linked fade is already running, and forgets its link if so. A fade tied to
// another source is only tested first, and its link stays if it has not fired; the source's own
// fade link is removed in either case once it is reached, with unlink reporting whether it had
// begun.
bool TBassMixCueableSource::TakeBegunFadeLink() {
  const std::shared_ptr<kaudio::Mixer> mixer = mixer_->GetChannel();
  if (!mixer) {
    mixFadeLink_ = mixFadeWithLink_ = 0;
    return false;
  }
  if (mixFadeWithLink_ != 0 && mixer->linkFired(mixFadeWithLink_)) {
    mixer->unlink(std::exchange(mixFadeWithLink_, 0));
    return true;
  }
  return mixFadeLink_ != 0 && mixer->unlink(std::exchange(mixFadeLink_, 0));
}

// Asks the mixer to start the next source when this one reaches the position, without waiting for
// a thread to call DoStart. False means that no link exists and the caller has to start the next
// source itself.
bool TBassMixCueableSource::LinkStart(TTimeValue position, const Ref<IAudioSource>& next) {
  bool linked = false;
  Updating(*this, [&] {
    const std::shared_ptr<kaudio::Mixer> mixer = mixer_->GetChannel();
    // The old link goes before any check, so a call that cannot make a new link still leaves none
    // behind.
    if (mixStartLink_ != 0 && mixer) mixer->unlink(mixStartLink_);
    mixStartLink_ = 0;
    auto* other = dynamic_cast<TBassMixCueableSource*>(next.get());
    if (!other || other == this || !channel_ || !other->channel_ || !mixer || !Linkable() ||
        !other->Linkable() || GetCueMode() || other->GetCueMode())
      return;
    // A link works inside one mixer, so sources of different mixers are refused.
    if (other->mixer_->GetChannel() != mixer) return;
    try {
      mixStartLink_ =
          mixer->linkStart(*channel_, std::max<kaudio::Frames>(0, ToFrames(position)), other->channel_);
    } catch (const kaudio::Error&) {  // not linkable: the owner's start is all there is
      mixStartLink_ = 0;
    }
    // From now on the other source may enter the mixer without its DoStart. This mark lets its
    // GetIsPlaying and DoStart notice that.
    if (mixStartLink_ != 0) other->linkedIn_.store(true, std::memory_order_release);
    linked = mixStartLink_ != 0;
  });
  return linked;
}

// True means that the link had already fired, so the next source is in the mixer. That source
// keeps its linkedIn_ mark until its own TakeBackLinkedStart, DoStart or removal clears it.
bool TBassMixCueableSource::Unlink() {
  bool fired = false;
  Updating(*this, [&] {
    const std::shared_ptr<kaudio::Mixer> mixer = mixer_->GetChannel();
    if (mixStartLink_ != 0 && mixer) fired = mixer->unlink(mixStartLink_);
    mixStartLink_ = 0;
  });
  return fired;
}

// Called on the source that was to be started, not on the one that held the link. Once it has
// really been started it is left alone; otherwise its mark is cleared and its channel taken out,
// fired or not.
void TBassMixCueableSource::TakeBackLinkedStart() {
  Updating(*this, [&] {
    if (Playing() || inMixer_.load(std::memory_order_acquire)) return;
    RemoveFromMixer();
  });
}

// Lets the mixer begin this source's fade to silence at a position of its own. A duration of 0
// only removes an earlier link and returns false, which leaves the fade to the caller.
bool TBassMixCueableSource::LinkFadeOut(TTimeValue position, TTimeValue duration) {
  bool linked = false;
  Updating(*this, [&] {
    const std::shared_ptr<kaudio::Mixer> mixer = mixer_->GetChannel();
    if (mixFadeLink_ != 0 && mixer) {
      // A fade that had begun has already lowered the volume, so it is set back before a new link
      // is tried.
      if (mixer->unlink(mixFadeLink_)) channel_->setVolume(DBToFactor(GetVolume()));
      mixFadeLink_ = 0;
      CancelFade();
    }
    const kaudio::Frames frames = duration > 0 ? MixerFrames(duration) : 0;
    // A fade end that is already armed belongs to another fade, so no second one is linked here.
    if (!channel_ || !mixer || !Linkable() || GetCueMode() || fadeSync_ != 0 || frames <= 0) return;
    // Armed before the link exists, because the mixer may reach the position at once and the end
    // must not be missed. If linking fails, CancelFade below takes it back.
    ArmFadeEnd();
    try {
      mixFadeLink_ = mixer->linkSlide(*channel_, std::max<kaudio::Frames>(0, ToFrames(position)), channel_,
                                      0.0f, frames, true);
    } catch (const kaudio::Error&) {  // not linkable: the owner's fade is all there is
      mixFadeLink_ = 0;
    }
    if (mixFadeLink_ == 0) {
      CancelFade();
      return;
    }
    linked = true;
  });
  return linked;
}

// Removes both kinds of fade link. True means that at least one fade had begun, in which case the
// source's volume is restored; a fade still waiting has changed nothing.
bool TBassMixCueableSource::UnlinkFadeOut() {
  bool begun = false;
  Updating(*this, [&] {
    const std::shared_ptr<kaudio::Mixer> mixer = mixer_->GetChannel();
    if ((mixFadeLink_ == 0 && mixFadeWithLink_ == 0) || !mixer) return;
    if (mixFadeLink_ != 0) begun = mixer->unlink(std::exchange(mixFadeLink_, 0));
    if (mixFadeWithLink_ != 0 && mixer->unlink(std::exchange(mixFadeWithLink_, 0))) begun = true;
    CancelFade();
    if (begun && channel_) channel_->setVolume(DBToFactor(GetVolume()));
  });
  return begun;
}

// Fades this source when another one, the trigger, reaches a position, as in a crossfade where the
// incoming item sets the moment. The position counts in the trigger's frames, the length in the
// mixer's. A trigger of another class returns false and leaves an existing link in place.
bool TBassMixCueableSource::LinkFadeOutWith(const Ref<IAudioSource>& trigger, TTimeValue position,
                                            TTimeValue duration) {
  auto* from = dynamic_cast<TBassMixCueableSource*>(trigger.get());
  if (!from) return false;
  // The trigger's channel is fixed from its construction on; its frames need no lock of it.
  const std::shared_ptr<kaudio::Channel> fromChannel = from->channel_;
  const kaudio::Frames at = fromChannel ? std::max<kaudio::Frames>(0, from->ToFrames(position)) : 0;
  const bool fromLinkable = from->Linkable() && !from->GetCueMode();
  bool linked = false;
  Updating(*this, [&] {
    const std::shared_ptr<kaudio::Mixer> mixer = mixer_->GetChannel();
    // Replacing a fade that has begun restores the volume first; replacing one that is still
    // waiting only drops its link.
    if (mixFadeWithLink_ != 0 && mixer && mixer->unlink(std::exchange(mixFadeWithLink_, 0)) && channel_)
      channel_->setVolume(DBToFactor(GetVolume()));
    mixFadeWithLink_ = 0;
    const kaudio::Frames frames = duration > 0 ? MixerFrames(duration) : 0;
    if (!channel_ || !fromChannel || !mixer || !Linkable() || !fromLinkable || GetCueMode() || frames <= 0)
      return;
    if (from->mixer_->GetChannel() != mixer) return;
    // One end sync serves every fade of the channel: it fires at the end of the last slide.
    const bool ownEnd = fadeSync_ == 0;
    if (ownEnd) ArmFadeEnd();
    try {
      mixFadeWithLink_ = mixer->linkSlide(*fromChannel, at, channel_, 0.0f, frames, true);
    } catch (const kaudio::Error&) {  // not linkable: the owner's fade is all there is
      mixFadeWithLink_ = 0;
    }
    if (mixFadeWithLink_ == 0) {
      // Only an end sync armed by this call is cancelled. If LinkFadeOut had armed it before, that
      // fade still needs it.
      if (ownEnd) CancelFade();
      return;
    }
    linked = true;
  });
  return linked;
}

// When a linked fade is already running, the duration passed here is ignored and the fade ends
// after its linked length.
void TBassMixCueableSource::DoFadeOut(TTimeValue duration) {
  RequireChannel();
  // A linked fade that has begun at its point goes on, with the end sync armed with it.
  if (TakeBegunFadeLink()) return;
  TBaseBassCueableSource::DoFadeOut(duration);
}

void TBassMixCueableSource::Trace(const std::string& text) noexcept {
  // A diagnostic line never fails the operation it describes.
  try {
    const Ref<ILogger> logger = Instance()->GetLogger();
    if (!logger) return;
    const Ref<IPlaylistItem> item = GetItem();
    logger->SystemLog(lcDebug, text + (item ? item->GetSummary() : std::string()));
  } catch (...) {
  }
}

void TBassMixCueableSource::DoStart() {
  RequireChannel();
  // Fade links left from an earlier run would lower the volume again after this start, so they go
  // before the volume is set.
  if (const std::shared_ptr<kaudio::Mixer> mixer = mixer_->GetChannel()) {
    if (mixFadeLink_ != 0) mixer->unlink(mixFadeLink_);
    if (mixFadeWithLink_ != 0) mixer->unlink(mixFadeWithLink_);
  }
  mixFadeLink_ = mixFadeWithLink_ = 0;
  CancelFade();
  channel_->setVolume(DBToFactor(GetVolume()));
  if (inMixer_.load(std::memory_order_acquire)) return;  // cue mode put it there already
  std::shared_ptr<kaudio::Mixer> mixer = mixer_->GetChannel();
  if (!mixer) throw EBassAudio("Source not open.");
  // The mark is used up in either case. If the link has fired, the channel is in the mixer already
  // and must not be added again, so only inMixer_ is brought up to date; if not, the normal add
  // follows.
  if (linkedIn_.exchange(false, std::memory_order_acq_rel) && mixer->contains(*channel_)) {
    inMixer_.store(true, std::memory_order_release);  // a link started it at its frame
    return;
  }
  Trace("DoStart: Adding channel for ");
  BassCall([&] { mixer->add(channel_); });
  // Set only after the add has succeeded, so a failed start leaves the source marked as out of the
  // mixer.
  inMixer_.store(true, std::memory_order_release);
}

// Unlike DoStop, this leaves the channel's position alone, so the next DoStart goes on from there.
void TBassMixCueableSource::DoPause() {
  RequireChannel();
  DropMixerLinks();
  RemoveFromMixer("DoPause");
  // Out of the mixer a slide stands still: a fade paused here is not reported when it resumes.
  CancelFade();
}

void TBassMixCueableSource::DoStop() {
  RequireChannel();
  DropMixerLinks();
  RemoveFromMixer("DoStop");
  CancelFade();
  NewLanding(0);
  // The channel is out of the mixer by now, so it is rewound directly and not through the mixer as
  // in SeekChannel.
  BassCall([&] { channel_->setPosition(0); });
}

void TBassMixCueableSource::EndOfFadeCallback() {
  Updating(*this, [&] {
    // The sync has fired and is used up; 0 allows the next fade to be armed.
    fadeSync_ = 0;
    if (!channel_) return;
    // Out of the mixer before the volume goes up again; the other way round, a moment of sound at
    // full volume could follow the fade.
    RemoveFromMixer("EndOfFadeCallback");
    channel_->setVolume(DBToFactor(GetVolume()));
    SignalEndOfFade();
  });
}

// A source in the mixer is asked for through the mixer, others directly. One that a link has
// started counts as outside until its DoStart sets inMixer_.
kaudio::Frames TBassMixCueableSource::ChannelPosition() const {
  if (inMixer_.load(std::memory_order_acquire)) {
    if (std::shared_ptr<kaudio::Mixer> mixer = mixer_->GetChannel()) {
      try {
        return mixer->sourcePosition(*channel_);
      } catch (const kaudio::Error&) {  // taken out meanwhile: its own position holds
      }
    }
  }
  return channel_->position();
}

void TBassMixCueableSource::SeekChannel(kaudio::Frames frames) {
  std::shared_ptr<kaudio::Mixer> mixer = mixer_->GetChannel();
  BassCall([&] {
    // The same choice as in ChannelPosition: the mixer has to make the jump for a channel it is
    // reading. If the mixer is gone, the channel is moved directly.
    if (inMixer_.load(std::memory_order_acquire) && mixer)
      mixer->setSourcePosition(*channel_, frames);
    else
      channel_->setPosition(frames);
  });
}

// The inherited constructors leave the plain decoder in channel_. It is wrapped before the
// inherited initialisation runs, so that this works on the tempo channel, the one that enters the
// mixer.
void TBassFxMixCueableSource::InitializeChannel() {
  if (!channel_) RaiseLastBassError();
  // channel_ is empty from here until the wrapper exists. If creating it fails, the source stays
  // without a channel.
  std::shared_ptr<kaudio::Channel> decoder = std::move(channel_);
  // The tempo channel holds the decoder and is its only reader; it goes with the tempo channel.
  channel_ = BassCall([&] {
    return std::shared_ptr<kaudio::Channel>(
        Engine().createTempo(std::move(decoder), DecoderFlags() | kaudio::FreeSource, 0, 0));
  });
  TBassMixCueableSource::InitializeChannel();
}

// Before InitializeChannel has wrapped the decoder, channel_ is no tempo channel and all four
// pitch and tempo functions throw "Source not open."
float TBassFxMixCueableSource::GetPitch() {
  ReadGuard<TBassFxMixCueableSource> read(*this);
  return TempoChannel(channel_).pitchSemitones();
}

void TBassFxMixCueableSource::SetPitch(float value) {
  Updating(*this, [&] { BassCall([&] { TempoChannel(channel_).setPitchSemitones(value); }); });
}

float TBassFxMixCueableSource::GetTempo() {
  ReadGuard<TBassFxMixCueableSource> read(*this);
  return TempoChannel(channel_).tempoPercent();
}

void TBassFxMixCueableSource::SetTempo(float value) {
  Updating(*this, [&] { BassCall([&] { TempoChannel(channel_).setTempoPercent(value); }); });
}

TBassMixURLSource::TBassMixURLSource(Ref<IInstanceData> instance, Ref<IPlaylistItem> item,
                                     const std::string& url, Ref<IBassMixer> mixer, std::int32_t speakers)
    : TBaseBassURLSource(std::move(instance), std::move(item), url), mixer_(std::move(mixer)) {
  if (!mixer_) throw EInvalidPointer(kInvalidPointerText);
  const std::uint32_t placement = BassSpeakerFlag(speakers);
  locker_ = Make<TBassDeviceLocker>(Instance(), 0, 0);
  // The push stream takes rate and channels from the shared stream, so that has to be connected
  // before this source is built.
  const kaudio::Format format{GetSharedStream()->GetSampleRate(), GetSharedStream()->GetChannels(), false};
  // The shared stream delivers 16-bit data; the mixer resamples the push stream to its own rate.
  channel_ = BassCall([&] {
    return std::shared_ptr<kaudio::Channel>(
        Engine().createPush(format, kaudio::Decode | kaudio::RestrictRate | placement, 0, 0));
  });
}

// Unlike a file source, this one enters the mixer here and not at its start. Without a mixer
// channel it throws.
void TBassMixURLSource::InitializeChannel() {
  TBaseBassURLSource::InitializeChannel();
  std::shared_ptr<kaudio::Mixer> mixer = mixer_->GetChannel();
  if (!mixer) throw EBassAudio("Source not open.");
  BassCall([&] { mixer->add(channel_); });
  // Set after the add, so BeforeDestruction removes only a channel that really got in.
  inMixer_ = true;
  if (Ref<IBassMixerEnd> end = Query<IBassMixerEnd>(mixer_)) end->SetEndTarget(callbackInfo_);
}

void TBassMixURLSource::BeforeDestruction() noexcept {
  try {
    // Taken out while channel_ and mixer_ are still there, before the inherited teardown runs.
    if (inMixer_ && channel_)
      if (std::shared_ptr<kaudio::Mixer> mixer = mixer_->GetChannel()) mixer->remove(*channel_);
    inMixer_ = false;
  } catch (...) {  // freeing the channel takes it out of the mixer as well
  }
  TBaseBassURLSource::BeforeDestruction();
}

bool TBassMixURLSource::CanChangeDevice(const Ref<IAudioDevice>&) {
  return false;
}

}  // namespace kes
