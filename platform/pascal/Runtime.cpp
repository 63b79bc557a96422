// A compiled script's runtime state: globals, bindings, the stop request and the entry points.

#include "platform/pascal/Runtime.h"

#include <cassert>

#include "platform/pascal/Host.h"
#include "platform/pascal/Interpreter.h"

namespace kpascal {

void HostCall::SetStr(std::string_view s) {
  result = MakeStr(program_.Budget(), s);
}

// Keeps a wide string variable wide; an argument with any other tag becomes a plain string.
void HostCall::SetArgStr(std::size_t i, std::string_view s) {
  *args_[i] = MakeStr(program_.Budget(), s, args_[i]->tag == Tag::WStr ? Tag::WStr : Tag::Str);
}

// For row 3, column 5 in a.inc the text starts "Runtime error: a.inc(3,5) "; with an empty file
// name the parenthesis follows the space directly.
std::string FormatRunError(const RunError& e) {
  return "Runtime error: " + e.file + "(" + std::to_string(e.row) + "," + std::to_string(e.col) + ") " +
         e.message;
}

Executable::Executable(const Compilation& compilation)
    : compilation_(compilation), tree_(compilation.Checked()) {
  // Without a checked tree both maps stay empty, and Run and the routine calls return false before
  // touching it.
  if (tree_ == nullptr) return;
  for (const RRoutine* r : tree_->routines) {
    // Two indexes over the same routines: by name key for calls from the host, by symbol for
    // routine values in CallValue. emplace keeps the first entry if a key repeats.
    routines_.emplace(NameKey(r->symbol->name), r);
    bodies_.emplace(r->symbol, r);
  }
}

Executable::~Executable() {
  // Expires the Liveness handles first, so their holders see the program as gone before its values
  // are released.
  alive_.reset();
  globals_.clear();
  hostVariables_.clear();
  attachments_.clear();  // after the values that may hold the hosts' objects
}

const RRoutine* Executable::FindRoutine(std::string_view name) const {
  const auto found = routines_.find(NameKey(name));
  return found == routines_.end() ? nullptr : found->second;
}

Val& Executable::HostVariable(const Symbol* variable) {
  const auto found = hostVariables_.find(variable);
  if (found != hostVariables_.end()) return found->second;
  // References to the elements of an unordered_map survive later insertions, so a caller may keep
  // the returned one while other variables are added.
  return hostVariables_.emplace(variable, InitialValue(budget_, variable->type)).first->second;
}

void Executable::Bind(std::uint32_t hostId, HostFunction fn) {
  if (hostId >= kDenseIds) {
    const std::size_t k = hostId - kDenseIds;
    if (k < (std::size_t{1} << 24)) {  // a table of at most 16 M routines; beyond, the hash
      // Id kDenseIds + 2 gives k = 2 and grows the table to 3 entries; the gaps hold empty
      // functions, which Binding reports as null. Growth can move the entries, so pointers from
      // Binding do not survive it.
      if (k >= dense_.size()) dense_.resize(k + 1);
      dense_[k] = std::move(fn);
      return;
    }
  }
  bindings_[hostId] = std::move(fn);
}

void Executable::RequestStop() {
  {
    // The flag is set under the mutex so that Wait cannot test it, find it clear and then fall
    // asleep after the notification has already gone out.
    std::lock_guard lock(waitMutex_);
    stop_.store(true, std::memory_order_relaxed);
  }
  waitCv_.notify_all();
}

void Executable::Wait(std::chrono::milliseconds time) {
  std::unique_lock lock(waitMutex_);
  // The predicate is tested before sleeping, so a stop requested earlier ends the wait at once,
  // and spurious wakeups do not shorten it.
  waitCv_.wait_for(lock, time, [this] { return stop_.load(std::memory_order_relaxed); });
  if (stop_.load(std::memory_order_relaxed)) {
    ScriptError e;
    e.message = rt::kStopped;
    // Travels through ToRunError into RunError::stopped, which lets the host tell a requested stop
    // from a script failure.
    e.stop = true;
    throw e;
  }
}

namespace {

// One thread at a time runs a program. The thread running it may enter it again from a
// host routine (a callback into the script); another thread is refused.
struct Running {
  std::atomic<bool>& flag;
  std::atomic<std::thread::id>& runner;
  bool nested = false;
  bool busy = false;
  Running(std::atomic<bool>& f, std::atomic<std::thread::id>& r) : flag(f), runner(r) {
    // The exchange claims the program in one atomic step. A thread that loses before the winner
    // has stored its id reads the default id, which equals no running thread, and so counts as
    // busy.
    if (flag.exchange(true)) {
      if (runner.load() == std::this_thread::get_id())
        nested = true;
      else
        busy = true;
      return;
    }
    runner.store(std::this_thread::get_id());
  }
  ~Running() {
    // Only the outermost entry releases the claim; a nested callback must leave it for the run it
    // came from.
    if (nested || busy) return;
    // The id is cleared before the flag: in the other order a new owner could claim the flag and
    // then have its id wiped.
    runner.store(std::thread::id());
    flag.store(false);
  }
};

constexpr const char* kOtherThread = "Exception: the script runs on another thread";

void ToRunError(const ScriptError& e, const Compilation& c, RunError* out) {
  if (out == nullptr) return;
  out->message = e.message;
  out->stopped = e.stop;
  out->row = e.row;
  out->col = e.col;
  // Id 0 is the main file, reported as an empty name; an id beyond the source list gives an empty
  // name too.
  out->file = e.file != 0 && e.file < c.Sources().Count() ? c.Sources().Get(e.file).name : std::string();
}

}  // namespace

void Executable::PrepareGlobals() {
  // Globals are set up once and keep their values across later runs and calls.
  if (globalsReady_) return;
  globals_.resize(tree_->globalSlots);
  for (const Symbol* g : tree_->globals)
    globals_[g->slot] = InitialValue(budget_, g->type);
  // Set last, so if an initial value throws, the next entry builds the globals again from the
  // start.
  globalsReady_ = true;
}

bool Executable::Run(RunError* error) {
  if (tree_ == nullptr) {
    if (error != nullptr) error->message = "not compiled";
    return false;
  }
  Running running(running_, runner_);
  assert(!running.busy && "a program runs on one thread at a time");
  try {
    // Inside the try because building the initial values can itself raise an error or run out of
    // memory.
    PrepareGlobals();
    Machine machine(*this);
    machine.RunMain();
  } catch (const ScriptError& e) {
    ToRunError(e, compilation_, error);
    return false;
  } catch (const std::bad_alloc&) {
    ScriptError e;
    e.message = rt::kOutOfMemory;
    ToRunError(e, compilation_, error);
    return false;
  }
  return true;
}

bool Executable::Call(std::string_view name, std::vector<Val> args, Val* result, RunError* error) {
  if (tree_ == nullptr) return false;
  const RRoutine* routine = FindRoutine(name);
  // A wrong number of arguments is reported with the same message as an unknown name.
  if (routine == nullptr || routine->symbol->sig->params.size() != args.size()) {
    if (error != nullptr) error->message = "Unknown identifier '" + std::string(name) + "'";
    return false;
  }
  return CallRoutine(routine, std::move(args), result, error);
}

bool Executable::CallRoutine(const RRoutine* routine, std::vector<Val> args, Val* result, RunError* error) {
  if (tree_ == nullptr || routine == nullptr) return false;
  Running running(running_, runner_);
  // Refused before the globals are touched, since another thread is using them.
  if (running.busy) {
    if (error != nullptr) error->message = kOtherThread;
    return false;
  }
  try {
    PrepareGlobals();
    Machine machine(*this);
    Val r = machine.CallRoutine(routine, args);
    // Assigned only after the routine has returned, so a failed call leaves the caller's result as
    // it was.
    if (result != nullptr) *result = std::move(r);
  } catch (const ScriptError& e) {
    ToRunError(e, compilation_, error);
    return false;
  } catch (const std::bad_alloc&) {
    ScriptError e;
    e.message = rt::kOutOfMemory;
    ToRunError(e, compilation_, error);
    return false;
  }
  return true;
}

Val Executable::CallValue(const Val& routine, std::vector<Val> args) {
  if (routine.tag != Tag::Proc || routine.routine == nullptr) Raise(rt::kNullPointer);
  // Only this program's script routines are in bodies_; a value naming any other routine, or a
  // wrong argument count, raises a type mismatch.
  const auto found = bodies_.find(routine.routine);
  if (found == bodies_.end() || found->second->symbol->sig->params.size() != args.size())
    Raise(rt::kTypeMismatch);
  Running running(running_, runner_);
  if (running.busy) {
    // This function has no error parameter, so the refusal is thrown like the script's own errors.
    ScriptError e;
    e.message = kOtherThread;
    throw e;
  }
  PrepareGlobals();
  Machine machine(*this);
  return machine.CallRoutine(found->second, args);
}

}  // namespace kpascal
