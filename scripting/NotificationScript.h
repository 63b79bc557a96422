#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/configobject/ConfigObject.h"
#include "core/configobject/ConfigObjectList.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/INotificationScript.h"
#include "scripting/KestrovaScript.h"
#include "scripting/ScriptInterface.h"

namespace kes {

class TCoreNotificationScriptPlugin;

/// Where the notification scripts are kept: category, the list's section pattern and the section
/// of the settings they share ("Threading").
inline constexpr const char* kNotificationScriptCategory = "scripting";
inline constexpr const char* kNotificationScriptSectionPattern = "NotificationScript%d";
inline constexpr const char* kNotificationScriptsSection = "NotificationScripts";
/// The backlog of a script's queue at which one warning is logged, and the level it must fall
/// below before the next one.
inline constexpr std::size_t kNotificationBacklogWarning = 10000;
inline constexpr std::size_t kNotificationBacklogRearm = 1000;
/// How long ONUNLOAD and ONSHUTDOWN may run before they are stopped.
inline constexpr int kNotificationUnloadDeadlineMs = 5000;

/// The host of one notification script: the script plug-ins, then the core notification plug-in
/// and one plug-in of every INotificationScriptPlugin class. Owned by its TNotificationScript and
/// used by one thread at a time (the script's queue thread, or the thread that loads or unloads).
class TKestrovaNotificationScript : public TKestrovaScript {
 public:
  /// Use TKestrovaScript::Create<TKestrovaNotificationScript>(instance, queue).
  TKestrovaNotificationScript(Ref<IInstanceData> instance, TMessageHandle queue);
  ~TKestrovaNotificationScript() override;

  TMessageHandle QueueHandle() const { return queue_; }
  /// The notification plug-ins in creation order (the core one first).
  const std::vector<Ref<INotificationScriptPlugin>>& NotificationPlugins() const {
    return notificationPlugins_;
  }
  TCoreNotificationScriptPlugin* CorePlugin() const { return core_; }

  void CreatePlugins() override;
  /// Compiles, then binds every notification plug-in's events in list order.
  void CompileScript() override;

 protected:
  void DoOnCompile() override;

 private:
  TMessageHandle queue_;
  std::vector<Ref<INotificationScriptPlugin>> notificationPlugins_;
  TCoreNotificationScriptPlugin* core_ = nullptr;  // held by notificationPlugins_
};

/// One configured notification script: while enabled and active its file stays loaded and every
/// message of the system reaches its procedures, in its queue's thread (its own worker thread, or
/// the GUI thread with "Threading" off). Any thread; loading and unloading run in the thread that
/// changes the state, under the object's lock. Owns its host.
class TNotificationScript : public TConfigObject, public virtual INotificationScript {
  KES_CLASS(TNotificationScript, TConfigObject)
 public:
  explicit TNotificationScript(Ref<IInstanceData> instance);
  ~TNotificationScript() override;

  std::string GetFilename() override;
  void SetFilename(const std::string& value) override;
  // The paths that unload the script stop its running event first: an event that never ends
  // holds the object's lock, which unloading needs.
  void SetEnabled(bool value) override;
  void SetActive(bool value) override;
  void LoadConfig(const std::string& category, const std::string& section) override;

  /// While set, unloading is the instance's shutdown: ONSHUTDOWN is called before ONUNLOAD.
  void SetShutdown(bool value) noexcept { shutdown_.store(value); }
  /// Whether a script is loaded now.
  bool Loaded();

 protected:
  void CreateMessageQueue() override;
  void HandleMessage(const Ref<IBaseMessage>& message) override;
  void DoLoadConfig(const std::string& category, const std::string& section) override;
  void DoSaveConfig(const std::string& category, const std::string& section) override;
  void Activate() override;
  void Deactivate() override;

 private:
  /// Stops the running event of the loaded script (any thread, without the object's lock).
  void StopHost();
  /// Inside the update: changes with `body`, then lets a script that stays loaded run again.
  template <class F>
  void Stopping(bool stop, F&& body);
  /// Runs a life-cycle routine of the script that may take at most the unload deadline; its
  /// exception is logged with its own text.
  void CallLimited(const std::function<void()>& call);
  /// The script's ONLOAD or ONUNLOAD; unbound, with a warning, when it takes parameters.
  kpascal::ScriptProc LifeCycleProc(std::string_view name);
  /// Drops the host; one dropped from inside its own event lives until the event has returned.
  void DropHost();
  void SetHost(std::unique_ptr<TKestrovaNotificationScript> host);
  std::string NameForLog();
  void Log(TLogCategory category, const std::string& text);

  std::string filename_;
  std::unique_ptr<TKestrovaNotificationScript> host_;     // under the object's lock and hostMutex_
  std::unique_ptr<TKestrovaNotificationScript> retired_;  // under the object's lock
  bool inEvent_ = false;                                  // under the object's lock
  std::atomic<bool> shutdown_{false};
  std::mutex hostMutex_;  // the host pointer for StopHost, and the file name's copy for logs
  std::string logName_;
};
struct TNotificationScript::Class : ClassOf<TNotificationScript, TConfigObject::Class> {
  std::string GetClassID() const override { return {}; }
  std::string GetClassDescription() const override;
};
KES_CLASS_FUNCS(TNotificationScript)

/// The notification scripts ("scripting", "NotificationScript%d", no Type key): its synchronous
/// queue observes the instance, so the scripts load when the instance starts in the playout run
/// mode and unload at its shutdown, in the announcing thread. Any thread; the scripting module
/// owns it.
class TNotificationScriptList : public TConfigObjectList, public virtual INotificationScriptList {
  KES_CLASS(TNotificationScriptList, TConfigObjectList)
 public:
  explicit TNotificationScriptList(Ref<IInstanceData> instance);
  void BeforeDestruction() noexcept override;

 protected:
  void CreateMessageQueue() override;
  void HandleMessage(const Ref<IBaseMessage>& message) override;
};
KES_DEFINE_CLASS(TNotificationScriptList)

/// Registers TNotificationScript under its category (INotificationScript), as the list needs it
/// to load its sections.
void RegisterNotificationScriptClass(IFactory& factory);

}  // namespace kes
