#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "audio/BassMixSources.h"

namespace kes {

/// An output device for one speaker pair of one audio library device (adds nothing to the
/// device number and speakers). Any thread.
struct IBassAudioDevice : virtual IBaseBassAudioDevice {
  KES_IID("{D81C5522-43A3-4C30-82FE-C1059ACD4D87}");
};
KES_REGISTER_INTERFACE(IBassAudioDevice);

/// One holder of the manager's mixer for a device and speaker pair: acquired at construction
/// ("Error creating BASS mixer channel, device %d, speakers %d" when the manager has none),
/// released when freed. Any thread; holds the manager.
class TBassMixer final : public TInterfacedObject, public virtual IBassMixer {
 public:
  TBassMixer(Ref<IBassManager> manager, std::int32_t device, std::int32_t speakers);
  ~TBassMixer() override;

  std::shared_ptr<kaudio::Mixer> GetChannel() override { return mixer_; }

 private:
  Ref<IBassManager> manager_;
  std::shared_ptr<kaudio::Mixer> mixer_;
  std::int32_t device_;
  std::int32_t speakers_;
};

/// A source played directly on an output device (its own read-ahead, volume and fades applied
/// by the device at exact frames). Any thread except kaudio's; holds its device locker and the
/// stream it reads from.
class TBassCueableSource : public TBaseBassCueableSource {
  KES_CLASS(TBassCueableSource, TBaseBassCueableSource)
 public:
  /// A local file, on `device` with a read-ahead of `bufferMs`.
  TBassCueableSource(Ref<IInstanceData> instance, Ref<IPlaylistItem> item, std::int32_t device,
                     std::int32_t speakers, std::uint32_t streamFlags, std::int32_t bufferMs,
                     const std::string& fileName);
  /// A stream of the system, held while the source lives.
  TBassCueableSource(Ref<IInstanceData> instance, Ref<IPlaylistItem> item, std::int32_t device,
                     std::int32_t speakers, std::uint32_t streamFlags, std::int32_t bufferMs,
                     Ref<IKestrovaStream> stream);
  /// A network file, downloaded whole on the calling thread.
  TBassCueableSource(Ref<IInstanceData> instance, Ref<IPlaylistItem> item, std::int32_t device,
                     std::int32_t speakers, std::uint32_t streamFlags, std::int32_t bufferMs,
                     const TBassNetworkFile& file);

  bool CanChangeDevice(const Ref<IAudioDevice>& device) override;

 protected:
  /// Opens the channel, lets WrapChannel wrap it, then the cueable initialisation.
  void InitializeChannel() override;
  /// Replaces the opened channel by one built over it; the plain source keeps it.
  virtual void WrapChannel() {}
  /// The speaker flag and the stream flags.
  virtual std::uint32_t GetStreamFlags() const;
  /// Opens the file, the network file or the stream with GetStreamFlags on the device.
  void OpenStream();

  std::int32_t device_;
  std::int32_t speakers_;
  std::uint32_t streamFlags_;
  std::int32_t bufferMs_;

 private:
  std::string fileName_;
  std::string url_;
};
KES_DEFINE_CLASS(TBassCueableSource)

/// A direct source with a tempo and pitch stage over its decoder; positions, length and cue
/// points stay in the file's time. Threading as its base.
class TBassFXCueableSource : public TBassCueableSource, public virtual IPitchableAudioSource {
  KES_CLASS(TBassFXCueableSource, TBassCueableSource)
 public:
  using TBassCueableSource::TBassCueableSource;

  /// Semitones.
  float GetPitch();
  void SetPitch(float value) override;
  /// Change in percent.
  float GetTempo();
  void SetTempo(float value) override;

 protected:
  /// Wraps the decoder in a played tempo channel.
  void WrapChannel() override;
  /// The stream flags and Decode (the decoder feeds the tempo channel, which is placed).
  std::uint32_t GetStreamFlags() const override;
};
KES_DEFINE_CLASS(TBassFXCueableSource)

/// A URL source played directly on an output device: a push stream on the device, placed on the
/// device's speaker pair, fed by the shared stream. Any thread except kaudio's; holds its device
/// locker and the shared stream.
class TBassURLSource : public TBaseBassURLSource {
  KES_CLASS(TBassURLSource, TBaseBassURLSource)
 public:
  /// The float option of `streamFlags` is dropped: the shared stream delivers 16-bit data.
  TBassURLSource(Ref<IInstanceData> instance, Ref<IPlaylistItem> item, const std::string& url,
                 std::int32_t device, std::int32_t speakers, std::uint32_t streamFlags,
                 std::int32_t bufferMs);

  bool CanChangeDevice(const Ref<IAudioDevice>& device) override;

 private:
  std::int32_t device_;
};
KES_DEFINE_CLASS(TBassURLSource)

/// The output device of one speaker pair of one audio library device: builds each item's source
/// directly on the device or through the manager's software mixer, as the device's options say.
/// Any thread; holds the manager and its settings only.
class TBassAudioDevice : public TBaseBassAudioDevice,
                         public virtual IBassAudioDevice,
                         public virtual IAudioDevice {
  KES_CLASS(TBassAudioDevice, TBaseBassAudioDevice)
 public:
  TBassAudioDevice(Ref<IInstanceData> instance, std::int32_t device, std::int32_t speakers,
                   std::string displayName, Ref<IBassManager> manager);

  /// "BASS:<device>:<speakers>".
  std::string GetID() override;
  std::string GetDisplayName() override;
  Ref<IAudioSource> BuildFileSource(const Ref<IPlaylistItem>& item, const std::string& fileName) override;
  Ref<IAudioSource> BuildNetworkFileSource(const Ref<IPlaylistItem>& item, const std::string& url) override;
  Ref<IAudioSource> BuildStreamSource(const Ref<IPlaylistItem>& item,
                                      const Ref<IKestrovaStream>& stream) override;
  Ref<IAudioSource> BuildURLSource(const Ref<IPlaylistItem>& item, const std::string& url) override;

 private:
  enum class Kind { File, NetworkFile, Stream, URL };
  /// The source of `kind` for `name` (file name or URL) or `stream`, on the path the options
  /// choose.
  Ref<IAudioSource> Build(Kind kind, const Ref<IPlaylistItem>& item, const std::string& name,
                          const Ref<IKestrovaStream>& stream);

  Ref<IBassManager> manager_;
};
KES_DEFINE_CLASS(TBassAudioDevice)

}  // namespace kes
