#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/interfaces/IInstanceData.h"
#include "core/object/Exceptions.h"
#include "core/object/InterfacedObject.h"
#include "platform/pascal/FrontEnd.h"
#include "platform/pascal/Host.h"
#include "platform/pascal/Import.h"
#include "platform/pascal/Runtime.h"
#include "platform/pascal/Source.h"
#include "scripting/ScriptInterface.h"

namespace kes {

/// A script that failed to compile or ended with a runtime error; the text is the host's.
KES_EXCEPTION(EScriptError, Exception)

/// The text of a runtime error: "Runtime error: (row,col) text" (translated), and " in " with
/// the include's name when the failing statement lies in an include.
std::string ScriptRuntimeErrorText(const kpascal::RunError& error);

/// Calls a routine found with GetProcMethod; raises EScriptError with the runtime error text when
/// it ends with an error or is unbound. Answers the routine's result.
template <class... A>
kpascal::Val CallScriptProc(kpascal::ScriptProc& proc, const A&... args) {
  auto r = proc.Call(args...);
  if (!r.ok) throw EScriptError(ScriptRuntimeErrorText(r.error));
  return std::move(r.value);
}
/// The same with values already made for the parameters' types.
kpascal::Val CallScriptProcValues(kpascal::ScriptProc& proc, std::vector<kpascal::Val> args);

/// The script host: the system's plug-ins, include files resolved against the main script's
/// folder or the root folder, and compile and run with fixed error texts. Its creator owns it
/// (made through Create) and uses it from one thread at a time; RequestStop may come from any
/// thread. Never changes the process's current directory.
class TKestrovaScript : public TSemiInterfacedObject, public virtual IScriptHost {
 public:
  /// Makes a host of class T and its plug-ins (CreatePlugins). An exception of a plug-in's
  /// RegisterImports leaves here; the plug-ins made before it are finalised.
  template <class T = TKestrovaScript, class... A>
  static std::unique_ptr<T> Create(Ref<IInstanceData> instance, A&&... args) {
    auto host = std::make_unique<T>(std::move(instance), std::forward<A>(args)...);
    host->CreatePlugins();
    return host;
  }
  /// Use Create, which also makes the plug-ins.
  explicit TKestrovaScript(Ref<IInstanceData> instance);
  ~TKestrovaScript() override;

  const Ref<IInstanceData>& Instance() const { return instance_; }
  /// The full name of the file the source came from; its folder is the base of relative includes.
  const std::string& ScriptFileName() const { return scriptFileName_; }
  void SetScriptFileName(std::string name) { scriptFileName_ = std::move(name); }
  /// The plug-ins in creation order (the core plug-in first).
  const std::vector<Ref<IScriptPlugin>>& ScriptPlugins() const { return plugins_; }
  /// The source text (UTF-8).
  const std::string& Script() const { return script_; }
  void SetScript(std::string text) { script_ = std::move(text); }
  /// Sets ScriptFileName to the file's full name and reads its text as core's ReadTextFile
  /// does (byte-order mark dropped, Windows-1252 converted); EFOpenError when unreadable.
  void LoadScriptFile(const std::filesystem::path& fileName);

  /// The folder the script's file functions take relative names against: the main script's
  /// folder after the first relative include, else the one its user set (empty: none).
  std::string WorkingFolder() const;
  void SetWorkingFolder(std::string folder);
  /// A file name as a script wrote it, for the script's file functions: "\" separates folders,
  /// a Windows name goes through the configured path mapping (unmapped, it names no file here),
  /// a relative name is taken against WorkingFolder() (the process's current directory without one).
  std::filesystem::path ResolveFileName(const std::string& name) const;

  // IScriptHost
  bool AddMethod(std::string_view declaration, const ScriptNative& native) override;
  bool AddFunction(std::string_view declaration, const ScriptNative& native) override;
  kpascal::ScriptProc GetProcMethod(std::string_view name) override;
  void AddPlugin(std::shared_ptr<kpascal::ImportComponent> component) override;
  void CompileScript() override;
  void ExecuteScript() override;

  /// Asks the running script to stop ("Script stopped"); any thread. Stays requested, also for
  /// a program compiled later.
  void RequestStop();
  /// Withdraws a stop request, so that the program's routines run again; any thread.
  void ClearStop();
  /// The compiled program (null before a successful compile).
  kpascal::Executable* Program() const { return program_.get(); }
  /// The names of import declarations that did not resolve in the last compile.
  const std::vector<std::string>& UnresolvedImports() const { return unresolved_; }

  /// Makes the core plug-in, then one plug-in of every class of the IScriptPlugin category in
  /// the factory's order, each registering its imports at once.
  virtual void CreatePlugins();

 protected:
  /// Inside the compile's registration window: every plug-in's RegisterFunctions in list order.
  virtual void DoOnCompile();
  /// The text of an include, or "not found".
  kpascal::IncludeResult DoOnNeedFile(const kpascal::IncludeRequest& request);
  /// Makes `plugin` register its imports and appends it.
  void AppendPlugin(const Ref<IScriptPlugin>& plugin);

 private:
  bool Declare(std::string_view declaration, const ScriptNative& native);
  void DropProgram() noexcept;

  Ref<IInstanceData> instance_;
  std::string scriptFileName_;
  std::string script_;
  std::vector<Ref<IScriptPlugin>> plugins_;
  std::vector<std::shared_ptr<kpascal::ImportComponent>> components_;
  std::string workingFolder_;
  bool relativeIncludeSeen_ = false;
  bool registering_ = false;
  std::vector<std::pair<std::uint32_t, kpascal::Native>> natives_;
  std::uint32_t nextId_ = 1;
  std::vector<std::string> unresolved_;
  // Destroyed from the bottom up: the program before its compilation, the compilation before
  // the registry it was checked against, the registry before the declarations it reads.
  std::unique_ptr<kpascal::DeclarationParser> declarations_;
  std::unique_ptr<kpascal::HostRegistry> registry_;
  std::unique_ptr<kpascal::ImportHost> imports_;
  std::unique_ptr<kpascal::Compilation> compilation_;
  std::unique_ptr<kpascal::Executable> program_;
  mutable std::mutex stopMutex_;  // guards program_ against RequestStop from other threads
  std::atomic<bool> stopRequested_{false};
};

}  // namespace kes
