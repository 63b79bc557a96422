#include "audio/BassAudioDevice.h"

#include <utility>

#include "core/interfaces/ILogger.h"
#include "core/object/Mutex.h"

namespace kes {

TBassMixer::TBassMixer(Ref<IBassManager> manager, std::int32_t device, std::int32_t speakers)
    : manager_(std::move(manager)), device_(device), speakers_(speakers) {
  if (!manager_) throw EInvalidPointer(kInvalidPointerText);
  mixer_ = manager_->AcquireMixer(device_, speakers_);
  if (!mixer_)
    throw Exception("Error creating BASS mixer channel, device " + std::to_string(device_) + ", speakers " +
                    std::to_string(speakers_));
}

TBassMixer::~TBassMixer() {
  if (!mixer_) return;
  mixer_.reset();
  try {
    manager_->ReleaseMixer(device_, speakers_);
  } catch (...) {  // the manager logs its own failures; a destructor cannot pass them on
  }
}

TBassCueableSource::TBassCueableSource(Ref<IInstanceData> instance, Ref<IPlaylistItem> item,
                                       std::int32_t device, std::int32_t speakers, std::uint32_t streamFlags,
                                       std::int32_t bufferMs, const std::string& fileName)
    : TBaseBassCueableSource(std::move(instance), std::move(item)),
      device_(device),
      speakers_(speakers),
      streamFlags_(streamFlags),
      bufferMs_(bufferMs),
      fileName_(fileName) {
  BassSpeakerFlag(speakers_);
  locker_ = Make<TBassDeviceLocker>(Instance(), device_, 0);
  if (!Engine().device(device_))
    throw EBassAudio("BASS_SetDevice: error " + std::to_string(static_cast<int>(kaudio::Err::Init)) +
                     " (device " + std::to_string(device_) + ")");
}

TBassCueableSource::TBassCueableSource(Ref<IInstanceData> instance, Ref<IPlaylistItem> item,
                                       std::int32_t device, std::int32_t speakers, std::uint32_t streamFlags,
                                       std::int32_t bufferMs, Ref<IKestrovaStream> stream)
    : TBassCueableSource(std::move(instance), std::move(item), device, speakers, streamFlags, bufferMs,
                         std::string()) {
  if (!stream) throw EInvalidPointer(kInvalidPointerText);
  stream_ = std::move(stream);
}

bool TBassCueableSource::CanChangeDevice(const Ref<IAudioDevice>&) {
  return false;
}

std::uint32_t TBassCueableSource::GetStreamFlags() const {
  return BassSpeakerFlag(speakers_) | streamFlags_;
}

void TBassCueableSource::OpenStream() {
  const std::uint32_t flags = GetStreamFlags();
  channel_ = BassCall([&]() -> std::shared_ptr<kaudio::Channel> {
    if (stream_) return Engine().openUser(KestrovaStreamFileIo(stream_), flags, device_, bufferMs_);
    return Engine().openFile(fileName_, flags, device_, bufferMs_);
  });
}

void TBassCueableSource::InitializeChannel() {
  OpenStream();
  WrapChannel();
  TBaseBassCueableSource::InitializeChannel();
}

std::uint32_t TBassFXCueableSource::GetStreamFlags() const {
  return streamFlags_ | kaudio::Decode;
}

void TBassFXCueableSource::WrapChannel() {
  if (!channel_) RaiseLastBassError();
  std::shared_ptr<kaudio::Channel> decoder = std::move(channel_);
  const std::uint32_t flags = BassSpeakerFlag(speakers_) | streamFlags_ | kaudio::FreeSource;
  // A played tempo channel on the device; it holds the decoder and is its only reader.
  channel_ = BassCall([&] {
    return std::shared_ptr<kaudio::Channel>(
        Engine().createTempo(std::move(decoder), flags, device_, bufferMs_));
  });
}

float TBassFXCueableSource::GetPitch() {
  ReadGuard<TBassFXCueableSource> read(*this);
  return TempoChannel(channel_).pitchSemitones();
}

void TBassFXCueableSource::SetPitch(float value) {
  Updating(*this, [&] { BassCall([&] { TempoChannel(channel_).setPitchSemitones(value); }); });
}

float TBassFXCueableSource::GetTempo() {
  ReadGuard<TBassFXCueableSource> read(*this);
  return TempoChannel(channel_).tempoPercent();
}

void TBassFXCueableSource::SetTempo(float value) {
  Updating(*this, [&] { BassCall([&] { TempoChannel(channel_).setTempoPercent(value); }); });
}

TBassAudioDevice::TBassAudioDevice(Ref<IInstanceData> instance, std::int32_t device, std::int32_t speakers,
                                   std::string displayName, Ref<IBassManager> manager)
    : TBaseBassAudioDevice(std::move(instance), device, speakers, std::move(displayName)),
      manager_(std::move(manager)) {}

std::string TBassAudioDevice::GetID() {
  return "BASS:" + std::to_string(GetDevice()) + ":" + std::to_string(GetSpeakers());
}

std::string TBassAudioDevice::GetDisplayName() {
  return DisplayName();
}

Ref<IAudioSource> TBassAudioDevice::Build(const Ref<IPlaylistItem>& item, const std::string& fileName,
                                          const Ref<IKestrovaStream>& stream) {
  if (!manager_) throw Exception("BassManager module not found");
  const std::int32_t device = GetDevice();
  const std::int32_t speakers = GetSpeakers();
  const TBassDeviceOptions options = manager_->GetDeviceOptions(device);
  const std::uint32_t flags = BassDeviceOptionsToFlags(options);
  const bool pitching = options.Contains(bdoPitching);
  const Ref<IInstanceData>& instance = Instance();
  if (options.Contains(bdoSoftwareMixing)) {
    // One mixer for the whole device routed by pair, or one mixer per pair.
    const bool multichannel = options.Contains(bdoMultichannelSoftwareMixing);
    Ref<IBassMixer> mixer = Make<TBassMixer>(manager_, device, multichannel ? 0 : speakers);
    const std::int32_t index = multichannel ? speakers : 0;
    if (stream) {
      if (pitching) return Make<TBassFxMixCueableSource>(instance, item, mixer, index, flags, stream);
      return Make<TBassMixCueableSource>(instance, item, mixer, index, flags, stream);
    }
    if (pitching) return Make<TBassFxMixCueableSource>(instance, item, mixer, index, flags, fileName);
    return Make<TBassMixCueableSource>(instance, item, mixer, index, flags, fileName);
  }
  const std::int32_t bufferMs = manager_->GetDeviceBufferSize(device);
  if (stream) {
    if (pitching)
      return Make<TBassFXCueableSource>(instance, item, device, speakers, flags, bufferMs, stream);
    return Make<TBassCueableSource>(instance, item, device, speakers, flags, bufferMs, stream);
  }
  if (pitching)
    return Make<TBassFXCueableSource>(instance, item, device, speakers, flags, bufferMs, fileName);
  return Make<TBassCueableSource>(instance, item, device, speakers, flags, bufferMs, fileName);
}

Ref<IAudioSource> TBassAudioDevice::BuildFileSource(const Ref<IPlaylistItem>& item,
                                                    const std::string& fileName) {
  return Build(item, fileName, nullptr);
}

Ref<IAudioSource> TBassAudioDevice::BuildStreamSource(const Ref<IPlaylistItem>& item,
                                                      const Ref<IKestrovaStream>& stream) {
  if (!stream) throw EInvalidPointer(kInvalidPointerText);
  return Build(item, std::string(), stream);
}

Ref<IAudioSource> TBassAudioDevice::BuildNetworkFileSource(const Ref<IPlaylistItem>&, const std::string&) {
  // TODO(#19): network files through the audio library's URL streams.
  throw Exception("Network streams are not available yet");
}

Ref<IAudioSource> TBassAudioDevice::BuildURLSource(const Ref<IPlaylistItem>&, const std::string&) {
  // TODO(#19): stream items through the shared HTTP stream.
  throw Exception("Network streams are not available yet");
}

}  // namespace kes
