#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/pascal/Runtime.h"

namespace kpascal {

/// Runs a program's checked tree on the calling thread: frames on a segmented stack (so
/// `var` references into frames stay valid), typed fast paths for integers, Booleans, reals
/// and string building. Made for one run or call and dropped afterwards; the program's
/// globals outlive it.
class Machine {
 public:
  explicit Machine(Executable& program);
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  void RunMain();
  Val CallRoutine(const RRoutine* routine, std::vector<Val>& args);

 private:
  enum class Flow : std::uint8_t { Normal, Break, Continue, Exit, Goto };
  struct Chunk {
    std::unique_ptr<Val[]> data;
    std::size_t size = 0;
    std::size_t used = 0;
  };
  struct RoutineInfo {
    const RRoutine* routine = nullptr;
    std::vector<Val> initial;  // the frame's initial values (locals and result)
  };

  // frames
  Val* PushFrame(std::size_t slots);
  void PopFrame(Val* frame, std::size_t slots);
  void EnterRoutine();
  RoutineInfo& Info(const Symbol* routine);

  Val& RawSlot(const Symbol* s) {
    if (!s->global) return frame_[s->slot];
    // The host's variables count as global too; they live beside the script's globals.
    if (s->origin == RoutineOrigin::Host) return program_.HostVariable(s);
    return globals_[s->slot];
  }
  Val& Slot(const Symbol* s) {
    Val& v = RawSlot(s);
    return v.tag == Tag::Ref ? *v.ref : v;
  }

  // statements
  Flow Exec(const RStmt* s);
  Flow ExecList(Span<const RStmt*> list);
  void Assign(const RStmt* s);
  Flow ExecFor(const RStmt* s);
  Flow ExecCase(const RStmt* s);
  Flow ExecTryExcept(const RStmt* s);
  Flow ExecTryFinally(const RStmt* s);
  Flow ExecWith(const RStmt* s);
  void CheckStop() {
    if (program_.stop_.load(std::memory_order_relaxed)) RaiseStop();
  }
  [[noreturn]] void RaiseStop();
  // Statements and expressions nest up to 1000 deep: each level checks the stack left.
  void CheckStack() const {
    if (reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < stackLimit_) Raise(rt::kStackRange);
  }
  /// Gives an error without a position the one of the statement running (`current_`).
  void Place(ScriptError& e) const;
  ScriptError OutOfMemory() const;

  // expressions
  std::int64_t EvalInt(const RExpr* e);
  // An integer operand: constants and variables without a call.
  std::int64_t Operand(const RExpr* e) {
    if (e->isConst) return e->value.i;
    if (e->kind == RKind::Var) return Slot(e->symbol).i;
    return EvalInt(e);
  }
  double EvalReal(const RExpr* e);
  double Num(const RExpr* e);
  Val Eval(const RExpr* e);
  Val EvalGeneral(const RExpr* e);
  Val ConstValue(const RExpr* e);
  Val* LRef(const RExpr* e);
  const Val* Peek(const RExpr* e, Val& temp);
  Val Concat(const RExpr* e);
  bool AppendInPlace(Val& target, const Symbol* var, const RExpr* value);
  std::int64_t BinaryInt(const RExpr* e);
  bool Compare(const RExpr* e);
  Val BinarySet(const RExpr* e);
  Val BinaryVariant(const RExpr* e);
  Val Convert(Val v, const Type* from, const Type* to, bool cast);
  Val MakeVariant(Val v, const Type* from);
  Val Index(const RExpr* e);
  Val WithValue(const RExpr* e, bool& found);

  // calls
  Val Call(const RExpr* e);
  Val CallScript(const Symbol* routine, Span<const RExpr*> args, const Type* procType);
  Val CallHost(const Symbol* routine, const RExpr* object, HostObject* self, Span<const RExpr*> args);
  Val Intrinsic(const RExpr* e);
  Val System(const Symbol* routine, Span<const RExpr*> args);
  Val PropGet(const RExpr* e);
  void PropSet(const RStmt* s);
  Val RefArg(const RExpr* arg);

  Executable& program_;
  MemoryBudget& budget_;
  Val* globals_;  // the program's globals, which do not move while a machine runs
  std::vector<Chunk> chunks_;
  std::size_t chunk_ = 0;
  Val* frame_ = nullptr;
  std::size_t depth_ = 0;
  std::uintptr_t stackLimit_ = 0;
  const Symbol* gotoLabel_ = nullptr;
  const RStmt* current_ = nullptr;           // the statement running (kept as raised while unwinding)
  HeapObj* holder_ = nullptr;                // the heap value holding the slot LRef answered last
  std::vector<std::unique_ptr<Val>> temps_;  // values that lvalues of calls and properties point into
  std::vector<ScriptError> handling_;        // the exceptions whose handlers run, innermost last
  struct WithEntry {
    const RExpr* object;
    Val value;
  };
  std::vector<WithEntry> with_;
  std::unordered_map<const Symbol*, std::unique_ptr<RoutineInfo>> infos_;
};

}  // namespace kpascal
