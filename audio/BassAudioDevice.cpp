/*
 * Builds the playable source for an item on one speaker pair of a device, either straight on the
 * device or through a software mixer, as the manager's options say at that moment. A direct file
 * or stream source takes its device locker in the constructor but opens its channel only in
 * InitializeChannel, where OpenStream fills channel_, WrapChannel may put a tempo channel over it
 * and the base class finishes. A direct URL source creates its push channel in the constructor.
 * Mixed sources get a TBassMixer, which pairs one AcquireMixer with one ReleaseMixer.
 */
#include "audio/BassAudioDevice.h"

#include <utility>

#include "core/interfaces/ILogger.h"
#include "core/object/Mutex.h"

namespace kes {

namespace {

/// The device must be live once its locker holds it; EBassAudio as the selection of a device
/// that is not initialised.
void RequireLiveDevice(kaudio::Engine& engine, std::int32_t device) {
  if (!engine.device(device))
    throw EBassAudio("BASS_SetDevice: error " + std::to_string(static_cast<int>(kaudio::Err::Init)) +
                     " (device " + std::to_string(device) + ")");
}

}  // namespace

TBassMixer::TBassMixer(Ref<IBassManager> manager, std::int32_t device, std::int32_t speakers)
    : manager_(std::move(manager)), device_(device), speakers_(speakers) {
  if (!manager_) throw EInvalidPointer(kInvalidPointerText);
  // If the manager has no mixer the constructor throws, so the destructor does not run and no
  // release is sent for a hold that was never given.
  mixer_ = manager_->AcquireMixer(device_, speakers_);
  if (!mixer_)
    throw Exception("Error creating BASS mixer channel, device " + std::to_string(device_) + ", speakers " +
                    std::to_string(speakers_));
}

TBassMixer::~TBassMixer() {
  if (!mixer_) return;
  // This object's share goes first, so that it does not keep the mixer alive when the manager
  // drops its own on the last release.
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
  // The flag is not kept here, since GetStreamFlags works it out again when the channel opens; an
  // exception from this call leaves before the device is taken.
  BassSpeakerFlag(speakers_);
  // The locker must come before the check, because the engine is asked for a device that the hold
  // has just brought up. If the check throws, the locker goes with the half-built object.
  locker_ = Make<TBassDeviceLocker>(Instance(), device_, 0);
  RequireLiveDevice(Engine(), device_);
}

TBassCueableSource::TBassCueableSource(Ref<IInstanceData> instance, Ref<IPlaylistItem> item,
                                       std::int32_t device, std::int32_t speakers, std::uint32_t streamFlags,
                                       std::int32_t bufferMs, Ref<IKestrovaStream> stream)
    : TBassCueableSource(std::move(instance), std::move(item), device, speakers, streamFlags, bufferMs,
                         std::string()) {
  // The delegated constructor has already finished here, so this throw runs the destructor and the
  // device locker is given up in the normal way.
  if (!stream) throw EInvalidPointer(kInvalidPointerText);
  stream_ = std::move(stream);
}

TBassCueableSource::TBassCueableSource(Ref<IInstanceData> instance, Ref<IPlaylistItem> item,
                                       std::int32_t device, std::int32_t speakers, std::uint32_t streamFlags,
                                       std::int32_t bufferMs, const TBassNetworkFile& file)
    : TBassCueableSource(std::move(instance), std::move(item), device, speakers, streamFlags, bufferMs,
                         std::string()) {
  // The wrapper type only selects this overload, since a plain string would mean a file name. A
  // filled url_ is what later makes OpenStream take the network path.
  url_ = file.url;
}

bool TBassCueableSource::CanChangeDevice(const Ref<IAudioDevice>&) {
  return false;
}

std::uint32_t TBassCueableSource::GetStreamFlags() const {
  return BassSpeakerFlag(speakers_) | streamFlags_;
}

// Picks the origin by what the constructor filled in: first the URL, then the stream, and the file
// name last, because URL and stream sources carry an empty file name.
void TBassCueableSource::OpenStream() {
  const std::uint32_t flags = GetStreamFlags();
  if (!url_.empty()) {
    channel_ = OpenBassNetworkFile(Engine(), url_, flags, device_, bufferMs_);
    return;
  }
  channel_ = BassCall([&]() -> std::shared_ptr<kaudio::Channel> {
    if (stream_) return Engine().openUser(KestrovaStreamFileIo(stream_), flags, device_, bufferMs_);
    return Engine().openFile(fileName_, flags, device_, bufferMs_);
  });
}

// The base initialisation comes last because it must work on the channel that is finally played;
// run earlier, it would set up a decoder that WrapChannel then replaces.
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
  // Moving the decoder out leaves channel_ empty until the tempo channel exists, so a failure
  // below does not leave the bare decoder in place as if it were playable.
  std::shared_ptr<kaudio::Channel> decoder = std::move(channel_);
  const std::uint32_t flags = BassSpeakerFlag(speakers_) | streamFlags_ | kaudio::FreeSource;
  // A played tempo channel on the device; it holds the decoder and is its only reader.
  channel_ = BassCall([&] {
    return std::shared_ptr<kaudio::Channel>(
        Engine().createTempo(std::move(decoder), flags, device_, bufferMs_));
  });
}

// Pitch and tempo are kept in the channel itself, not in a field. channel_ is a tempo channel only
// after WrapChannel has run, so these four methods need an initialised source.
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

TBassURLSource::TBassURLSource(Ref<IInstanceData> instance, Ref<IPlaylistItem> item, const std::string& url,
                               std::int32_t device, std::int32_t speakers, std::uint32_t streamFlags,
                               std::int32_t bufferMs)
    : TBaseBassURLSource(std::move(instance), std::move(item), url), device_(device) {
  const std::uint32_t flags = (BassSpeakerFlag(speakers) | streamFlags) & ~std::uint32_t(kaudio::Float);
  locker_ = Make<TBassDeviceLocker>(Instance(), device_, 0);
  RequireLiveDevice(Engine(), device_);
  // The push channel takes its rate and channel count from the shared stream, which the base
  // constructor must therefore have set up before this body runs.
  const kaudio::Format format{GetSharedStream()->GetSampleRate(), GetSharedStream()->GetChannels(), false};
  channel_ = BassCall([&] {
    return std::shared_ptr<kaudio::Channel>(Engine().createPush(format, flags, device_, bufferMs));
  });
}

bool TBassURLSource::CanChangeDevice(const Ref<IAudioDevice>&) {
  return false;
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

Ref<IAudioSource> TBassAudioDevice::Build(Kind kind, const Ref<IPlaylistItem>& item, const std::string& name,
                                          const Ref<IKestrovaStream>& stream) {
  // The constructor accepts a null manager, so a device can be listed without one; the lack shows
  // only when a source is wanted.
  if (!manager_) throw Exception("BassManager module not found");
  const std::int32_t device = GetDevice();
  const std::int32_t speakers = GetSpeakers();
  // Options are read for each source, so a change applies to the next one built and leaves
  // existing sources on their path.
  const TBassDeviceOptions options = manager_->GetDeviceOptions(device);
  const std::uint32_t flags = BassDeviceOptionsToFlags(options);
  // Tempo and pitch for files and streams; network files and URL streams never get them.
  const bool pitching = options.Contains(bdoPitching);
  const Ref<IInstanceData>& instance = Instance();
  if (options.Contains(bdoSoftwareMixing)) {
    // One mixer for the whole device routed by pair, or one mixer per pair.
    const bool multichannel = options.Contains(bdoMultichannelSoftwareMixing);
    // For pair 2 the multichannel mode takes mixer 0 and index 2, the other mode mixer 2 and index
    // 0. If the source's constructor throws, this reference ends with the call and the mixer hold
    // is released.
    Ref<IBassMixer> mixer = Make<TBassMixer>(manager_, device, multichannel ? 0 : speakers);
    const std::int32_t index = multichannel ? speakers : 0;
    // Each kind returns from this switch, so the direct path below is reached only without
    // software mixing.
    switch (kind) {
      case Kind::File:
        if (pitching) return Make<TBassFxMixCueableSource>(instance, item, mixer, index, flags, name);
        return Make<TBassMixCueableSource>(instance, item, mixer, index, flags, name);
      case Kind::NetworkFile:
        return Make<TBassMixCueableSource>(instance, item, mixer, index, flags, TBassNetworkFile{name});
      case Kind::Stream:
        if (pitching) return Make<TBassFxMixCueableSource>(instance, item, mixer, index, flags, stream);
        return Make<TBassMixCueableSource>(instance, item, mixer, index, flags, stream);
      case Kind::URL:
        return Make<TBassMixURLSource>(instance, item, name, mixer, index);
    }
  }
  // Only direct sources are given a read-ahead here; on the mixed path the manager applies the
  // same setting when it creates the mixer.
  const std::int32_t bufferMs = manager_->GetDeviceBufferSize(device);
  switch (kind) {
    case Kind::File:
      if (pitching)
        return Make<TBassFXCueableSource>(instance, item, device, speakers, flags, bufferMs, name);
      return Make<TBassCueableSource>(instance, item, device, speakers, flags, bufferMs, name);
    case Kind::NetworkFile:
      return Make<TBassCueableSource>(instance, item, device, speakers, flags, bufferMs,
                                      TBassNetworkFile{name});
    case Kind::Stream:
      if (pitching)
        return Make<TBassFXCueableSource>(instance, item, device, speakers, flags, bufferMs, stream);
      return Make<TBassCueableSource>(instance, item, device, speakers, flags, bufferMs, stream);
    case Kind::URL:
      break;
  }
  return Make<TBassURLSource>(instance, item, name, device, speakers, flags, bufferMs);
}

Ref<IAudioSource> TBassAudioDevice::BuildFileSource(const Ref<IPlaylistItem>& item,
                                                    const std::string& fileName) {
  return Build(Kind::File, item, fileName, nullptr);
}

Ref<IAudioSource> TBassAudioDevice::BuildStreamSource(const Ref<IPlaylistItem>& item,
                                                      const Ref<IKestrovaStream>& stream) {
  // Refused before Build, so that no mixer or device is taken for a source that cannot exist.
  if (!stream) throw EInvalidPointer(kInvalidPointerText);
  return Build(Kind::Stream, item, std::string(), stream);
}

Ref<IAudioSource> TBassAudioDevice::BuildNetworkFileSource(const Ref<IPlaylistItem>& item,
                                                           const std::string& url) {
  // Network files and URL streams both travel in the name argument; the kind alone decides between
  // a channel opened on the URL and one fed by a shared stream.
  return Build(Kind::NetworkFile, item, url, nullptr);
}

Ref<IAudioSource> TBassAudioDevice::BuildURLSource(const Ref<IPlaylistItem>& item, const std::string& url) {
  return Build(Kind::URL, item, url, nullptr);
}

}  // namespace kes
