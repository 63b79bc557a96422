#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/pascal/Arena.h"
#include "platform/pascal/Source.h"

namespace kpascal {

/// The syntax tree. Every node carries the position of its first token; names keep the
/// spelling of the source (the language compares them ignoring letter case, see SameName).
/// Nodes live in the compilation's Arena and are never changed after parsing, so any thread
/// may read a finished tree.
enum class NodeKind : std::uint8_t {
  // expressions
  IntLit,
  RealLit,
  StrLit,
  Nil,
  Name,
  Unary,
  Binary,
  Call,
  Index,
  Member,
  SetCtor,
  Range,
  // types
  NamedType,
  EnumType,
  SetType,
  RecordType,
  ArrayType,
  ProcType,
  SubrangeType,
  // statements
  Compound,
  Assign,
  CallStmt,
  If,
  Case,
  For,
  While,
  Repeat,
  Break,
  Continue,
  Exit,
  With,
  TryExcept,
  TryFinally,
  Goto,
  Labeled,
  Empty,
  // declarations
  LabelDecl,
  ConstDecl,
  TypeDecl,
  VarDecl,
  Routine,
  Program,
};

/// The common head of every node: its kind and the position of its first token.
struct Node {
  NodeKind kind;
  Pos pos;
};

/// A name as written, with its position.
struct Ident {
  std::string_view name;
  Pos pos;
};

// ---- expressions

enum class Op : std::uint8_t {
  Not,
  Neg,
  Identity,
  AddrOf,  // unary
  Mul,
  Divide,
  IntDiv,
  Mod,
  And,
  Shl,
  Shr,
  As,  // multiplying
  Add,
  Sub,
  Or,
  Xor,  // adding
  Eq,
  Ne,
  Lt,
  Gt,
  Le,
  Ge,
  In,
  Is,  // relational
};
const char* OpName(Op op);

/// Base of the expression nodes.
struct Expr : Node {};

/// An integer constant (decimal or $hex), up to 2^64-1.
struct IntLit : Expr {
  static constexpr NodeKind kKind = NodeKind::IntLit;
  std::uint64_t value;
};
/// A real constant.
struct RealLit : Expr {
  static constexpr NodeKind kKind = NodeKind::RealLit;
  double value;
};
/// A string or character constant; `isChar` for a single #nn code without quotes, which
/// the language treats as a Char where one is expected.
struct StrLit : Expr {
  static constexpr NodeKind kKind = NodeKind::StrLit;
  std::string_view value;  // UTF-8
  bool isChar;
};
/// The constant nil.
struct NilLit : Expr {
  static constexpr NodeKind kKind = NodeKind::Nil;
};
/// A name used as a value, a routine or a type; the semantic pass tells which.
struct NameExpr : Expr {
  static constexpr NodeKind kKind = NodeKind::Name;
  std::string_view name;
};
/// not, unary minus and plus, @.
struct UnaryExpr : Expr {
  static constexpr NodeKind kKind = NodeKind::Unary;
  Op op;
  const Expr* operand;
};
/// An operator with two operands; chains lean left (a - b - c is (a - b) - c).
struct BinaryExpr : Expr {
  static constexpr NodeKind kKind = NodeKind::Binary;
  Op op;
  const Expr* left;
  const Expr* right;
};
/// f(a, b): also a type cast, which only the semantic pass can tell apart.
struct CallExpr : Expr {
  static constexpr NodeKind kKind = NodeKind::Call;
  const Expr* callee;
  Span<const Expr*> args;
};
/// a[i, j].
struct IndexExpr : Expr {
  static constexpr NodeKind kKind = NodeKind::Index;
  const Expr* base;
  Span<const Expr*> indices;
};
/// a.b: a field, method or property.
struct MemberExpr : Expr {
  static constexpr NodeKind kKind = NodeKind::Member;
  const Expr* base;
  Ident member;
};
/// [a, b..c]: a set or an open-array constructor, told apart by where it is used.
struct SetCtor : Expr {
  static constexpr NodeKind kKind = NodeKind::SetCtor;
  Span<const Expr*> elements;  // RangeExpr for b..c
};
/// low..high in set constructors and case labels.
struct RangeExpr : Expr {
  static constexpr NodeKind kKind = NodeKind::Range;
  const Expr* low;
  const Expr* high;
};

// ---- types

/// Base of the type nodes.
struct TypeNode : Node {};

/// A type by name (also string, integer and the other predefined types).
struct NamedType : TypeNode {
  static constexpr NodeKind kKind = NodeKind::NamedType;
  std::string_view name;
};
/// (a, b, c).
struct EnumType : TypeNode {
  static constexpr NodeKind kKind = NodeKind::EnumType;
  Span<Ident> members;
};
/// set of T.
struct SetType : TypeNode {
  static constexpr NodeKind kKind = NodeKind::SetType;
  const TypeNode* element;
};
/// a, b: T inside a record.
struct FieldGroup {
  Span<Ident> names;
  const TypeNode* type;
};
/// record ... end.
struct RecordType : TypeNode {
  static constexpr NodeKind kKind = NodeKind::RecordType;
  Span<FieldGroup> fields;
};
/// array [low..high] of T (static: `low` and `high` set), array [T] of T with an ordinal
/// type as index (`indexType` set) or array of T (dynamic, or open as a parameter).
struct ArrayType : TypeNode {
  static constexpr NodeKind kKind = NodeKind::ArrayType;
  const Expr* low;
  const Expr* high;
  const TypeNode* indexType;
  const TypeNode* element;
};
enum class ParamMode : std::uint8_t { Value, Const, Var, Out };
const char* ParamModeName(ParamMode mode);
/// [const|var|out] a, b: T; the type is null for untyped var/const parameters.
struct ParamGroup {
  ParamMode mode;
  Span<Ident> names;
  const TypeNode* type;
  Pos pos;
};
/// procedure(...) or function(...): T, optionally of object.
struct ProcType : TypeNode {
  static constexpr NodeKind kKind = NodeKind::ProcType;
  bool isFunction;
  bool ofObject;
  Span<ParamGroup> params;
  const TypeNode* result;
};
/// low..high as a type.
struct SubrangeType : TypeNode {
  static constexpr NodeKind kKind = NodeKind::SubrangeType;
  const Expr* low;
  const Expr* high;
};

// ---- statements

/// Base of the statement nodes.
struct Stmt : Node {};

/// begin ... end.
struct CompoundStmt : Stmt {
  static constexpr NodeKind kKind = NodeKind::Compound;
  Span<const Stmt*> body;
  Pos endPos;  // of the closing `end`
};
/// target := value.
struct AssignStmt : Stmt {
  static constexpr NodeKind kKind = NodeKind::Assign;
  const Expr* target;
  const Expr* value;
};
/// A call as a statement, with or without parentheses (`Beep;`, `obj.Run(1);`).
struct CallStmt : Stmt {
  static constexpr NodeKind kKind = NodeKind::CallStmt;
  const Expr* call;
};
/// if ... then ... [else ...].
struct IfStmt : Stmt {
  static constexpr NodeKind kKind = NodeKind::If;
  const Expr* cond;
  const Stmt* thenStmt;
  const Stmt* elseStmt;  // may be null
};
/// One branch of a case: its labels and statement.
struct CaseBranch {
  Span<const Expr*> labels;  // values and RangeExpr
  const Stmt* body;
  Pos pos;
};
/// case selector of ... [else ...] end.
struct CaseStmt : Stmt {
  static constexpr NodeKind kKind = NodeKind::Case;
  const Expr* selector;
  Span<CaseBranch> branches;
  bool hasElse;
  Span<const Stmt*> elseBody;
};
/// for var := from to|downto to do body.
struct ForStmt : Stmt {
  static constexpr NodeKind kKind = NodeKind::For;
  const Expr* var;
  const Expr* from;
  const Expr* to;
  bool downto;
  const Stmt* body;
};
/// while cond do body.
struct WhileStmt : Stmt {
  static constexpr NodeKind kKind = NodeKind::While;
  const Expr* cond;
  const Stmt* body;
};
/// repeat body until cond.
struct RepeatStmt : Stmt {
  static constexpr NodeKind kKind = NodeKind::Repeat;
  Span<const Stmt*> body;
  const Expr* cond;
};
/// break.
struct BreakStmt : Stmt {
  static constexpr NodeKind kKind = NodeKind::Break;
};
/// continue.
struct ContinueStmt : Stmt {
  static constexpr NodeKind kKind = NodeKind::Continue;
};
/// exit.
struct ExitStmt : Stmt {
  static constexpr NodeKind kKind = NodeKind::Exit;
};
/// with a, b do body.
struct WithStmt : Stmt {
  static constexpr NodeKind kKind = NodeKind::With;
  Span<const Expr*> objects;
  const Stmt* body;
};
/// try ... except ... end.
struct TryExceptStmt : Stmt {
  static constexpr NodeKind kKind = NodeKind::TryExcept;
  Span<const Stmt*> body;
  Span<const Stmt*> handler;
};
/// try ... finally ... end.
struct TryFinallyStmt : Stmt {
  static constexpr NodeKind kKind = NodeKind::TryFinally;
  Span<const Stmt*> body;
  Span<const Stmt*> finally;
};
/// goto label.
struct GotoStmt : Stmt {
  static constexpr NodeKind kKind = NodeKind::Goto;
  Ident label;
};
/// label: statement (labels are identifiers or digit sequences).
struct LabeledStmt : Stmt {
  static constexpr NodeKind kKind = NodeKind::Labeled;
  Ident label;
  const Stmt* body;
};
/// An empty statement (kept only where a statement is required, as a case branch).
struct EmptyStmt : Stmt {
  static constexpr NodeKind kKind = NodeKind::Empty;
};

// ---- declarations

/// Base of the declaration nodes.
struct Decl : Node {};

/// label a, 10;
struct LabelDecl : Decl {
  static constexpr NodeKind kKind = NodeKind::LabelDecl;
  Span<Ident> labels;
};
/// Name = constant expression;
struct ConstDecl : Decl {
  static constexpr NodeKind kKind = NodeKind::ConstDecl;
  Ident name;
  const Expr* value;
};
/// Name = type;
struct TypeDecl : Decl {
  static constexpr NodeKind kKind = NodeKind::TypeDecl;
  Ident name;
  const TypeNode* type;
};
/// a, b: T;
struct VarDecl : Decl {
  static constexpr NodeKind kKind = NodeKind::VarDecl;
  Span<Ident> names;
  const TypeNode* type;
};
enum class RoutineKind : std::uint8_t { Procedure, Function, Constructor };
const char* RoutineKindName(RoutineKind kind);
enum class CallConv : std::uint8_t { Default, Register, Pascal, Cdecl, Stdcall };
const char* CallConvName(CallConv conv);
/// external 'function@library [convention]' [delayload]
struct ExternalSpec {
  std::string_view function;
  std::string_view library;
  CallConv conv;
  bool delayLoad;
  Pos pos;
};
/// A procedure, function or (in host declarations) constructor, with its body or directive.
struct RoutineDecl : Decl {
  static constexpr NodeKind kKind = NodeKind::Routine;
  RoutineKind routine;
  Ident name;
  Span<ParamGroup> params;
  const TypeNode* result;  // functions only
  bool forward;
  const ExternalSpec* external;  // null unless external
  Span<const Decl*> locals;      // label, const, type and var sections of the body
  const CompoundStmt* body;      // null for forward and external declarations
};
/// A whole script: heading, uses, global declarations in source order and the main block.
struct Program : Node {
  static constexpr NodeKind kKind = NodeKind::Program;
  Ident name;  // empty without `program Name;`
  Span<Ident> uses;
  Span<const Decl*> decls;
  const CompoundStmt* main;  // null when parsing stopped before it
};

template <class T>
T* NewNode(Arena& arena, Pos pos) {
  T* n = arena.Make<T>();
  n->kind = T::kKind;
  n->pos = pos;
  return n;
}

template <class T>
const T* As(const Node* n) {
  return n != nullptr && n->kind == T::kKind ? static_cast<const T*>(n) : nullptr;
}

/// A one-line, Lisp-like text of a tree for tests and `kxs check --tree`; with `positions`
/// every node is followed by @row:col.
std::string Dump(const Node* node, bool positions = false);
std::string DumpParams(Span<ParamGroup> params, bool positions = false);

}  // namespace kpascal
