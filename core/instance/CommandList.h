#pragma once

#include "core/interfaces/IEngine.h"
#include "core/interfaces/IModule.h"
#include "core/interfaces/IStrings.h"

namespace kes {

/// The command pick list: every remote command the configuration understands (players, cart
/// wall, playlists, pre-listen, on-air), for the counts of `engine`, plus the commands of each
/// module of `modules` that answers IGetCommandList, in load order. A new list, sorted without
/// regard to case, duplicates dropped. Any thread.
Ref<IStrings> BuildCommandList(IEngineInfo& engine, IModuleList* modules);

}  // namespace kes
