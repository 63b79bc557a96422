#include "remote/rest/RESTModule.h"

#include "core/i18n/Translation.h"
#include "core/interfaces/IActions.h"
#include "core/interfaces/ILogger.h"
#include "core/interfaces/IREST.h"
#include "core/interfaces/IRemoteController.h"
#include "core/interfaces/IStreaming.h"
#include "core/messaging/MessageQueue.h"
#include "core/tools/ModelTools.h"
#include "core/tools/URLTools.h"
#include "remote/rest/RESTClient.h"
#include "remote/rest/RESTPlugins.h"
#include "remote/rest/RESTRemote.h"
#include "remote/script/RESTScriptPlugin.h"

namespace kes {

namespace {

/// "RPC", blanks, the URL, blanks, the command (the rest of the line); false otherwise.
bool ParseRPC(const std::string& text, std::string& url, std::string& command) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
  };
  if (!text.starts_with("RPC") || text.size() < 4 || !blank(text[3])) return false;
  std::size_t i = 3;
  while (i < text.size() && blank(text[i]))
    ++i;
  const std::size_t urlStart = i;
  while (i < text.size() && !blank(text[i]))
    ++i;
  if (i == urlStart || i >= text.size()) return false;
  url = text.substr(urlStart, i - urlStart);
  while (i < text.size() && blank(text[i]))
    ++i;
  command = text.substr(i);
  return true;
}

}  // namespace

std::string TRESTModule::GetDescription() {
  return Tr("REST Remote Control");
}

void TRESTModule::CreateMessageQueue() {
  messageQueue_ = std::make_unique<TThreadMessageQueue>(Instance(), std::string(ClassType().ClassName()));
}

void TRESTModule::Initialize() {
  TBaseModule::Initialize();
  Ref<IFactory> factory = RequireFactory();
  factory->RegisterClass(IRemote::IID, TRESTRemote::ClassRef().GetFactoryClass(), 0);
  // The streaming layer may not reach the REST plug-ins, so its plug-in is registered here,
  // first, as the streaming module (loaded earlier) would have done.
  if (FindModule(Instance(), IBassStreamingModule::IID, false))
    factory->RegisterClass(IRESTPlugin::IID, TEncoderRESTPlugin::ClassRef().GetFactoryClass(), 0);
  factory->RegisterClass(IRESTPlugin::IID, TExecuteCommandRESTPlugin::ClassRef().GetFactoryClass(), 0);
  factory->RegisterClass(IRESTPlugin::IID, TGeneralReadRESTPlugin::ClassRef().GetFactoryClass(), 0);
  factory->RegisterClass(IScriptPlugin::IID, TRESTScriptPlugin::ClassRef().GetFactoryClass(), 0);
  factory->RegisterClass(IAction::IID, TRESTExecuteCommandAction::ClassRef().GetFactoryClass(), 0);
  if (Ref<IRemoteController> controller = Instance()->GetRemoteController())
    messageQueue_->Observe(Ref<IObservable>(controller));
}

void TRESTModule::Finalize() {
  if (Ref<IRemoteController> controller = Instance()->GetRemoteController())
    if (messageQueue_) messageQueue_->Unobserve(Ref<IObservable>(controller));
  TBaseModule::Finalize();
}

void TRESTModule::HandleMessage(const Ref<IBaseMessage>& message) {
  TBaseModule::HandleMessage(message);
  if (message->GetMessageType() != kExecuteMessage || message->GetDataCount() < 1) return;
  std::string url;
  std::string command;
  if (!ParseRPC(message->GetData(0).AsString(), url, command)) return;
  try {
    SendRESTCommand(Instance(), url, command);
  } catch (const std::exception& e) {
    if (Ref<ILogger> logger = Instance()->GetLogger())
      logger->SystemLog(lcError, TrFormat("Error executing REST command to %s: %s",
                                          {MaskURLUserInfo(url), MaskURLSecrets(e.what(), url)}));
  }
}

}  // namespace kes
