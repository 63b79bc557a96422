#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/pascal/Arena.h"
#include "platform/pascal/Ast.h"
#include "platform/pascal/Host.h"
#include "platform/pascal/Messages.h"
#include "platform/pascal/Semantic.h"

namespace kpascal {

/// How the checker reports.
struct CheckOptions {
  /// Errors after which checking stops (1: at the first, as a host compiles).
  std::size_t maxErrors = 1;
};

/// The semantic pass: names, scopes, types and the language's rules over a parsed script,
/// into the checked tree (Semantic.h) with errors, warnings and hints. Names resolve
/// innermost first: `with` scopes, the routine's locals, the script's globals, the host's
/// registrations, the system unit. Used by one thread; the tree lives in `arena`.
class Checker {
 public:
  Checker(HostRegistry& host, Arena& arena, MessageList& messages, CheckOptions options = {});
  Checker(const Checker&) = delete;
  Checker& operator=(const Checker&) = delete;

  /// The checked script, or null when an error was found.
  const RProgram* Check(const Program* program);

 private:
  struct Fault {};  // an error was reported: skip the statement
  struct Abort {};  // the error limit was reached

  // A name or member as the parser cannot tell: a value, a type, a routine or a property.
  struct Ref {
    enum Kind { Value, TypeRef, Routine, Property } kind = Value;
    const RExpr* value = nullptr;  // Value; the object of a method or property (may be null)
    const Type* type = nullptr;    // TypeRef
    const Symbol* routine = nullptr;
    const PropertyInfo* prop = nullptr;
    Pos pos;
    std::string_view name;
  };
  struct WithScope {
    const RExpr* object;
  };
  struct Scope {
    std::unordered_map<std::string, Symbol*> names;
  };
  struct RoutineState {
    Symbol* symbol = nullptr;
    Symbol* result = nullptr;
    std::uint32_t slots = 0;
  };
  struct PendingGoto {
    const Symbol* label;
    Pos pos;
  };

  // messages
  [[noreturn]] void Error(Pos pos, const char* text, std::string arg = {});
  void Report(MessageKind kind, Pos pos, const char* text, std::string arg = {});

  // declarations
  void Declare(Scope& scope, Symbol* symbol);
  Symbol* NewSymbol(SymbolKind kind, const Ident& name);
  void DeclareSection(Span<const Decl*> decls, Scope& scope, bool global);
  void DeclareTypes(Span<const Decl*> decls, std::size_t& i, Scope& scope);
  const Type* ResolveTypeDecl(Symbol* symbol);
  void DeclareConst(const ConstDecl* decl, Scope& scope);
  void DeclareVars(const VarDecl* decl, Scope& scope, bool global);
  void DeclareRoutine(const RoutineDecl* decl);
  const RRoutine* CheckRoutine(Symbol* symbol);
  const Type* BuildType(const TypeNode* node, std::string_view name, Scope* enumScope);
  const RoutineSig* BuildSignature(Span<ParamGroup> params, const TypeNode* result);
  const Type* FindType(const Ident& name);
  void HintUnused(Scope& scope);

  // lookup
  const Symbol* FindSymbol(std::string_view name, Pos pos, bool& unresolved);
  Ref Lookup(const Ident& name, bool forCall = false);
  Ref RefOf(const Expr* e, bool forCall = false);
  Ref MemberOf(const RExpr* object, const Ident& member);

  // expressions
  const RExpr* Value(const Expr* e, const Type* expected = nullptr);
  const RExpr* ValueOf(const Ref& ref);
  const RExpr* Coerce(const RExpr* value, const Type* to, Pos pos);
  bool Fits(const RExpr* value, const Type* to) const;
  const RExpr* Binary(const BinaryExpr* e);
  const RExpr* Unary(const UnaryExpr* e);
  const RExpr* Call(const Expr* callee, Span<const Expr*> args, Pos pos);
  const RExpr* CallRoutine(const Symbol* routine, const RExpr* object, Span<const Expr*> args, Pos pos);
  const RExpr* CallIntrinsic(const Symbol* routine, Span<const Expr*> args, Pos pos);
  const RExpr* Cast(const Type* to, Span<const Expr*> args, Pos pos);
  const RExpr* Index(const IndexExpr* e);
  const RExpr* SetCtorValue(const SetCtor* e, const Type* expected);
  const RExpr* OpenArrayArg(const Expr* e, const Type* param);
  std::vector<const RExpr*> Arguments(const RoutineSig* sig, Span<const Expr*> args, Pos pos);
  const RExpr* Constant(Pos pos, const Type* type, kpascal::Value value);
  RExpr* Node(RKind kind, Pos pos, const Type* type);
  bool TryMember(const RExpr* object, const Ident& member, Ref& out);
  const Type* SetTypeOf(const Type* element);
  bool IsLValue(const RExpr* e) const;
  const RExpr* LValue(const Expr* e);
  const RExpr* ConstValue(const Expr* e);

  // statements
  const RStmt* Statement(const Stmt* s);
  Span<const RStmt*> Statements(Span<const Stmt*> list);
  const RStmt* Assign(const AssignStmt* s);
  const RStmt* CaseStmt(const kpascal::CaseStmt* s);
  const RStmt* ForStmt(const kpascal::ForStmt* s);
  const RStmt* NewStmt(SKind kind, Pos pos);
  void CheckLabels();

  HostRegistry& host_;
  Arena& arena_;
  MessageList& messages_;
  CheckOptions options_;
  const BuiltinTypes& bt_;
  std::size_t errors_ = 0;
  Scope globals_;
  Scope* locals_ = nullptr;
  std::vector<WithScope> with_;
  RoutineState* routine_ = nullptr;
  std::uint32_t globalSlots_ = 0;
  int loops_ = 0;
  std::vector<PendingGoto> gotos_;
  std::vector<Symbol*> routines_;  // script routines in declaration order
  std::vector<Symbol*> forwards_;
  std::vector<const Symbol*> globalVars_;
  std::unordered_map<const Symbol*, const TypeNode*> pendingTypes_;
};

}  // namespace kpascal
