#pragma once

#include <filesystem>

#include "core/interfaces/IActionList.h"
#include "core/interfaces/IInstanceData.h"
#include "core/types/KestrovaEnums.h"

namespace kes {

// The standard action lists (after start-up, before shutdown, on and off air, a playlist run
// empty, the action menu) are files in the configuration folder, one per kind. The lists come
// from the instance's factory (the playout layer registers the class). Any thread.

/// <root folder>config/<kind's stored name>Actions.kxa, for example config/OnAirActions.kxa.
std::filesystem::path StandardActionListFile(IInstanceData& instance, TStandardActionList kind);

/// A new list from the factory, loaded from the kind's file when that exists (a missing file
/// gives an empty list, silently). A file that cannot be read is a warning "Error loading %s: %s"
/// in the system log and leaves the list empty. Errors of making the list reach the caller.
Ref<IActionList> LoadStandardActionList(const Ref<IInstanceData>& instance, TStandardActionList kind);

/// Writes `list` to the kind's file (atomically); errors reach the caller.
void SaveStandardActionList(const Ref<IInstanceData>& instance, TStandardActionList kind,
                            const Ref<IActionList>& list);

}  // namespace kes
