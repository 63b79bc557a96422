#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/pascal/FrontEnd.h"
#include "platform/pascal/Semantic.h"
#include "platform/pascal/Value.h"

namespace kpascal {

class Executable;

/// One call of a host routine or method: the arguments (a `var` argument is the variable
/// itself, so writing it changes the script's variable) and the result to fill. Lives for
/// the call on the thread running the script.
class HostCall {
 public:
  HostCall(Executable& program, Val* const* args, std::size_t count)
      : program_(program), args_(args), count_(count) {}
  std::size_t Count() const { return count_; }
  Val& Arg(std::size_t i) const { return *args_[i]; }
  std::int64_t Int(std::size_t i) const { return args_[i]->i; }
  double Real(std::size_t i) const { return args_[i]->r; }
  std::string_view Str(std::size_t i) const { return StrView(*args_[i]); }
  void SetInt(std::int64_t v) { result = Val::Int(v); }
  void SetReal(double v) { result = Val::Real(v); }
  void SetStr(std::string_view s);
  Executable& Owner() const { return program_; }
  Val result;

 private:
  Executable& program_;
  Val* const* args_;
  std::size_t count_;
};

/// A host routine bound to a registration number.
using HostFunction = std::function<void(HostCall&)>;

/// Calls of a host object's methods and properties, in the slot order of its type's methods.
/// The host implements it next to `HostObject`; called on the thread running the script.
class HostDispatch {
 public:
  virtual void Invoke(HostObject* self, const Symbol* method, std::uint32_t slot, HostCall& call) = 0;
  virtual void GetProperty(HostObject* self, const PropertyInfo* prop, HostCall& call) = 0;
  virtual void SetProperty(HostObject* self, const PropertyInfo* prop, HostCall& call) = 0;

 protected:
  ~HostDispatch() = default;
};

/// Where and why a script ended with an error.
struct RunError {
  std::string message;
  std::string file;  // empty for the main file
  std::uint32_t row = 0, col = 0;
  bool stopped = false;
};

/// The host's text of a runtime error: "Runtime error: (row,col) text", with the file's name
/// before the parenthesis when it is an include.
std::string FormatRunError(const RunError& e);

/// A compiled script ready to run: its globals, bindings, memory budget and stop flag. Made
/// from a checked compilation, which must outlive it. One thread runs it at a time (a debug
/// assertion); `RequestStop` may be called from any thread. Programs share nothing, so
/// several run in parallel.
class Executable {
 public:
  static constexpr std::size_t kMaxFrames = 4096;
  static constexpr std::size_t kStackReserve = std::size_t{256} << 10;

  explicit Executable(const Compilation& compilation);
  ~Executable();
  Executable(const Executable&) = delete;
  Executable& operator=(const Executable&) = delete;

  /// Binds the host routine registered with `hostId`.
  void Bind(std::uint32_t hostId, HostFunction fn);
  /// The dispatcher of host objects' methods and properties (not owned; may be null).
  void SetDispatch(HostDispatch* dispatch) { dispatch_ = dispatch; }
  void SetMemoryLimit(std::size_t bytes) { budget_.limit = bytes; }
  std::size_t MemoryUsed() const { return budget_.used; }

  /// Runs the main block. False with the error when the script ended with one.
  bool Run(RunError* error = nullptr);
  /// Calls the script's routine `name` (case-insensitive) with value arguments; false with
  /// the error when it raised or there is no such routine. Strings and arrays in the result
  /// count against this program's budget: drop them before the program.
  bool Call(std::string_view name, std::vector<Val> args, Val* result = nullptr, RunError* error = nullptr);

  /// Asks the running script to end with "Script stopped"; any thread. It stays requested
  /// until `ClearStop`.
  void RequestStop();
  void ClearStop() { stop_.store(false, std::memory_order_relaxed); }
  bool StopRequested() const { return stop_.load(std::memory_order_relaxed); }
  /// Waits up to `time` on the running thread, ended early by a stop request (for waiting
  /// built-ins and host routines); raises "Script stopped" when stopped.
  void Wait(std::chrono::milliseconds time);

  /// The value of a variable the host registered, kept by this program from its first use
  /// (initially its type's initial value); the host may read and set it between runs.
  Val& HostVariable(const Symbol* variable);

  MemoryBudget& Budget() { return budget_; }
  const Compilation& Source() const { return compilation_; }

 private:
  friend class Machine;
  void PrepareGlobals();  // before a machine runs: it keeps the globals' address
  const Compilation& compilation_;
  const RProgram* tree_;
  MemoryBudget budget_;
  std::vector<Val> globals_;
  bool globalsReady_ = false;
  std::unordered_map<std::uint32_t, HostFunction> bindings_;
  std::unordered_map<std::string, const RRoutine*> routines_;
  std::unordered_map<const Symbol*, const RRoutine*> bodies_;
  std::unordered_map<const Symbol*, Val> hostVariables_;
  HostDispatch* dispatch_ = nullptr;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  std::mutex waitMutex_;
  std::condition_variable waitCv_;
};

}  // namespace kpascal
