#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "audio/BaseAudioDevice.h"
#include "audio/BaseBassSource.h"

namespace kes {

/// The kaudio speaker flag of a speaker-pair index: 0 the device's default placement, 1 to 5
/// the pairs; ERangeError "Range check error." above 5 or below 0.
std::uint32_t BassSpeakerFlag(std::int32_t speakers);

/// The device number and speaker pair of an output device over the audio library. Any thread:
/// reads under the read lock, writes inside the device's update.
struct IBaseBassAudioDevice : virtual IInterface {
  KES_IID("{D1D1B42D-06CD-4098-AF72-027412A8DA92}");
  virtual std::int32_t GetDevice() = 0;
  virtual void SetDevice(std::int32_t value) = 0;
  /// The speaker-pair index 0 to 5.
  virtual std::int32_t GetSpeakers() = 0;
  virtual void SetSpeakers(std::int32_t value) = 0;
};
KES_REGISTER_INTERFACE(IBaseBassAudioDevice);

/// A source's hold on the manager's mixer of one device and speaker pair: the mixer lives while
/// some holder does. Any thread.
struct IBassMixer : virtual IInterface {
  KES_IID("{E72E375A-C483-4E93-9A1C-CB55F97C0C47}");
  virtual std::shared_ptr<kaudio::Mixer> GetChannel() = 0;
};
KES_REGISTER_INTERFACE(IBassMixer);

/// A mixer hold whose output can go away under its sources (a card's server lost): the source
/// gives it the way to post its own end ("BASS_EOF" of the current play generation), which the
/// hold's owner uses then. Any thread.
struct IBassMixerEnd : virtual IInterface {
  KES_IID("{1E5ADED4-3702-414F-AB5A-672467B93C30}");
  virtual void SetEndTarget(std::weak_ptr<TBassCallbackInfo> info) = 0;
};
KES_REGISTER_INTERFACE(IBassMixerEnd);

/// Base of the output devices over the audio library: display name, device number and speaker
/// pair (a change sets every change flag). Any thread; holds nothing but its settings.
class TBaseBassAudioDevice : public TBaseAudioDevice, public virtual IBaseBassAudioDevice {
  KES_CLASS(TBaseBassAudioDevice, TBaseAudioDevice)
 public:
  TBaseBassAudioDevice(Ref<IInstanceData> instance, std::int32_t device, std::int32_t speakers,
                       std::string displayName);

  std::int32_t GetDevice() override;
  void SetDevice(std::int32_t value) override;
  std::int32_t GetSpeakers() override;
  void SetSpeakers(std::int32_t value) override;
  /// The name shown to the user.
  std::string DisplayName();

 private:
  std::int32_t device_;
  std::int32_t speakers_;
  std::string displayName_;
};
KES_DEFINE_CLASS(TBaseBassAudioDevice)

/// A source of the software-mixer path: a decoding channel on the no-sound device that starting
/// adds to the mixer and pausing and stopping take out; markers are reported when the mixer
/// takes the data. Linked starts and fades are the mixer's links, exact to its frame. Any
/// thread except kaudio's; holds its mixer, its locker and its stream.
class TBassMixCueableSource : public TBaseBassCueableSource {
  KES_CLASS(TBassMixCueableSource, TBaseBassCueableSource)
 public:
  /// A local file.
  TBassMixCueableSource(Ref<IInstanceData> instance, Ref<IPlaylistItem> item, Ref<IBassMixer> mixer,
                        std::int32_t speakers, std::uint32_t streamFlags, const std::string& fileName);
  /// A stream of the system, held while the source lives.
  TBassMixCueableSource(Ref<IInstanceData> instance, Ref<IPlaylistItem> item, Ref<IBassMixer> mixer,
                        std::int32_t speakers, std::uint32_t streamFlags, Ref<IKestrovaStream> stream);
  /// A network file, downloaded whole on the calling thread.
  TBassMixCueableSource(Ref<IInstanceData> instance, Ref<IPlaylistItem> item, Ref<IBassMixer> mixer,
                        std::int32_t speakers, std::uint32_t streamFlags, const TBassNetworkFile& file);

  /// Takes the channel out of the mixer before the channel goes.
  void BeforeDestruction() noexcept override;

  /// Whether the channel is in the mixer (also when a link put it there).
  bool GetIsPlaying() override;
  bool CanChangeDevice(const Ref<IAudioDevice>& device) override;

  /// Links a source of the same mixer (not the tempo kind).
  bool LinkStart(TTimeValue position, const Ref<IAudioSource>& next) override;
  bool Unlink() override;
  void TakeBackLinkedStart() override;
  /// The fade's end takes the channel out of the mixer at its last frame.
  bool LinkFadeOut(TTimeValue position, TTimeValue duration) override;
  bool UnlinkFadeOut() override;
  /// Links to a source of the same mixer (not the tempo kind); the fade's end takes the channel
  /// out of the mixer at its last frame.
  bool LinkFadeOutWith(const Ref<IAudioSource>& trigger, TTimeValue position, TTimeValue duration) override;

 protected:
  std::uint32_t GetSyncType() const override;
  /// The base's channel set-up, then the mixer hold learns how to end this source.
  void InitializeChannel() override;
  void DoStart() override;
  void DoPause() override;
  void DoStop() override;
  void EndOfFadeCallback() override;
  /// A linked fade that has begun goes on; otherwise the base's fade.
  void DoFadeOut(TTimeValue duration) override;
  kaudio::Frames ChannelPosition() const override;
  void SeekChannel(kaudio::Frames frames) override;
  /// Drops the armed links of this source (its start of another, its own fade and a fade
  /// linked to another source).
  void DropMixerLinks();
  /// A fade a link has begun already goes on: true when one had (that link is used up). A link
  /// that has not fired stays armed, except the own fade's, which a fade begun now replaces.
  bool TakeBegunFadeLink();
  /// The mixer's frames of `value` of this source's audio (the mixer's rate).
  kaudio::Frames MixerFrames(TTimeValue value) const;
  /// A tempo channel's position does not move one frame per frame: no links on it.
  virtual bool Linkable() const { return true; }

  /// Speaker flag, Decode and the stream flags.
  std::uint32_t DecoderFlags() const;
  /// Takes the channel out of the mixer; `trace` names the step for the debug line written when
  /// it really was in the mixer (none for nullptr).
  void RemoveFromMixer(const char* trace = nullptr);
  /// Writes `text` followed by the item's summary to the system log at debug level.
  void Trace(const std::string& text) noexcept;

  Ref<IBassMixer> mixer_;
  std::int32_t speakers_;
  std::uint32_t streamFlags_;
  kaudio::SyncId mixStartLink_ = 0;
  kaudio::SyncId mixFadeLink_ = 0;
  /// A fade of this source linked to another source's point (LinkFadeOutWith).
  kaudio::SyncId mixFadeWithLink_ = 0;

 private:
  std::atomic<bool> inMixer_{false};
  /// Another source's link may have put the channel into the mixer.
  std::atomic<bool> linkedIn_{false};
};
KES_DEFINE_CLASS(TBassMixCueableSource)

/// A mixer-path source with a tempo and pitch stage between the decoder and the mixer;
/// positions, length and cue points stay in the file's time. Threading as its base.
class TBassFxMixCueableSource : public TBassMixCueableSource, public virtual IPitchableAudioSource {
  KES_CLASS(TBassFxMixCueableSource, TBassMixCueableSource)
 public:
  using TBassMixCueableSource::TBassMixCueableSource;

  /// Semitones.
  float GetPitch();
  void SetPitch(float value) override;
  /// Change in percent.
  float GetTempo();
  void SetTempo(float value) override;

 protected:
  /// Wraps the decoder in a decoding tempo channel, then the cueable initialisation on it.
  void InitializeChannel() override;
  bool Linkable() const override { return false; }
};
KES_DEFINE_CLASS(TBassFxMixCueableSource)

/// A URL source of the software-mixer path: a decoding push stream on the no-sound device, in
/// the mixer for its whole life (muted while not playing). Any thread except kaudio's; holds
/// its mixer, its locker and the shared stream.
class TBassMixURLSource : public TBaseBassURLSource {
  KES_CLASS(TBassMixURLSource, TBaseBassURLSource)
 public:
  /// `speakers` places the stream in a multichannel mixer (0: the default placement).
  TBassMixURLSource(Ref<IInstanceData> instance, Ref<IPlaylistItem> item, const std::string& url,
                    Ref<IBassMixer> mixer, std::int32_t speakers);

  /// Takes the channel out of the mixer before the channel goes.
  void BeforeDestruction() noexcept override;
  bool CanChangeDevice(const Ref<IAudioDevice>& device) override;

 protected:
  /// The URL source's initialisation, then the channel joins the mixer.
  void InitializeChannel() override;

 private:
  Ref<IBassMixer> mixer_;
  bool inMixer_ = false;
};
KES_DEFINE_CLASS(TBassMixURLSource)

/// The tempo channel of a tempo source; EBassAudio "Source not open." without one.
kaudio::TempoStream& TempoChannel(const std::shared_ptr<kaudio::Channel>& channel);

}  // namespace kes
