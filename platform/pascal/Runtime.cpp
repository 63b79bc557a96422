// A compiled script's runtime state: globals, bindings, the stop request and the entry points.

#include "platform/pascal/Runtime.h"

#include <cassert>

#include "platform/pascal/Host.h"
#include "platform/pascal/Interpreter.h"

namespace kpascal {

void HostCall::SetStr(std::string_view s) {
  result = MakeStr(program_.Budget(), s);
}

std::string FormatRunError(const RunError& e) {
  return "Runtime error: " + e.file + "(" + std::to_string(e.row) + "," + std::to_string(e.col) + ") " +
         e.message;
}

Executable::Executable(const Compilation& compilation)
    : compilation_(compilation), tree_(compilation.Checked()) {
  if (tree_ == nullptr) return;
  for (const RRoutine* r : tree_->routines) {
    routines_.emplace(NameKey(r->symbol->name), r);
    bodies_.emplace(r->symbol, r);
  }
}

Executable::~Executable() {
  globals_.clear();
  hostVariables_.clear();
}

Val& Executable::HostVariable(const Symbol* variable) {
  const auto found = hostVariables_.find(variable);
  if (found != hostVariables_.end()) return found->second;
  return hostVariables_.emplace(variable, InitialValue(budget_, variable->type)).first->second;
}

void Executable::Bind(std::uint32_t hostId, HostFunction fn) {
  bindings_[hostId] = std::move(fn);
}

void Executable::RequestStop() {
  {
    std::lock_guard lock(waitMutex_);
    stop_.store(true, std::memory_order_relaxed);
  }
  waitCv_.notify_all();
}

void Executable::Wait(std::chrono::milliseconds time) {
  std::unique_lock lock(waitMutex_);
  waitCv_.wait_for(lock, time, [this] { return stop_.load(std::memory_order_relaxed); });
  if (stop_.load(std::memory_order_relaxed)) {
    ScriptError e;
    e.message = rt::kStopped;
    e.stop = true;
    throw e;
  }
}

namespace {

// One thread at a time runs a program; a second is a fault of the host.
struct Running {
  std::atomic<bool>& flag;
  explicit Running(std::atomic<bool>& f) : flag(f) {
    const bool was = flag.exchange(true);
    assert(!was && "a program runs on one thread at a time");
    (void)was;
  }
  ~Running() { flag.store(false); }
};

void ToRunError(const ScriptError& e, const Compilation& c, RunError* out) {
  if (out == nullptr) return;
  out->message = e.message;
  out->stopped = e.stop;
  out->row = e.row;
  out->col = e.col;
  out->file = e.file != 0 && e.file < c.Sources().Count() ? c.Sources().Get(e.file).name : std::string();
}

}  // namespace

void Executable::PrepareGlobals() {
  if (globalsReady_) return;
  globals_.resize(tree_->globalSlots);
  for (const Symbol* g : tree_->globals)
    globals_[g->slot] = InitialValue(budget_, g->type);
  globalsReady_ = true;
}

bool Executable::Run(RunError* error) {
  if (tree_ == nullptr) {
    if (error != nullptr) error->message = "not compiled";
    return false;
  }
  Running running(running_);
  try {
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
  const auto found = routines_.find(NameKey(name));
  if (found == routines_.end() || found->second->symbol->sig->params.size() != args.size()) {
    if (error != nullptr) error->message = "Unknown identifier '" + std::string(name) + "'";
    return false;
  }
  Running running(running_);
  try {
    PrepareGlobals();
    Machine machine(*this);
    Val r = machine.CallRoutine(found->second, args);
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

}  // namespace kpascal
