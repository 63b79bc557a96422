#pragma once

#include <cstdint>
#include <string_view>

#include "platform/pascal/Arena.h"
#include "platform/pascal/Ast.h"
#include "platform/pascal/Types.h"

namespace kpascal {

// The checked, resolved tree: what the compiler to the executable form and the runtime take.
// Every expression has its static type, every name its symbol, every variable its slot,
// every call its target; implicit conversions are explicit nodes. Nodes live in the arena of
// the compilation that built them and are immutable afterwards.

enum class SymbolKind : std::uint8_t {
  Const,  // a folded constant (also enum members)
  Type,
  Var,      // a global or local variable, a parameter, or a routine's result
  Routine,  // a script, host or system routine, or an imported method
  Label,
};

/// Where a routine's code lives.
enum class RoutineOrigin : std::uint8_t {
  Script,     // a body in the script
  External,   // `external 'fn@lib'`
  Host,       // registered by the host (bound at run time; `hostId` says which)
  Intrinsic,  // built into the engine; `intrinsic` says which
};

/// The engine's built-in routines whose checking depends on their argument types.
enum class Intrinsic : std::uint8_t {
  None,
  Length,
  SetLength,
  High,
  Low,
  Inc,
  Dec,
  Ord,
  Chr,
  Succ,
  Pred,
  Assigned,
  Copy,
  Delete,
  Insert,
  SizeOf,
  Include,
  Exclude,
};

/// A folded constant value. Strings and sets point into the owning arena.
struct Value {
  std::int64_t i = 0;  // integers (UInt64 kept as its bits), ordinals, booleans
  double r = 0;
  std::string_view s;
  const std::uint64_t* set = nullptr;  // 4 words, 256 members
};

/// A declared name. Owned by the arena of the unit that declared it.
struct Symbol {
  SymbolKind kind = SymbolKind::Var;
  std::string_view name;
  Pos pos;
  const Type* type = nullptr;  // constants, variables; a type symbol's type
  // constants
  Value value;
  // variables
  bool global = false;
  bool isParam = false;
  bool isResult = false;
  ParamMode mode = ParamMode::Value;
  std::uint32_t slot = 0;  // index in the global area or in the routine's frame
  // routines (and host variables, whose origin is Host)
  RoutineOrigin origin = RoutineOrigin::Script;
  Intrinsic intrinsic = Intrinsic::None;
  const RoutineSig* sig = nullptr;
  const Symbol* nextOverload = nullptr;  // system routines only: the next candidate
  const RoutineDecl* decl = nullptr;     // script routines: the declaration with the body
  const Type* owner = nullptr;           // methods: their interface or class
  bool isConstructor = false;
  std::uint32_t hostId = 0;  // host routines: the registration's number
  bool engine = false;       // a system-unit routine the engine implements (hostId: its number)
  // labels
  bool labelSet = false;
  // usage, for the hints
  mutable bool used = false;
};

enum class RKind : std::uint8_t {
  Const,       // value; type
  Var,         // symbol (global or frame slot)
  Field,       // left.field (index in `index`)
  Index,       // left[right]: array or string element
  PropGet,     // left.property (args: index arguments), `prop`
  Call,        // symbol(args); left is the object for methods, or a procedural value when symbol is null
  Cast,        // type(left)
  Convert,     // left converted to `type` (integer to real, char to string, ...)
  Unary,       // op left
  Binary,      // left op right
  SetCtor,     // [args]; Range nodes for a..b
  OpenArray,   // [args] passed to an open-array parameter
  Range,       // left..right inside a set constructor
  RoutineRef,  // a routine as a procedural value (@P or P assigned to a procedural variable)
  Nil,
};

struct RExpr;

/// A checked expression.
struct RExpr {
  RKind kind;
  Pos pos;
  const Type* type;
  Op op = Op::Add;
  const Symbol* symbol = nullptr;
  const RExpr* left = nullptr;
  const RExpr* right = nullptr;
  Span<const RExpr*> args;
  const PropertyInfo* prop = nullptr;
  std::uint32_t index = 0;
  Value value;           // Const
  bool isConst = false;  // a compile-time constant (value is valid)
};

enum class SKind : std::uint8_t {
  Block,    // body
  Assign,   // target := value
  PropSet,  // target.prop[args] := value: `a` is the object, `prop`, args, `b` the value
  Call,     // a
  If,       // a then body[0] else body[1] (null when absent)
  Case,     // a; branches
  For,      // var `symbolVar`, a from, b to, down, body[0]
  While,    // a, body[0]
  Repeat,   // body, a
  Break,
  Continue,
  Exit,
  With,        // args (objects), body[0]
  TryExcept,   // body, handler
  TryFinally,  // body, handler
  Goto,        // label
  Labeled,     // label, body[0]
  Empty,
};

struct RStmt;

/// One branch of a checked case: folded labels (a value or a low..high range each).
struct RCaseLabel {
  Value low;
  Value high;
  bool range;
};
struct RCaseBranch {
  Span<RCaseLabel> labels;
  const RStmt* body;
};

/// A checked statement; `pos` is kept for runtime errors.
struct RStmt {
  SKind kind;
  Pos pos;
  const RExpr* a = nullptr;
  const RExpr* b = nullptr;
  Span<const RExpr*> args;
  const PropertyInfo* prop = nullptr;
  Span<const RStmt*> body;
  Span<const RStmt*> handler;
  Span<RCaseBranch> branches;
  const Symbol* var = nullptr;    // for
  const Symbol* label = nullptr;  // goto, labeled
  bool down = false;              // for
  bool hasElse = false;           // case
};

/// A checked script routine: its symbol, frame size and body.
struct RRoutine {
  const Symbol* symbol;
  std::uint32_t frameSlots;  // parameters, then the result (functions), then locals
  const Symbol* result;      // null for procedures
  const RStmt* body;
  Span<const Symbol*> locals;  // the local variables, for their initial values
};

/// A checked script: global slots, routines in source order and the main block.
struct RProgram {
  std::uint32_t globalSlots = 0;
  Span<const Symbol*> globals;
  Span<const RRoutine*> routines;
  const RStmt* main = nullptr;
};

}  // namespace kpascal
