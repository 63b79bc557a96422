#include "scripting/ScriptingModule.h"

#include <filesystem>

#include "core/i18n/Translation.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/ILogger.h"
#include "core/interfaces/IRemoteController.h"
#include "core/messaging/MessageQueue.h"
#include "core/tools/DefaultDirectories.h"
#include "core/tools/RegExpr.h"
#include "scripting/KestrovaScript.h"
#include "scripting/NotificationScript.h"
#include "scripting/ScriptDatabase.h"

namespace kes {

/// Keeps a host in its module's running set while a run lasts, so that Finalize can stop it.
/// Lives on the running thread's stack.
class TRunningScript {
 public:
  TRunningScript(TScriptingModule& module, TKestrovaScript& host)
      : module_(module), host_(host), stopped_(!module_.Started(host_)) {}
  /// Finalize has begun: the run must not start.
  bool Stopped() const noexcept { return stopped_; }
  ~TRunningScript() { module_.Ended(host_); }
  TRunningScript(const TRunningScript&) = delete;
  TRunningScript& operator=(const TRunningScript&) = delete;

 private:
  TScriptingModule& module_;
  TKestrovaScript& host_;
  bool stopped_;
};

namespace {

/// The file name of a "RUNSCRIPT <file>" command: the word in capitals, one whitespace
/// character, then the rest of the text as it stands; false for any other text.
bool ParseRunScriptCommand(const std::string& command, std::string& fileName) {
  TKestrovaRegExpr expression;
  if (!expression.ExecExpressionOn("^RUNSCRIPT\\s(.*)", command)) return false;
  fileName = expression.Match(1);
  return true;
}

}  // namespace

std::string TScriptingModule::GetDescription() {
  return "KestrovaScript";
}

void TScriptingModule::CreateMessageQueue() {
  messageQueue_ =
      std::make_unique<TThreadMessageQueue>(Instance(), std::string(ClassType().ClassName()), tpLower);
}

void TScriptingModule::Initialize() {
  TBaseModule::Initialize();
  {
    std::lock_guard guard(mutex_);
    stopping_ = false;
  }
  Ref<IFactory> factory = RequireFactory();
  RegisterNotificationScriptClass(*factory);
  factory->RegisterClass(IDatabase::IID, TScriptDatabase::ClassRef().GetFactoryClass(), 0);
  if (Ref<IRemoteController> controller = Instance()->GetRemoteController())
    messageQueue_->Observe(Ref<IObservable>(controller));
  // The scripts load when the instance announces its start-up in the playout run mode.
  Ref<INotificationScriptList> scripts = Make<TNotificationScriptList>(Instance());
  scripts->LoadConfig(kNotificationScriptCategory, kNotificationScriptSectionPattern);
  std::lock_guard guard(mutex_);
  notificationScripts_ = std::move(scripts);
}

void TScriptingModule::Finalize() {
  Ref<INotificationScriptList> scripts;
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
    for (TKestrovaScript* host : running_)
      host->RequestStop();
    scripts = std::move(notificationScripts_);
  }
  // Outside the module's mutex: an ONUNLOAD may itself run a script file.
  if (scripts) {
    scripts->SetActive(false);
    scripts->Clear();
  }
  if (Ref<IRemoteController> controller = Instance()->GetRemoteController())
    if (messageQueue_) messageQueue_->Unobserve(Ref<IObservable>(controller));
  TBaseModule::Finalize();
}

bool TScriptingModule::Started(TKestrovaScript& host) {
  std::lock_guard guard(mutex_);
  running_.insert(&host);
  return !stopping_;
}

void TScriptingModule::Ended(TKestrovaScript& host) noexcept {
  std::lock_guard guard(mutex_);
  running_.erase(&host);
}

void TScriptingModule::RunScript(const std::string& fileName) {
  auto host = TKestrovaScript::Create(Instance());
  if (Ref<IConfiguration> config = Instance()->GetConfig())
    host->SetWorkingFolder(GetDefaultDirectory(config, "RunScript", ""));
  TRunningScript running(*this, *host);
  // Once shutdown has begun the modules loaded after this one are gone: nothing starts.
  if (running.Stopped()) {
    kpascal::RunError stopped;
    stopped.message = kpascal::rt::kStopped;
    stopped.stopped = true;
    throw EScriptError(ScriptRuntimeErrorText(stopped));
  }
  host->LoadScriptFile(host->ResolveFileName(fileName));
  host->CompileScript();
  host->ExecuteScript();
}

Ref<INotificationScriptList> TScriptingModule::GetNotificationScripts() {
  std::lock_guard guard(mutex_);
  return notificationScripts_;
}

void TScriptingModule::HandleMessage(const Ref<IBaseMessage>& message) {
  TBaseModule::HandleMessage(message);
  if (message->GetMessageType() != kExecuteMessage || message->GetDataCount() < 1) return;
  std::string fileName;
  if (!ParseRunScriptCommand(message->GetData(0).AsString(), fileName)) return;
  {
    // Commands still queued when the program shuts down are not started.
    std::lock_guard guard(mutex_);
    if (stopping_) return;
  }
  try {
    RunScript(fileName);
  } catch (const std::exception& e) {
    if (Ref<ILogger> logger = Instance()->GetLogger())
      logger->SystemLog(lcError, TrFormat("Error running script %s: %s", {fileName, e.what()}));
  }
}

}  // namespace kes
