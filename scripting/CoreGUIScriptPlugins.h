#pragma once

#include "scripting/NotificationScriptPlugin.h"

namespace kes {

/// The cart wall's notification events (ONCARTWALLSHOW, ONCARTWALLHIDE on the broadcasts
/// "CARTWALL_SHOW" and "CARTWALL_HIDE"). Qt-free: the core GUI module registers it under the
/// INotificationScriptPlugin category. Used by its notification script's queue thread.
class TCoreGUINotificationScriptPlugin : public TBaseNotificationScriptPlugin {
  KES_CLASS(TCoreGUINotificationScriptPlugin, TBaseNotificationScriptPlugin)
 public:
  explicit TCoreGUINotificationScriptPlugin(Ref<IInstanceData> instance);
};
KES_DEFINE_CLASS(TCoreGUINotificationScriptPlugin)

}  // namespace kes
