/*
 * Builds the playback sources for one group of channel pairs on a JACK card, each feeding the
 * group's mixer. A build call takes a counted hold on that mixer from the module and hands the
 * holder to the new source. The first hold on a card starts it and the last one returned stops it,
 * so the holders' lifetimes decide how long the card runs. A source's end target travels through
 * its holder to the module, which uses it when the card is lost.
 */
#include "audio/asio/BassASIOAudioDevice.h"

#include <utility>

#include "audio/BassHelpers.h"
#include "core/object/Exceptions.h"

namespace kes {

TBassASIOMixer::TBassASIOMixer(Ref<IBassASIOModule> module, std::int32_t device, std::int32_t pair)
    : module_(std::move(module)), device_(device), pair_(pair) {
  if (!module_) throw EInvalidPointer(kInvalidPointerText);
  // If this call throws, no hold was counted; a null answer comes with a counted hold, so only
  // that case has to give one back.
  mixer_ = module_->AcquireMixer(device_, pair_);
  held_ = true;
  if (!mixer_) {
    // A pair inside a group: the hold taken for it goes back at once.
    held_ = false;
    // The destructor does not run for an object whose constructor throws, so the hold must be
    // returned before the exception leaves.
    module_->ReleaseMixer(device_, pair_);
    throw Exception("Error creating BASSASIO mixer channel, device " + std::to_string(device_) +
                    ", speakers " + std::to_string(pair_));
  }
}

TBassASIOMixer::~TBassASIOMixer() {
  if (!held_) return;
  // This share goes first, so that this holder does not keep the mixer alive when the module drops
  // its own share.
  mixer_.reset();
  try {
    module_->ReleaseMixer(device_, pair_);
  } catch (...) {  // a destructor cannot pass the module's failure on
  }
}

void TBassASIOMixer::SetEndTarget(std::weak_ptr<TBassCallbackInfo> info) {
  // A module without IBassASIOSourceEnds is passed over silently and no target is registered.
  if (Ref<IBassASIOSourceEnds> ends = Query<IBassASIOSourceEnds>(module_))
    ends->AddEndTarget(device_, std::move(info));
}

TBassASIOAudioDevice::TBassASIOAudioDevice(Ref<IInstanceData> instance, std::string displayName,
                                           std::int32_t firstPair, std::int32_t device,
                                           Ref<IBassASIOModule> module)
    : TBaseBassAudioDevice(std::move(instance), device, firstPair, std::move(displayName)),
      module_(std::move(module)) {}

std::string TBassASIOAudioDevice::GetID() {
  return "BASSASIO:" + std::to_string(GetDevice()) + ":" + std::to_string(GetSpeakers());
}

std::string TBassASIOAudioDevice::GetDisplayName() {
  return "ASIO: " + DisplayName();
}

Ref<IAudioSource> TBassASIOAudioDevice::BuildFileSource(const Ref<IPlaylistItem>& item,
                                                        const std::string& fileName) {
  // The options are read at each build, so a change reaches only sources built later. A device
  // number out of range throws here, before a mixer hold is taken.
  const TBassASIODeviceOptions options = module_->GetDeviceOptions(GetDevice());
  const std::uint32_t flags = BassASIODeviceOptionsToFlags(options) | kaudio::Float;
  Ref<IBassMixer> mixer = Make<TBassASIOMixer>(module_, GetDevice(), GetSpeakers());
  if (options.Contains(badoPitching))
    return Make<TBassFxMixCueableSource>(Instance(), item, mixer, 0, flags, fileName);
  return Make<TBassMixCueableSource>(Instance(), item, mixer, 0, flags, fileName);
}

Ref<IAudioSource> TBassASIOAudioDevice::BuildNetworkFileSource(const Ref<IPlaylistItem>& item,
                                                               const std::string& url) {
  const std::uint32_t flags =
      BassASIODeviceOptionsToFlags(module_->GetDeviceOptions(GetDevice())) | kaudio::Float;
  Ref<IBassMixer> mixer = Make<TBassASIOMixer>(module_, GetDevice(), GetSpeakers());
  // The TBassNetworkFile wrapper keeps the address distinct from the plain string that
  // BuildFileSource passes as a file name.
  return Make<TBassMixCueableSource>(Instance(), item, mixer, 0, flags, TBassNetworkFile{url});
}

Ref<IAudioSource> TBassASIOAudioDevice::BuildStreamSource(const Ref<IPlaylistItem>& item,
                                                          const Ref<IKestrovaStream>& stream) {
  // A null stream is refused before the mixer is acquired, because a first hold would start the
  // card for nothing.
  if (!stream) throw EInvalidPointer(kInvalidPointerText);
  const TBassASIODeviceOptions options = module_->GetDeviceOptions(GetDevice());
  const std::uint32_t flags = BassASIODeviceOptionsToFlags(options) | kaudio::Float;
  Ref<IBassMixer> mixer = Make<TBassASIOMixer>(module_, GetDevice(), GetSpeakers());
  if (options.Contains(badoPitching))
    return Make<TBassFxMixCueableSource>(Instance(), item, mixer, 0, flags, stream);
  return Make<TBassMixCueableSource>(Instance(), item, mixer, 0, flags, stream);
}

Ref<IAudioSource> TBassASIOAudioDevice::BuildURLSource(const Ref<IPlaylistItem>& item,
                                                       const std::string& url) {
  Ref<IBassMixer> mixer = Make<TBassASIOMixer>(module_, GetDevice(), GetSpeakers());
  return Make<TBassMixURLSource>(Instance(), item, url, mixer, 0);
}

}  // namespace kes
