/*
 * Both creation calls of a main-window class raise an exception, since a run mode is started
 * through Run() and has no instance to hand out.
 */
#include "gui/base/BaseMainWindowClass.h"

#include "core/object/Exceptions.h"

namespace kes::gui {

Ref<IInterface> TBaseMainWindowClass::CreateInstance(const Ref<IInstanceData>&) {
  throw Exception("Call Run() instead.");
}

Ref<IInterface> TBaseMainWindowClass::CreateInstanceWithParameters(const Ref<IInstanceData>&,
                                                                   const TVariantArray&) {
  throw Exception("Call Run() instead.");
}

}  // namespace kes::gui
