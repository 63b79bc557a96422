/*
 * Gives scripts a procedure that sends a REST command through SendRESTCommand, with a stop check
 * so that a stopped script need not wait for the reply.
 */
#include "remote/script/RESTScriptPlugin.h"

#include "core/net/HttpClient.h"
#include "remote/rest/RESTClient.h"
#include "remote/script/HTTPScriptPlugin.h"

namespace kes {

void TRESTScriptPlugin::RegisterFunctions(IScriptHost& host) {
  host.AddMethod(
      "procedure RESTExecuteCommand(iURL, iCommand: string);",
      StoppableNative(bindNative<&TRESTScriptPlugin::RESTExecuteCommand>(Ref<TRESTScriptPlugin>(this))));
}

void TRESTScriptPlugin::RESTExecuteCommand(const std::string& iURL, const std::string& iCommand) {
  try {
    SendRESTCommand(Instance(), iURL, iCommand, ScriptStopCheck());
  } catch (const EHTTPAborted&) {
    // An abort caused by the script's stop leaves here as the stop; another abort goes on
    // unchanged.
    RaiseIfScriptStopped();
    throw;
  }
}

}  // namespace kes
