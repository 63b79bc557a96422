/*
 * Adds the type, XML and interface imports to a script host and binds the script procedure
 * SystemLog to this plug-in, which forwards the text to the instance's logger.
 */
#include "scripting/CoreScriptPlugin.h"

#include "core/interfaces/ILogger.h"
#include "scripting/api/KestrovaInterfacesImport.h"
#include "scripting/api/KestrovaTypesImport.h"
#include "scripting/api/XMLInterfaceImport.h"

namespace kes {

void TCoreScriptPlugin::RegisterImports(IScriptHost& host) {
  host.AddPlugin(std::make_shared<TPSImport_KestrovaTypes>());
  // A component's declarations resolve when it is added: the types its methods name come first.
  host.AddPlugin(std::make_shared<TPSImport_XMLInterface>());
  host.AddPlugin(std::make_shared<TPSImport_KestrovaInterfaces>());
}

void TCoreScriptPlugin::RegisterFunctions(IScriptHost& host) {
  host.AddMethod("procedure SystemLog(iMessage: string);",
                 bindNative<&TCoreScriptPlugin::SystemLog>(Ref<TCoreScriptPlugin>(this)));
}

void TCoreScriptPlugin::SystemLog(const std::string& message) {
  // Without a logger the message is dropped and the script sees no error.
  if (Ref<ILogger> logger = Instance()->GetLogger()) logger->SystemLog(TLogCategory::lcInfo, message);
}

}  // namespace kes
