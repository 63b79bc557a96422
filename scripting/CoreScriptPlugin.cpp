#include "scripting/CoreScriptPlugin.h"

#include "core/interfaces/ILogger.h"
#include "scripting/api/KestrovaTypesImport.h"

namespace kes {

void TCoreScriptPlugin::RegisterImports(IScriptHost& host) {
  host.AddPlugin(std::make_shared<TPSImport_KestrovaTypes>());
}

void TCoreScriptPlugin::RegisterFunctions(IScriptHost& host) {
  host.AddMethod("procedure SystemLog(iMessage: string);",
                 bindNative<&TCoreScriptPlugin::SystemLog>(Ref<TCoreScriptPlugin>(this)));
}

void TCoreScriptPlugin::SystemLog(const std::string& message) {
  if (Ref<ILogger> logger = Instance()->GetLogger()) logger->SystemLog(TLogCategory::lcInfo, message);
}

}  // namespace kes
