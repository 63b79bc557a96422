#include "scripting/NotificationScript.h"

#include <chrono>
#include <condition_variable>
#include <thread>
#include <utility>

#include "core/i18n/Translation.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/ILogger.h"
#include "core/messaging/GuiEventLoop.h"
#include "core/messaging/MessageQueue.h"
#include "core/model/UpdateObject.h"
#include "core/tools/ModelTools.h"
#include "core/tools/URLTools.h"
#include "scripting/CoreScriptPlugins.h"
#include "scripting/NotificationScriptPlugin.h"

namespace kes {

namespace {

// The change flags of a new file name: general and restart-critical, so a loaded script is
// unloaded and loaded again from it.
constexpr std::uint32_t kFilenameChanged = 4100;

// Stops the host's program when `limit` passes before the deadline is destroyed.
class TScriptDeadline {
 public:
  TScriptDeadline(TKestrovaScript& host, std::chrono::milliseconds limit)
      : thread_([this, &host, limit] {
          std::unique_lock lock(mutex_);
          if (!wake_.wait_for(lock, limit, [this] { return done_; })) host.RequestStop();
        }) {}
  ~TScriptDeadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  TScriptDeadline(const TScriptDeadline&) = delete;
  TScriptDeadline& operator=(const TScriptDeadline&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;  // last: it uses the members above
};

}  // namespace

TKestrovaNotificationScript::TKestrovaNotificationScript(Ref<IInstanceData> instance, TMessageHandle queue)
    : TKestrovaScript(std::move(instance)), queue_(queue) {}

// The notification plug-ins hold routines of the program, which the base destroys after them.
TKestrovaNotificationScript::~TKestrovaNotificationScript() = default;

void TKestrovaNotificationScript::CreatePlugins() {
  TKestrovaScript::CreatePlugins();
  Ref<TCoreNotificationScriptPlugin> core = Make<TCoreNotificationScriptPlugin>(Instance(), queue_);
  core_ = core.get();
  notificationPlugins_.push_back(Ref<INotificationScriptPlugin>(core.get()));
  Ref<IFactory> factory = Instance() ? Instance()->GetFactory() : nullptr;
  if (!factory) return;
  for (const Ref<IFactoryClass>& cls : factory->GetClasses(INotificationScriptPlugin::IID))
    notificationPlugins_.push_back(As<INotificationScriptPlugin>(cls->CreateInstance(Instance())));
}

void TKestrovaNotificationScript::DoOnCompile() {
  TKestrovaScript::DoOnCompile();
  for (const Ref<INotificationScriptPlugin>& plugin : notificationPlugins_)
    plugin->RegisterFunctions(*this);
}

void TKestrovaNotificationScript::CompileScript() {
  TKestrovaScript::CompileScript();
  for (const Ref<INotificationScriptPlugin>& plugin : notificationPlugins_)
    plugin->BindEvents(*this);
}

TNotificationScript::TNotificationScript(Ref<IInstanceData> instance) : TConfigObject(std::move(instance)) {}

TNotificationScript::~TNotificationScript() = default;

std::string TNotificationScript::Class::GetClassDescription() const {
  return Tr("Notification Script");
}

void TNotificationScript::CreateMessageQueue() {
  const std::string owner(ClassType().ClassName());
  Ref<IConfiguration> config = Instance() ? Instance()->GetConfig() : nullptr;
  const bool threading = !config || config->ReadOnOff(kNotificationScriptCategory,
                                                      kNotificationScriptsSection, "Threading", true);
  IGuiEventLoop* loop = GuiEventLoop();
  if (!threading && loop && loop->IsGuiThread()) {
    messageQueue_ = std::make_unique<TVCLMessageQueue>(Instance(), owner);
  } else {
    // Without a GUI thread to run on (no GUI, or made elsewhere) the script keeps a thread of
    // its own rather than failing to exist.
    if (!threading)
      Log(lcWarning, Tr("Notification scripts run in their own threads: there is no GUI thread here"));
    messageQueue_ = std::make_unique<TThreadMessageQueue>(Instance(), owner, tpLower);
  }
  messageQueue_->SetBacklogWatch(kNotificationBacklogWarning, kNotificationBacklogRearm, [this] {
    // In the posting thread: only the copy of the name, never the object's lock, which a slow
    // script holds.
    Log(lcWarning, TrFormat("More than %s messages wait for notification script %s",
                            {std::to_string(kNotificationBacklogWarning), NameForLog()}));
  });
  messageQueue_->SetCatchAll(true);
}

std::string TNotificationScript::NameForLog() {
  std::lock_guard lock(hostMutex_);
  return logName_;
}

void TNotificationScript::Log(TLogCategory category, const std::string& text) {
  if (Ref<ILogger> logger = Instance() ? Instance()->GetLogger() : nullptr) logger->SystemLog(category, text);
}

std::string TNotificationScript::GetFilename() {
  return GetValue(filename_);
}

void TNotificationScript::SetFilename(const std::string& value) {
  Stopping(NameForLog() != value, [&] {
    SetValue(filename_, value, kFilenameChanged);
    std::lock_guard lock(hostMutex_);
    logName_ = filename_;
  });
}

void TNotificationScript::SetEnabled(bool value) {
  Stopping(!value, [&] { TConfigObject::SetEnabled(value); });
}

void TNotificationScript::SetActive(bool value) {
  Stopping(!value, [&] { TConfigObject::SetActive(value); });
}

void TNotificationScript::LoadConfig(const std::string& category, const std::string& section) {
  bool stop = false;
  if (Ref<IConfiguration> config = Instance() ? Instance()->GetConfig() : nullptr) {
    const std::string name = NameForLog();
    stop = config->ReadString(category, section, "Filename", name) != name ||
           !config->ReadOnOff(category, section, "Enabled", true);
  }
  Stopping(stop, [&] { TConfigObject::LoadConfig(category, section); });
}

void TNotificationScript::StopHost() {
  std::lock_guard lock(hostMutex_);
  if (host_) host_->RequestStop();
}

template <class F>
void TNotificationScript::Stopping(bool stop, F&& body) {
  if (stop) StopHost();
  Updating(*this, [&] {
    body();
    // The lock is ours, so no event runs: a script that stays loaded must run its next one.
    // Replacing it (a restart at the end of this update) unloads it with a deadline of its own.
    if (host_) host_->ClearStop();
  });
}

bool TNotificationScript::Loaded() {
  ReadGuard<TNotificationScript> read(*this);
  return host_ != nullptr;
}

void TNotificationScript::DoLoadConfig(const std::string& category, const std::string& section) {
  TConfigObject::DoLoadConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  SetValue(filename_, config->ReadString(category, section, "Filename", filename_), kFilenameChanged);
  std::lock_guard lock(hostMutex_);
  logName_ = filename_;
}

void TNotificationScript::DoSaveConfig(const std::string& category, const std::string& section) {
  TConfigObject::DoSaveConfig(category, section);
  Instance()->GetConfig()->WriteString(category, section, "Filename", filename_);
}

void TNotificationScript::SetHost(std::unique_ptr<TKestrovaNotificationScript> host) {
  std::unique_ptr<TKestrovaNotificationScript> old;
  {
    std::lock_guard lock(hostMutex_);
    old = std::exchange(host_, std::move(host));
  }
  if (!old) return;
  // A host replaced from inside its own event runs that event to its end first.
  if (inEvent_) {
    retired_ = std::move(old);
  } else {
    old.reset();
  }
}

void TNotificationScript::DropHost() {
  SetHost(nullptr);
}

void TNotificationScript::Activate() {
  TConfigObject::Activate();
  DropHost();
  std::unique_ptr<TKestrovaNotificationScript> host;
  try {
    if (filename_.empty()) throw Exception(Tr("File name is not specified"));
    host = TKestrovaScript::Create<TKestrovaNotificationScript>(Instance(), messageQueue_->GetHandle());
    host->LoadScriptFile(filename_);
    // The file holds declarations only; an empty main block completes the program.
    std::string text = host->Script();
    if (!text.empty() && text.back() != '\n') text += '\n';
    host->SetScript(text + " begin end.\n");
    host->CompileScript();
    Log(lcInfo, TrFormat("Loaded notification script %s", {filename_}));
  } catch (const std::exception& e) {
    host.reset();
    Log(lcError, TrFormat("Error loading notification script %s: %s", {filename_, e.what()}));
    return;
  }
  SetHost(std::move(host));
  // Published before ONLOAD runs, so that unloading from another thread can stop it.
  kpascal::ScriptProc onLoad = LifeCycleProc("ONLOAD");
  if (!onLoad) return;
  try {
    CallScriptProcValues(onLoad, {});
  } catch (const std::exception& e) {
    Log(lcError, e.what());
  }
}

kpascal::ScriptProc TNotificationScript::LifeCycleProc(std::string_view name) {
  kpascal::ScriptProc proc = host_->GetProcMethod(name);
  if (!proc || ScriptProcTakes(proc, {})) return proc;
  Log(lcWarning, TrFormat("Event procedure %s has the wrong parameters", {name}));
  return {};
}

void TNotificationScript::CallLimited(const std::function<void()>& call) {
  try {
    TScriptDeadline deadline(*host_, std::chrono::milliseconds(kNotificationUnloadDeadlineMs));
    call();
  } catch (const std::exception& e) {
    Log(lcError, e.what());
  }
}

void TNotificationScript::Deactivate() {
  TConfigObject::Deactivate();
  const bool shutdown = shutdown_.load();
  if (!host_) return;
  // The stop that ended a running event must not end the script's last words as well.
  host_->ClearStop();
  if (shutdown)
    if (TCoreNotificationScriptPlugin* core = host_->CorePlugin())
      CallLimited([core] { core->CallShutdown(); });
  kpascal::ScriptProc onUnload = LifeCycleProc("ONUNLOAD");
  if (onUnload) CallLimited([&onUnload] { CallScriptProcValues(onUnload, {}); });
  DropHost();
}

void TNotificationScript::HandleMessage(const Ref<IBaseMessage>& message) {
  TConfigObject::HandleMessage(message);
  TKestrovaNotificationScript* host = host_.get();
  if (!host) return;
  inEvent_ = true;
  try {
    for (const Ref<INotificationScriptPlugin>& plugin : host->NotificationPlugins()) {
      plugin->DispatchMessage(message);
      if (host_.get() != host) break;  // the event unloaded or replaced its own script
    }
  } catch (const std::exception& e) {
    // The text form of a message may quote a command with a URL and its password.
    Log(lcError,
        MaskURLPasswordsInText("Runtime error \"" + std::string(e.what()) + "\" in notification script " +
                               filename_ + ", handling message: " + message->GetInfo()));
    SaveBugReport(Instance());
  }
  inEvent_ = false;
  retired_.reset();
}

TNotificationScriptList::TNotificationScriptList(Ref<IInstanceData> instance)
    : TConfigObjectList(std::move(instance), INotificationScript::IID) {}

void TNotificationScriptList::CreateMessageQueue() {
  messageQueue_ = std::make_unique<TSyncMessageQueue>(Instance(), std::string(ClassType().ClassName()));
  messageQueue_->Observe(Query<IObservable>(Instance()));
}

void TNotificationScriptList::BeforeDestruction() noexcept {
  if (messageQueue_) {
    try {
      messageQueue_->Unobserve(Query<IObservable>(Instance()));
    } catch (...) {  // the instance may be on its way out; the handle goes with the queue anyway
    }
  }
  TConfigObjectList::BeforeDestruction();
}

void TNotificationScriptList::HandleMessage(const Ref<IBaseMessage>& message) {
  TConfigObjectList::HandleMessage(message);
  const std::string type = message->GetMessageType();
  if (type == "INSTANCE_STARTUP") {
    if (message->GetDataCount() > 0 &&
        message->GetData(0).AsInteger() == static_cast<std::int32_t>(TRunMode::rmPlayout))
      SetActive(true);
  } else if (type == "INSTANCE_SHUTDOWN") {
    if (!GetActive()) return;
    std::vector<TNotificationScript*> scripts;
    const std::int32_t count = GetCount();
    for (std::int32_t i = 0; i < count; ++i)
      if (auto* script = dynamic_cast<TNotificationScript*>(Query<INotificationScript>(GetListItem(i)).get()))
        scripts.push_back(script);
    for (TNotificationScript* script : scripts)
      script->SetShutdown(true);
    SetActive(false);
    for (TNotificationScript* script : scripts)
      script->SetShutdown(false);
  }
}

void RegisterNotificationScriptClass(IFactory& factory) {
  factory.RegisterClass(INotificationScript::IID, TNotificationScript::ClassRef().GetFactoryClass(), 0);
}

}  // namespace kes
