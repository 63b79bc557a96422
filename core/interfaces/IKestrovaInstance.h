#pragma once

#include "core/interfaces/IInstanceData.h"

namespace kes {

/// Tells the program's own instance apart from other instances (scripts hold it as this); no
/// operations of its own. Implemented by the program's instance; callable from any thread.
struct IKestrovaInstance : virtual IInstanceData {
  KES_IID("{DC133B57-0739-4F49-B619-CF25DDA3CB72}");
};
KES_REGISTER_INTERFACE(IKestrovaInstance);

}  // namespace kes
