#include "audio/AudioSourceFactory.h"

#include "audio/SilenceAudioSource.h"
#include "audio/SlaveAudioSource.h"
#include "core/i18n/Translation.h"

namespace kes {

Ref<ICueableAudioSource> TAudioSourceFactory::Silence(TTimeValue duration, const Ref<IPlaylistItem>& item) {
  return Make<TSilenceAudioSource>(Instance(), duration, item);
}

Ref<IAudioSource> TAudioSourceFactory::Container(TTimeValue, const Ref<IPlaylist>&, const Ref<IAudioDevice>&,
                                                 const Ref<IAudioDeviceList>&, const Ref<IPlaylistItem>&) {
  throw Exception(Tr("Container audio sources are not available yet"));
}

Ref<IAudioSource> TAudioSourceFactory::Slave(const std::vector<Ref<IAudioSource>>& sources,
                                             TTimeValue duration, const Ref<IPlaylistItem>& item) {
  return Make<TSlaveAudioSource>(Instance(), sources, duration, item);
}

Ref<IAudioSource> TAudioSourceFactory::SlaveSingle(const Ref<IAudioSource>& source, TTimeValue duration,
                                                   const Ref<IPlaylistItem>& item) {
  return Make<TSlaveAudioSource>(Instance(), source, duration, item);
}

}  // namespace kes
