#pragma once

#include <vector>

#include "core/interfaces/IInstanceData.h"
#include "core/object/InstanceObject.h"

namespace kes {

/// The module classes of the program in load order (Core first, PlaylistExport last). The
/// descriptors live for the whole process; any thread may read the table.
const std::vector<const InstanceClass*>& KestrovaModuleClasses();

/// Creates each module of the table with `instance` and hands it to `instance.AddModule`, which
/// logs and initialises it before the next one is created. Main thread, during the instance's
/// construction; the first error ends the loading and passes on.
void LoadKestrovaModules(const Ref<IInstanceData>& instance);

}  // namespace kes
