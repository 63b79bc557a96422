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
#include <thread>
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
  HostCall(Executable& program, Val* const* args, std::size_t count, HostObject* self = nullptr)
      : program_(program), args_(args), count_(count), self_(self) {}
  std::size_t Count() const { return count_; }
  Val& Arg(std::size_t i) const { return *args_[i]; }
  std::int64_t Int(std::size_t i) const { return args_[i]->i; }
  double Real(std::size_t i) const { return args_[i]->r; }
  std::string_view Str(std::size_t i) const { return StrView(*args_[i]); }
  void SetInt(std::int64_t v) { result = Val::Int(v); }
  void SetReal(double v) { result = Val::Real(v); }
  bool Bool(std::size_t i) const { return args_[i]->i != 0; }
  void SetStr(std::string_view s);
  void SetBool(bool v) { result = Val::Int(v ? 1 : 0, VarType::Boolean); }
  /// Answers a host object (the result takes a reference of its own; null answers nil).
  void SetObject(HostObject* o) {
    result = Val();
    if (o != nullptr) o->AddRef();
    result.tag = Tag::Obj;
    result.vt = VarType::Unknown;
    result.obj = o;
  }
  /// Writes a `var` or `out` argument back into the script's variable.
  void SetArg(std::size_t i, Val v) { *args_[i] = std::move(v); }
  void SetArgInt(std::size_t i, std::int64_t v) { args_[i]->i = v; }
  void SetArgStr(std::size_t i, std::string_view s);
  /// The object whose method or property this is (null for plain routines and constructors).
  HostObject* Self() const { return self_; }
  /// The declared result type of the routine called or the property read (null for procedures
  /// and property writes), so a native making an object knows the interface or class it answers.
  const Type* ResultType() const { return resultType_; }
  void SetResultType(const Type* t) { resultType_ = t; }
  Executable& Owner() const { return program_; }
  Val result;

 private:
  Executable& program_;
  Val* const* args_;
  std::size_t count_;
  HostObject* self_;
  const Type* resultType_ = nullptr;
};

/// What natives see of one call: the arguments, `var`/`out` write-back, the result and `self`.
using CallFrame = HostCall;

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

  /// Binds the host routine registered with `hostId`. Numbers from `kDenseIds` on (the
  /// import interface's) are kept in a table by number, found without a hash.
  void Bind(std::uint32_t hostId, HostFunction fn);
  static constexpr std::uint32_t kDenseIds = 0x40000000;
  /// The routine bound to `hostId`, or null.
  const HostFunction* Binding(std::uint32_t hostId) const {
    if (hostId >= kDenseIds) {
      const std::size_t k = hostId - kDenseIds;
      if (k < dense_.size()) return dense_[k] ? &dense_[k] : nullptr;
    }
    const auto found = bindings_.find(hostId);
    return found != bindings_.end() && found->second ? &found->second : nullptr;
  }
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

  /// The script routine `name` (case-insensitive), or null.
  const RRoutine* FindRoutine(std::string_view name) const;
  /// Calls a script routine with arguments of its parameters' types. From inside a host
  /// routine of this program (a callback) it runs nested on the same thread; from another
  /// thread while the program runs it fails with an error: such callers post to the thread
  /// that runs the script.
  bool CallRoutine(const RRoutine* routine, std::vector<Val> args, Val* result = nullptr,
                   RunError* error = nullptr);
  /// Whether another thread runs the program now (a caller here must post to that thread).
  bool RunningElsewhere() const { return running_.load() && runner_.load() != std::this_thread::get_id(); }
  /// Calls a routine value (an event the script assigned) from a host routine of this
  /// program, on its thread; the script's exceptions pass on to the caller as they are.
  Val CallValue(const Val& routine, std::vector<Val> args);

  /// The decimal separator of StrToFloat and FloatToStr (the host's format settings).
  void SetDecimalSeparator(char c) { decimalSeparator_ = c; }
  char DecimalSeparator() const { return decimalSeparator_; }

  /// A host's per-program state under a key of its own (created empty); it ends with the
  /// program, after the script's globals.
  std::shared_ptr<void>& Attachment(const void* key) { return attachments_[key]; }
  /// Expires when the program ends, for handles that may outlive it.
  std::weak_ptr<const void> Liveness() const { return alive_; }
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
  std::vector<HostFunction> dense_;
  std::unordered_map<std::string, const RRoutine*> routines_;
  std::unordered_map<const Symbol*, const RRoutine*> bodies_;
  std::unordered_map<const Symbol*, Val> hostVariables_;
  std::unordered_map<const void*, std::shared_ptr<void>> attachments_;
  std::shared_ptr<const void> alive_ = std::make_shared<int>(0);
  HostDispatch* dispatch_ = nullptr;
  char decimalSeparator_ = '.';
  std::atomic<std::thread::id> runner_{};  // the thread running the program, while running_
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  std::mutex waitMutex_;
  std::condition_variable waitCv_;
};

}  // namespace kpascal
