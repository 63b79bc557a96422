#pragma once

#include "core/object/Interface.h"

namespace kes {

/// A feature module: loaded once at start, in a fixed order, registering its classes in the
/// factory; finalised in reverse load order. Callable from the main thread at start and end.
struct IModule : virtual IInterface {
  KES_IID("{C288F77F-5697-49BA-8144-E156E999FCC3}");
};
KES_REGISTER_INTERFACE(IModule);

/// The instance's loaded modules, in load order. Callable from any thread.
struct IModuleList : virtual IInterface {
  KES_IID("{F4B22B26-1FFF-46E4-BABA-4F642AB692DA}");
};
KES_REGISTER_INTERFACE(IModuleList);

}  // namespace kes
