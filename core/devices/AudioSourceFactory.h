#pragma once

#include "core/interfaces/IAudio.h"
#include "core/interfaces/IInstanceData.h"

namespace kes {

/// The audio source factory registered in the instance's factory (the first class of the
/// IAudioSourceFactory category, made anew on every call). Raises "No factory attached to
/// instance." or "No audio source factory is registered." Any thread.
Ref<IAudioSourceFactory> RequireAudioSourceFactory(const Ref<IInstanceData>& instance);

}  // namespace kes
