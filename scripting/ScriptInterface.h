#pragma once

// The interfaces between the script host and the modules that reach scripts: the host as
// plug-ins see it, and the two kinds of plug-in (script functions and notification events).

#include <memory>
#include <string_view>

#include "core/messaging/IMessaging.h"
#include "core/object/Interface.h"
#include "platform/pascal/Import.h"
#include "scripting/ScriptBinding.h"

namespace kes {

/// The script host as plug-ins see it. Not reference counted: references do not keep it alive,
/// its creator owns and frees it, and plug-ins never keep it beyond the call they got it in.
/// Used by the one thread that uses the host.
struct IScriptHost : virtual IInterface {
  KES_IID("{62E14A86-ACFD-47B6-A4A7-203C2867E603}");
  /// Declares a script routine by its Pascal heading and binds it to a native that captures its
  /// object (bindNative<&T::Method>(object)). True only inside the compile's registration window
  /// and when the heading parses and, for a checked native, matches its C++ signature.
  virtual bool AddMethod(std::string_view declaration, const ScriptNative& native) = 0;
  /// The same for a plain function (bindFunction(&Function)).
  virtual bool AddFunction(std::string_view declaration, const ScriptNative& native) = 0;
  /// The compiled script's routine `name` (case-insensitive); unbound when there is none or the
  /// script is not compiled. Call it through CallScriptProc, which raises the runtime error text.
  virtual kpascal::ScriptProc GetProcMethod(std::string_view name) = 0;
  /// Adds an engine import component; the host holds it until it is destroyed.
  virtual void AddPlugin(std::shared_ptr<kpascal::ImportComponent> component) = 0;
  /// Compiles the loaded source with its includes; raises EScriptError with every message.
  virtual void CompileScript() = 0;
  /// Runs the compiled script's main block; raises EScriptError with the runtime error text.
  virtual void ExecuteScript() = 0;
};
KES_REGISTER_INTERFACE(IScriptHost);

/// A module's script plug-in: one object per host, created with it, driven at fixed moments of
/// the script's life. Factory category (priority 0). Used by the host's thread only.
struct IScriptPlugin : virtual IInterface {
  KES_IID("{3E7D1010-5A3B-420D-87B4-AE41B911ECCF}");
  /// At the host's creation: adds the plug-in's import components (IScriptHost::AddPlugin).
  virtual void RegisterImports(IScriptHost& host) = 0;
  /// During the compile: declares the plug-in's script functions (AddMethod, AddFunction).
  virtual void RegisterFunctions(IScriptHost& host) = 0;
  /// Once, when the host is destroyed, before the host lets the plug-in go.
  virtual void FinalizePlugin() = 0;
};
KES_REGISTER_INTERFACE(IScriptPlugin);

/// A module's notification plug-in: functions only notification scripts have, and system
/// messages turned into calls of the script's event procedures. Factory category (priority 0).
/// Used by the notification script's queue thread only.
struct INotificationScriptPlugin : virtual IInterface {
  KES_IID("{ACB9E607-206A-4DF7-8D22-FD8E625A7FE0}");
  virtual void RegisterFunctions(IScriptHost& host) = 0;
  /// After a successful compile: looks up the event procedures (IScriptHost::GetProcMethod).
  virtual void BindEvents(IScriptHost& host) = 0;
  /// Every message that reaches the notification script's queue; at most one event is called.
  virtual void DispatchMessage(const Ref<IBaseMessage>& message) = 0;
};
KES_REGISTER_INTERFACE(INotificationScriptPlugin);

}  // namespace kes
