#pragma once

#include <functional>
#include <string>

#include "core/net/HttpClient.h"
#include "core/object/InstanceObject.h"
#include "scripting/ScriptInterface.h"

namespace kes {

/// The HTTP module's script plug-in: HTTPGet and HTTPPost wait in the script's thread (the
/// configured read time-out, ended early by the script's stop), HTTPGetAsync and HTTPPostAsync
/// hand the request to the queued HTTP workers and return at once. Used by its host's thread.
class THTTPScriptPlugin : public TInstanceObject, public virtual IScriptPlugin {
  KES_CLASS(THTTPScriptPlugin, TInstanceObject)
 public:
  explicit THTTPScriptPlugin(Ref<IInstanceData> instance) : TInstanceObject(std::move(instance)) {}

  void RegisterImports(IScriptHost&) override {}
  void RegisterFunctions(IScriptHost& host) override;
  void FinalizePlugin() override {}

  std::string HTTPGet(const std::string& iURL);
  void HTTPGetAsync(const std::string& iURL);
  std::string HTTPPost(const std::string& iURL, const std::string& iData);
  void HTTPPostAsync(const std::string& iURL, const std::string& iData);
};
KES_DEFINE_CLASS(THTTPScriptPlugin)

/// A script's URL made ready for the client: path, document and query percent-encoded where
/// they hold characters that may not stand in a URL (a blank becomes "%20"; "%" and the
/// reserved characters stay), scheme, user information, host, port and fragment kept. Pure.
std::string PrepareScriptURL(const std::string& url);
/// A script's form data: one field a line (CR LF, LF or CR), "name=value" split at the first
/// "=", in line order; a last line break ends the last field. Pure.
THTTPFields ScriptFormFields(const std::string& data);

/// `native` with the stop request of the program that calls it in reach of ScriptStopCheck
/// while it runs: for natives that wait on the network. Any thread that runs scripts.
ScriptNative StoppableNative(ScriptNative native);
/// For TIdHTTPEx::SetStopCheck: true once the calling script's stop is requested (always false
/// outside a StoppableNative).
std::function<bool()> ScriptStopCheck();
/// Raises the engine's "Script stopped" when the calling script's stop is requested, so that a
/// request aborted by the stop ends the script as a stop, not as an HTTP error.
void RaiseIfScriptStopped();

}  // namespace kes
