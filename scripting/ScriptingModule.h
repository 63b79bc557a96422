#pragma once

#include <mutex>
#include <set>
#include <string>

#include "core/interfaces/IScripting.h"
#include "core/module/BaseModule.h"

namespace kes {

class TKestrovaScript;

/// The scripting module ("Scripting"): runs script files once, on a host of their own in the
/// calling thread, and "RUNSCRIPT <file>" commands one after another in its own thread.
/// Initialised and finalised in the main thread; RunScript may be called from any thread.
class TScriptingModule final : public TBaseModule, public virtual IScriptingModule {
  KES_CLASS(TScriptingModule, TBaseModule)
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  /// Registers the notification-script class and the script database, observes the remote controller, and
  /// creates and loads the notification-script list ("scripting", "NotificationScript%d").
  void Initialize() override;
  /// Asks every script running now to stop (a run asked for later raises "Script stopped"
  /// without starting), unloads and clears the notification scripts, then stops observing the
  /// remote controller.
  void Finalize() override;
  /// Loads, compiles and runs `fileName`; raises what the run raises (EFOpenError for a file
  /// that cannot be read, EScriptError with the host's text). The script's working folder, and
  /// the base of a relative `fileName`, is the default folder of the key "RunScript" when one
  /// is set; the process's current directory stays as it is.
  void RunScript(const std::string& fileName) override;
  /// The notification scripts; null outside Initialize to Finalize.
  Ref<INotificationScriptList> GetNotificationScripts() override;

 protected:
  void CreateMessageQueue() override;
  /// "EXECUTE" with "RUNSCRIPT <file>": runs the file; a failure is logged.
  void HandleMessage(const Ref<IBaseMessage>& message) override;
  // A command's script runs without the module's lock, so that Finalize, called while a script
  // runs, is never held up by it; the module's own fields are guarded by mutex_.
  void Lock() override {}
  void Unlock() override {}

 private:
  friend class TRunningScript;
  /// Adds a run's host to the running set; false once Finalize has begun.
  bool Started(TKestrovaScript& host);
  void Ended(TKestrovaScript& host) noexcept;

  std::mutex mutex_;                                  // guards the three fields below
  std::set<TKestrovaScript*> running_;                // the hosts inside RunScript now; not owned
  bool stopping_ = false;                             // Finalize has begun
  Ref<INotificationScriptList> notificationScripts_;  // from Initialize to Finalize
};
KES_DEFINE_CLASS(TScriptingModule)

}  // namespace kes
