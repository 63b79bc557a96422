/*
 * Creates silence, container and slave sources with the factory's own instance and returns them as
 * interfaces, so that callers need not know the concrete classes. The factory keeps no reference
 * to what it makes.
 */
#include "audio/AudioSourceFactory.h"

#include "audio/ContainerAudioSource.h"
#include "audio/SilenceAudioSource.h"
#include "audio/SlaveAudioSource.h"

namespace kes {

// The result is typed as cueable, so cue data can be set on it without a query.
Ref<ICueableAudioSource> TAudioSourceFactory::Silence(TTimeValue duration, const Ref<IPlaylistItem>& item) {
  return Make<TSilenceAudioSource>(Instance(), duration, item);
}

Ref<IAudioSource> TAudioSourceFactory::Container(TTimeValue innerFade, const Ref<IPlaylist>& playlist,
                                                 const Ref<IAudioDevice>& device,
                                                 const Ref<IAudioDeviceList>& regionDevices,
                                                 const Ref<IPlaylistItem>& item) {
  return Make<TContainerAudioSource>(Instance(), innerFade, playlist, device, regionDevices, item);
}

Ref<IAudioSource> TAudioSourceFactory::Slave(const std::vector<Ref<IAudioSource>>& sources,
                                             TTimeValue duration, const Ref<IPlaylistItem>& item) {
  return Make<TSlaveAudioSource>(Instance(), sources, duration, item);
}

// Makes the same class as Slave through the constructor for a single source, which spares the
// caller a vector.
Ref<IAudioSource> TAudioSourceFactory::SlaveSingle(const Ref<IAudioSource>& source, TTimeValue duration,
                                                   const Ref<IPlaylistItem>& item) {
  return Make<TSlaveAudioSource>(Instance(), source, duration, item);
}

}  // namespace kes
