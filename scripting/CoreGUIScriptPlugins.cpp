/*
 * Binds the two cart wall broadcasts to script procedures that take no arguments; the shared test
 * accepts each such message whatever it carries.
 */
#include "scripting/CoreGUIScriptPlugins.h"

#include <tuple>
#include <utility>

namespace kes {

TCoreGUINotificationScriptPlugin::TCoreGUINotificationScriptPlugin(Ref<IInstanceData> instance)
    : TBaseNotificationScriptPlugin(std::move(instance)) {
  const auto always = [](IBaseMessage&, std::tuple<>&) { return true; };
  AddEvent<>("CARTWALL_SHOW", "ONCARTWALLSHOW", always);
  AddEvent<>("CARTWALL_HIDE", "ONCARTWALLHIDE", always);
}

}  // namespace kes
