#pragma once

#include <vector>

#include "core/interfaces/IAudio.h"
#include "core/object/InstanceObject.h"

namespace kes {

/// The audio layer's maker of the sources that items need without a file: silence, container
/// and slave sources. Registered under IAudioSourceFactory by the audio module. Any thread; the
/// sources it makes belong to the caller.
class TAudioSourceFactory : public TInstanceObject, public virtual IAudioSourceFactory {
  KES_CLASS(TAudioSourceFactory, TInstanceObject)
 public:
  using TInstanceObject::TInstanceObject;

  Ref<ICueableAudioSource> Silence(TTimeValue duration, const Ref<IPlaylistItem>& item) override;
  /// A TContainerAudioSource; raises "Container is empty" and "Error creating container source:
  /// %s (item %d)".
  Ref<IAudioSource> Container(TTimeValue innerFade, const Ref<IPlaylist>& playlist,
                              const Ref<IAudioDevice>& device, const Ref<IAudioDeviceList>& regionDevices,
                              const Ref<IPlaylistItem>& item) override;
  Ref<IAudioSource> Slave(const std::vector<Ref<IAudioSource>>& sources, TTimeValue duration,
                          const Ref<IPlaylistItem>& item) override;
  Ref<IAudioSource> SlaveSingle(const Ref<IAudioSource>& source, TTimeValue duration,
                                const Ref<IPlaylistItem>& item) override;
};
KES_DEFINE_CLASS(TAudioSourceFactory)

}  // namespace kes
