#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "audio/BassMixSources.h"
#include "audio/asio/BassASIOModule.h"

namespace kes {

/// One holder of the mixer of a multichannel device's group: acquired from the module at
/// construction ("Error creating BASSASIO mixer channel, device %d, speakers %d" when the pair
/// starts no group), released when freed; it passes its source's end to the module, which
/// ends the source when the card is lost. Any thread; holds the module.
class TBassASIOMixer final : public TInterfacedObject,
                             public virtual IBassMixer,
                             public virtual IBassMixerEnd {
 public:
  TBassASIOMixer(Ref<IBassASIOModule> module, std::int32_t device, std::int32_t pair);
  ~TBassASIOMixer() override;

  std::shared_ptr<kaudio::Mixer> GetChannel() override { return mixer_; }
  void SetEndTarget(std::weak_ptr<TBassCallbackInfo> info) override;

 private:
  Ref<IBassASIOModule> module_;
  std::int32_t device_;
  std::int32_t pair_;
  std::shared_ptr<kaudio::Mixer> mixer_;
  bool held_ = false;
};

/// An output device for one group of channel pairs of a multichannel (JACK) card: every source
/// it builds is a mixer source in the group's mixer, at the group's first pair. Id
/// "BASSASIO:<device>:<first pair>", name "ASIO: <the group's port names>". Any thread; holds
/// the module.
class TBassASIOAudioDevice final : public TBaseBassAudioDevice, public virtual IAudioDevice {
  KES_CLASS(TBassASIOAudioDevice, TBaseBassAudioDevice)
 public:
  TBassASIOAudioDevice(Ref<IInstanceData> instance, std::string displayName, std::int32_t firstPair,
                       std::int32_t device, Ref<IBassASIOModule> module);

  std::string GetID() override;
  std::string GetDisplayName() override;
  Ref<IAudioSource> BuildFileSource(const Ref<IPlaylistItem>& item, const std::string& fileName) override;
  Ref<IAudioSource> BuildNetworkFileSource(const Ref<IPlaylistItem>& item, const std::string& url) override;
  Ref<IAudioSource> BuildStreamSource(const Ref<IPlaylistItem>& item,
                                      const Ref<IKestrovaStream>& stream) override;
  Ref<IAudioSource> BuildURLSource(const Ref<IPlaylistItem>& item, const std::string& url) override;

 private:
  Ref<IBassASIOModule> module_;
};
KES_DEFINE_CLASS(TBassASIOAudioDevice)

}  // namespace kes
