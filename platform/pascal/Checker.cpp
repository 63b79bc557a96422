// The checker's declarations, scopes and statements; expressions are in CheckerExpressions.cpp.

#include "platform/pascal/Checker.h"

#include <algorithm>

#include "platform/pascal/Token.h"

namespace kpascal {

// Turns a parsed script into a checked tree, or into messages when it breaks the language's rules.
// Check walks the global declarations in source order, entering names in globals_ and checking a
// routine's body as soon as it is declared, then checks the main block. CheckRoutine points
// locals_ and routine_ at state on its own stack, and FindSymbol, DeclareVars and the label lookup
// read those members to tell a routine from the main block. An error travels as an exception:
// Fault abandons one declaration or statement and is caught near it, while Abort unwinds to Check.
Checker::Checker(HostRegistry& host, Arena& arena, MessageList& messages, CheckOptions options)
    : host_(host), arena_(arena), messages_(messages), options_(options), bt_(BuiltinTypes::Get()) {}

// An empty arg is still passed when the text contains %s, so the placeholder gets an argument even
// for an empty name.
void Checker::Report(MessageKind kind, Pos pos, const char* text, std::string arg) {
  std::vector<std::string> args;
  if (!arg.empty() || std::string_view(text).find("%s") != std::string_view::npos)
    args.push_back(std::move(arg));
  messages_.Add(kind, pos, Format(text, args));
}

// Never returns, so callers use a checked value right after the call without an else. With
// maxErrors at 3, the first two errors throw Fault and checking resumes at the nearest handler;
// the third throws Abort. With the default of 1 the first error already aborts, and the Fault
// handlers never run.
void Checker::Error(Pos pos, const char* text, std::string arg) {
  Report(MessageKind::Error, pos, text, std::move(arg));
  if (++errors_ >= options_.maxErrors) throw Abort{};
  throw Fault{};
}

Symbol* Checker::NewSymbol(SymbolKind kind, const Ident& name) {
  auto* s = arena_.Make<Symbol>();
  s->kind = kind;
  s->name = name.name;
  s->pos = name.pos;
  return s;
}

// On a clash the first symbol stays in the table, since emplace does not overwrite, and the error
// is placed at the later one. Names are compared by their NameKey, not by their spelling.
void Checker::Declare(Scope& scope, Symbol* symbol) {
  auto [it, added] = scope.names.emplace(NameKey(symbol->name), symbol);
  if (!added) Error(symbol->pos, text::kDuplicateIdentifier, std::string(symbol->name));
}

// ---- types

const Type* Checker::FindType(const Ident& name) {
  bool unresolved = false;
  const Symbol* s = FindSymbol(name.name, name.pos, unresolved);
  if (s == nullptr) {
    // Built-in types come last, so a script or host symbol of the same name hides them, even one
    // that is not a type and so ends in an error.
    if (const Type* t = bt_.byName(name.name)) return t;
    Error(name.pos, text::kUnknownType, std::string(name.name));
  }
  if (s->kind != SymbolKind::Type) Error(name.pos, text::kUnknownType, std::string(name.name));
  // A null type marks a declared name whose definition is not resolved yet. It is resolved here on
  // demand, which lets a type use a later one of the same run: for `A = B; B = Integer`, resolving
  // A arrives here for B and resolves it first.
  if (s->type == nullptr) {
    const auto it = pendingTypes_.find(s);
    // A type still being resolved names itself: a record containing itself or an alias cycle.
    if (it == pendingTypes_.end() || it->second == nullptr) Error(name.pos, text::kTypeMismatch);
    return ResolveTypeDecl(const_cast<Symbol*>(s));
  }
  return s->type;
}

// The builder calls back into the checker for names, constant bounds and errors. Members of an
// enumeration found inside the type become constants of enumScope, or of globals_ when it is null,
// so they share one namespace with the variables and routines there and can clash with them.
const Type* Checker::BuildType(const TypeNode* node, std::string_view name, Scope* enumScope) {
  TypeBuilder::Hooks hooks;
  hooks.findType = [this](const Ident& n) { return FindType(n); };
  hooks.ordinal = [this](const Expr* e, std::int64_t& v, const Type*& t) {
    const RExpr* c = ConstValue(e);
    // Error throws, so the hook's `return true` is reached only with an ordinal constant in v and
    // t.
    if (!IsOrdinal(c->type)) Error(e->pos, text::kTypeMismatch);
    v = c->value.i;
    t = c->type;
    return true;
  };
  hooks.error = [this](Pos pos, const char* text, std::string arg) { Error(pos, text, std::move(arg)); };
  TypeBuilder builder(arena_, hooks);
  return builder.Build(node, name,
                       [this, enumScope](const Ident& member, const Type* type, std::int64_t ordinal) {
                         Symbol* s = NewSymbol(SymbolKind::Const, member);
                         s->type = type;
                         s->value.i = ordinal;
                         s->used = true;
                         Declare(enumScope != nullptr ? *enumScope : globals_, s);
                       });
}

// A null result stands for a procedure; DeclareRoutine passes the result node only for functions.
const RoutineSig* Checker::BuildSignature(Span<ParamGroup> params, const TypeNode* result) {
  TypeBuilder::Hooks hooks;
  hooks.findType = [this](const Ident& n) { return FindType(n); };
  hooks.ordinal = [this](const Expr* e, std::int64_t& v, const Type*& t) {
    const RExpr* c = ConstValue(e);
    v = c->value.i;
    t = c->type;
    return true;
  };
  hooks.error = [this](Pos pos, const char* text, std::string arg) { Error(pos, text, std::move(arg)); };
  TypeBuilder builder(arena_, hooks);
  return builder.Signature(params, result);
}

// The symbol must have an entry in pendingTypes_, because the iterator is used without a test.
// While the type is built the entry stays with a null node, which is how FindType recognises a
// type that reaches itself.
const Type* Checker::ResolveTypeDecl(Symbol* symbol) {
  auto it = pendingTypes_.find(symbol);
  const TypeNode* node = it->second;
  it->second = nullptr;  // resolving
  Scope* scope = locals_ != nullptr ? locals_ : &globals_;
  const Type* t = BuildType(node, symbol->name, scope);
  if (t->name.empty()) {
    // An anonymous structure takes the declared name; an alias keeps its target's identity.
    auto* named = arena_.Make<Type>(*t);
    named->name = symbol->name;
    t = named;
  }
  symbol->type = t;
  pendingTypes_.erase(symbol);
  return t;
}

// Reads the run starting at i and moves i along with it, so the caller's loop does not visit those
// declarations again.
void Checker::DeclareTypes(Span<const Decl*> decls, std::size_t& i, Scope& scope) {
  // A run of type declarations: all names first, so a cycle among them is found as one.
  const std::size_t first = i;
  std::vector<Symbol*> run;
  for (; i < decls.size() && decls[i]->kind == NodeKind::TypeDecl; ++i) {
    const auto* d = static_cast<const TypeDecl*>(decls[i]);
    Symbol* s = NewSymbol(SymbolKind::Type, d->name);
    s->used = true;
    Declare(scope, s);
    pendingTypes_[s] = d->type;
    run.push_back(s);
  }
  (void)first;
  // An earlier type of the run may already have resolved this one through FindType, and its
  // pending entry is then gone.
  for (Symbol* s : run)
    if (s->type == nullptr) ResolveTypeDecl(s);
  // The caller's loop adds one itself. For types at 2, 3 and 4 the scan stops at 5, this steps
  // back to 4, and the caller goes on at 5.
  --i;
}

void Checker::DeclareConst(const ConstDecl* decl, Scope& scope) {
  // The value is checked before the name is declared, so a constant cannot refer to itself; its
  // own name inside the value means whatever was visible before.
  const RExpr* c = ConstValue(decl->value);
  Symbol* s = NewSymbol(SymbolKind::Const, decl->name);
  s->type = c->type;
  s->value = c->value;
  s->used = true;
  Declare(scope, s);
}

// The type is built once and shared, so `a, b: array ...` gives both variables the same type
// object. For a local, routine_ must be set, as its counter hands out the slot.
void Checker::DeclareVars(const VarDecl* decl, Scope& scope, bool global) {
  const Type* t = BuildType(decl->type, {}, &scope);
  for (const Ident& n : decl->names) {
    Symbol* s = NewSymbol(SymbolKind::Var, n);
    s->type = t;
    s->global = global;
    s->slot = global ? globalSlots_++ : routine_->slots++;
    // Declaring comes before the list of globals, so a duplicate throws and does not get into
    // globalVars_.
    Declare(scope, s);
    if (global) globalVars_.push_back(s);
  }
}

void Checker::DeclareSection(Span<const Decl*> decls, Scope& scope, bool global) {
  for (std::size_t i = 0; i < decls.size(); ++i) {
    const Decl* d = decls[i];
    // The handler sits inside the loop, so one bad declaration does not stop the ones after it.
    // Abort is not caught here and ends the whole check.
    try {
      switch (d->kind) {
        case NodeKind::LabelDecl:
          for (const Ident& l : static_cast<const LabelDecl*>(d)->labels) {
            Symbol* s = NewSymbol(SymbolKind::Label, l);
            s->used = true;
            Declare(scope, s);
          }
          break;
        case NodeKind::ConstDecl:
          DeclareConst(static_cast<const ConstDecl*>(d), scope);
          break;
        case NodeKind::TypeDecl:
          DeclareTypes(decls, i, scope);
          break;
        case NodeKind::VarDecl:
          DeclareVars(static_cast<const VarDecl*>(d), scope, global);
          break;
        case NodeKind::Routine:
          DeclareRoutine(static_cast<const RoutineDecl*>(d));
          break;
        default:
          break;
      }
    } catch (const Fault&) {
      // A fault can leave types of a run unresolved. With their entries dropped, a later use of
      // such a name finds a null type and no entry, and FindType reports it instead of resuming a
      // half-finished build.
      pendingTypes_.clear();
    }
  }
}

// ---- routines

void Checker::DeclareRoutine(const RoutineDecl* decl) {
  const RoutineSig* sig =
      BuildSignature(decl->params, decl->routine == RoutineKind::Function ? decl->result : nullptr);
  const auto found = globals_.names.find(NameKey(decl->name.name));
  if (found != globals_.names.end()) {
    Symbol* prior = found->second;
    // The body of a forward declaration; anything else of the name is a duplicate (script
    // routines do not overload).
    if (prior->kind == SymbolKind::Routine && prior->origin == RoutineOrigin::Script &&
        prior->decl != nullptr && prior->decl->forward && !decl->forward && decl->body != nullptr) {
      // A mismatch throws before the symbol leaves forwards_, so if checking goes on, Check also
      // reports the forward declaration as unsatisfied.
      if (!SameSignature(prior->sig, sig)) Error(decl->name.pos, text::kForwardMismatch);
      // The existing symbol is completed rather than replaced, so calls checked between the
      // forward declaration and the body already point at the right routine. decl and sig change
      // together because CheckRoutine matches parameter names between them.
      prior->decl = decl;
      prior->sig = sig;
      std::erase(forwards_, prior);
      routines_.push_back(prior);
      return;
    }
    Error(decl->name.pos, text::kDuplicateIdentifier, std::string(decl->name.name));
  }
  Symbol* s = NewSymbol(SymbolKind::Routine, decl->name);
  s->sig = sig;
  s->decl = decl;
  s->global = true;
  s->origin = decl->external != nullptr ? RoutineOrigin::External : RoutineOrigin::Script;
  Declare(globals_, s);
  // Sorts out what is still owed: a forward declaration waits for its body, and a routine with a
  // body is queued for checking. A declaration with neither joins no list, so it gets no body
  // check and no hint for being unused.
  if (decl->forward)
    forwards_.push_back(s);
  else if (decl->body != nullptr)
    routines_.push_back(s);
}

// Needs a symbol whose decl has a body and whose sig belongs to that decl. Slots are handed out in
// order: parameters, Result, then locals. For a function with two parameters they are 0 and 1,
// Result is 2 and the first local is 3.
const RRoutine* Checker::CheckRoutine(Symbol* symbol) {
  const RoutineDecl* decl = symbol->decl;
  Scope scope;
  RoutineState state;
  state.symbol = symbol;
  locals_ = &scope;
  routine_ = &state;
  // Cleared on entry because a routine left by a fault can leave its gotos behind, and they must
  // not be tested against this one.
  loops_ = 0;
  gotos_.clear();
  // Declared after scope and state, so it is destroyed before them, on a throw as well. Without it
  // locals_ and routine_ would point at dead stack objects when the next declaration is checked.
  struct Reset {
    Checker& c;
    ~Reset() {
      c.locals_ = nullptr;
      c.routine_ = nullptr;
      c.with_.clear();
    }
  } reset{*this};
  for (const ParamInfo& p : symbol->sig->params) {
    Symbol* ps = arena_.Make<Symbol>();
    ps->kind = SymbolKind::Var;
    ps->name = p.name;
    // An untyped var/const parameter takes any argument; the runtime gives it its type.
    ps->type = p.type != nullptr ? p.type : bt_.errorT;
    ps->isParam = true;
    ps->mode = p.mode;
    ps->used = true;
    ps->slot = state.slots++;
    // Finds the source position by comparing the address of the name's text, not its letters, so
    // it matches only when the signature was built from this same declaration.
    for (const ParamGroup& g : decl->params)
      for (const Ident& n : g.names)
        if (n.name.data() == p.name.data()) ps->pos = n.pos;
    Declare(scope, ps);
  }
  if (symbol->sig->result != nullptr) {
    Symbol* r = arena_.Make<Symbol>();
    r->kind = SymbolKind::Var;
    r->name = "Result";
    r->pos = decl->name.pos;
    r->type = symbol->sig->result;
    r->isResult = true;
    r->used = true;
    r->slot = state.slots++;
    // Entered under its key directly, before the locals, so a local declared with the same key is
    // reported as a duplicate.
    scope.names.emplace("result", r);
    state.result = r;
  }
  DeclareSection(decl->locals, scope, false);
  auto* rr = arena_.Make<RRoutine>();
  rr->symbol = symbol;
  rr->result = state.result;
  rr->body = Statement(decl->body);
  // Gathered from a hash map, so their order is unspecified; a variable's place in the frame is
  // its slot, not its index in this list.
  std::vector<const Symbol*> locals;
  for (const auto& [key, local] : scope.names)
    if (local->kind == SymbolKind::Var && !local->isParam && !local->isResult) locals.push_back(local);
  rr->locals = arena_.Copy(locals);
  // Labels and unused variables can be judged only after the whole body, since a goto may come
  // before its label and a use may be in the last statement.
  CheckLabels();
  HintUnused(scope);
  rr->frameSlots = state.slots;
  return rr;
}

void Checker::HintUnused(Scope& scope) {
  std::vector<const Symbol*> unused;
  for (const auto& [key, s] : scope.names)
    if (s->kind == SymbolKind::Var && !s->used && !s->isParam && !s->isResult) unused.push_back(s);
  // The map yields names in no fixed order; sorting by file, row and column makes the hints come
  // out in source order on every run.
  std::sort(unused.begin(), unused.end(), [](const Symbol* a, const Symbol* b) {
    return a->pos.file != b->pos.file ? a->pos.file < b->pos.file
           : a->pos.row != b->pos.row ? a->pos.row < b->pos.row
                                      : a->pos.col < b->pos.col;
  });
  for (const Symbol* s : unused)
    Report(MessageKind::Hint, s->pos, text::kVariableNeverUsed, std::string(s->name));
}

// Stops at the first goto whose label was never placed, because Error throws. The list is then
// left as it is and is cleared before the next routine or the main block.
void Checker::CheckLabels() {
  for (const PendingGoto& g : gotos_)
    if (!g.label->labelSet) Error(g.pos, text::kLabelNotSet, std::string(g.label->name));
  gotos_.clear();
}

// Returns null for a missing program or main block, at the error limit, and after any error at
// all. Names, slots and the error count are not reset, so a Checker serves one script.
const RProgram* Checker::Check(const Program* program) {
  if (program == nullptr || program->main == nullptr) return nullptr;
  auto* out = arena_.Make<RProgram>();
  std::vector<const RRoutine*> routines;
  try {
    // Declarations and bodies in source order: a body sees what is declared before it.
    for (std::size_t i = 0; i < program->decls.size(); ++i) {
      const Decl* d = program->decls[i];
      if (d->kind != NodeKind::Routine) {
        // Neighbouring declarations go to DeclareSection as one span, which keeps a run of types
        // whole. With a constant and two types at 0 to 2 and a routine at 3, end is 3, i becomes 2
        // and the loop moves on to 3. The first entry is not a routine, so end is at least before
        // + 1 and the span is never empty.
        const std::size_t before = i;
        std::size_t end = i;
        while (end < program->decls.size() && program->decls[end]->kind != NodeKind::Routine)
          ++end;
        DeclareSection(Span<const Decl*>{program->decls.data + before, end - before}, globals_, true);
        i = end - 1;
        continue;
      }
      const auto* rd = static_cast<const RoutineDecl*>(d);
      // The count shows whether DeclareRoutine queued a body; it stays the same for a forward
      // declaration or one without a body, and then there is nothing to check yet.
      const std::size_t had = routines_.size();
      try {
        DeclareRoutine(rd);
      } catch (const Fault&) {
        continue;
      }
      if (routines_.size() > had) {
        try {
          routines.push_back(CheckRoutine(routines_.back()));
        } catch (const Fault&) {
        }
      }
    }
    for (Symbol* f : forwards_) {
      // Error always throws, so the handler has to be inside the loop for each remaining forward
      // to get its own message.
      try {
        Error(f->pos, text::kUnsatisfiedForward, std::string(f->name));
      } catch (const Fault&) {
      }
    }
    // From here locals_ is null, so names and labels of the main block are looked up in globals_.
    loops_ = 0;
    gotos_.clear();
    try {
      out->main = Statement(program->main);
      CheckLabels();
    } catch (const Fault&) {
    }
    // Hints about globals wait until the main block is done, since any routine or the main block
    // may be the one that uses them.
    for (const Symbol* v : globalVars_)
      if (!v->used) Report(MessageKind::Hint, v->pos, text::kVariableNeverUsed, std::string(v->name));
    for (const Symbol* r : routines_)
      if (!r->used) Report(MessageKind::Hint, r->pos, text::kFunctionNeverUsed, std::string(r->name));
  } catch (const Abort&) {
    return nullptr;
  }
  if (errors_ > 0) return nullptr;
  out->globalSlots = globalSlots_;
  out->globals = arena_.Copy(globalVars_);
  out->routines = arena_.Copy(routines);
  return out;
}

// ---- lookup

const Symbol* Checker::FindSymbol(std::string_view name, Pos, bool& unresolved) {
  // Does not look at `with` scopes. unresolved is written only when the search reaches the host,
  // so the caller must set it to false first, as FindType does.
  const std::string key = NameKey(name);
  if (locals_ != nullptr) {
    const auto it = locals_->names.find(key);
    if (it != locals_->names.end()) return it->second;
  }
  const auto it = globals_.names.find(key);
  if (it != globals_.names.end()) return it->second;
  const HostRegistry::Found f = host_.Find(name);
  unresolved = f.unresolved;
  return f.symbol;
}

// ---- statements

const RStmt* Checker::NewStmt(SKind kind, Pos pos) {
  auto* s = arena_.Make<RStmt>();
  s->kind = kind;
  s->pos = pos;
  return s;
}

// The point where checking recovers inside a block: a faulty statement is left out and the next
// one is still checked. The result can therefore be shorter than the input, but the error has been
// counted, so Check does not return such a tree.
Span<const RStmt*> Checker::Statements(Span<const Stmt*> list) {
  std::vector<const RStmt*> out;
  out.reserve(list.size());
  for (const Stmt* s : list) {
    try {
      out.push_back(Statement(s));
    } catch (const Fault&) {
    }
  }
  return arena_.Copy(out);
}

namespace {

// A Variant passes because its content is known only at run time, and the Error kind passes so
// that no mismatch is reported for it here.
bool IsBooleanLike(const Type* t) {
  return t->kind == TypeKind::Boolean || t->kind == TypeKind::Variant || t->kind == TypeKind::Error;
}

}  // namespace

const RStmt* Checker::Statement(const Stmt* s) {
  // A missing statement, such as an absent body, becomes an Empty node, so the callers need no
  // test for null.
  if (s == nullptr) return NewStmt(SKind::Empty, {});
  switch (s->kind) {
    case NodeKind::Compound: {
      auto* r = const_cast<RStmt*>(NewStmt(SKind::Block, s->pos));
      r->body = Statements(static_cast<const CompoundStmt*>(s)->body);
      return r;
    }
    case NodeKind::Assign:
      return Assign(static_cast<const AssignStmt*>(s));
    case NodeKind::CallStmt: {
      const Expr* call = static_cast<const kpascal::CallStmt*>(s)->call;
      auto* r = const_cast<RStmt*>(NewStmt(SKind::Call, s->pos));
      // Pascal allows a call without parentheses: `P(1)` arrives as a call expression, while a
      // bare `P` is passed on as the callee with no arguments.
      if (const auto* c = As<CallExpr>(call))
        r->a = Call(c->callee, c->args, c->pos);
      else
        r->a = Call(call, {}, call->pos);
      return r;
    }
    case NodeKind::If: {
      const auto* n = static_cast<const IfStmt*>(s);
      auto* r = const_cast<RStmt*>(NewStmt(SKind::If, s->pos));
      r->a = Value(n->cond);
      if (!IsBooleanLike(r->a->type)) Error(n->cond->pos, text::kTypeMismatch);
      // Always two entries, then and else. A missing else stays null instead of turning into an
      // Empty node, so the two can be told apart.
      std::vector<const RStmt*> body{Statement(n->thenStmt),
                                     n->elseStmt != nullptr ? Statement(n->elseStmt) : nullptr};
      r->body = arena_.Copy(body);
      return r;
    }
    case NodeKind::Case:
      return CaseStmt(static_cast<const kpascal::CaseStmt*>(s));
    case NodeKind::For:
      return ForStmt(static_cast<const kpascal::ForStmt*>(s));
    case NodeKind::While: {
      const auto* n = static_cast<const WhileStmt*>(s);
      auto* r = const_cast<RStmt*>(NewStmt(SKind::While, s->pos));
      r->a = Value(n->cond);
      if (!IsBooleanLike(r->a->type)) Error(n->cond->pos, text::kTypeMismatch);
      ++loops_;
      // Lowers the count on a throw as well. Otherwise a fault in the body would leave loops_
      // raised, and a later Break outside any loop would be accepted.
      struct Leave {
        int& n;
        ~Leave() { --n; }
      } leave{loops_};
      std::vector<const RStmt*> body{Statement(n->body)};
      r->body = arena_.Copy(body);
      return r;
    }
    case NodeKind::Repeat: {
      const auto* n = static_cast<const RepeatStmt*>(s);
      // The inner block ends the loop's count before the condition is checked; the condition comes
      // after the body to keep messages in source order.
      auto* r = const_cast<RStmt*>(NewStmt(SKind::Repeat, s->pos));
      {
        ++loops_;
        struct Leave {
          int& n;
          ~Leave() { --n; }
        } leave{loops_};
        r->body = Statements(n->body);
      }
      r->a = Value(n->cond);
      if (!IsBooleanLike(r->a->type)) Error(n->cond->pos, text::kTypeMismatch);
      return r;
    }
    case NodeKind::Break:
    case NodeKind::Continue:
      if (loops_ == 0) Error(s->pos, text::kNotInLoop);
      return NewStmt(s->kind == NodeKind::Break ? SKind::Break : SKind::Continue, s->pos);
    case NodeKind::Exit:
      return NewStmt(SKind::Exit, s->pos);
    case NodeKind::With: {
      const auto* n = static_cast<const WithStmt*>(s);
      auto* r = const_cast<RStmt*>(NewStmt(SKind::With, s->pos));
      const std::size_t depth = with_.size();
      // Cuts the stack back to its earlier depth however the statement ends, including when a
      // later object of the list fails after the first was pushed.
      struct Pop {
        std::vector<WithScope>& w;
        std::size_t d;
        ~Pop() { w.resize(d); }
      } pop{with_, depth};
      std::vector<const RExpr*> objects;
      for (const Expr* o : n->objects) {
        const RExpr* v = Value(o);
        if (v->type->kind != TypeKind::Record && !IsObjectRef(v->type)) Error(o->pos, text::kTypeMismatch);
        objects.push_back(v);
        // Pushed at once, not after the loop, so in `with A, B do` the name B can already be found
        // as a member of A.
        with_.push_back(WithScope{v});
      }
      r->args = arena_.Copy(objects);
      std::vector<const RStmt*> body{Statement(n->body)};
      r->body = arena_.Copy(body);
      return r;
    }
    case NodeKind::TryExcept: {
      const auto* n = static_cast<const TryExceptStmt*>(s);
      auto* r = const_cast<RStmt*>(NewStmt(SKind::TryExcept, s->pos));
      r->body = Statements(n->body);
      r->handler = Statements(n->handler);
      return r;
    }
    case NodeKind::TryFinally: {
      const auto* n = static_cast<const TryFinallyStmt*>(s);
      auto* r = const_cast<RStmt*>(NewStmt(SKind::TryFinally, s->pos));
      r->body = Statements(n->body);
      r->handler = Statements(n->finally);
      return r;
    }
    case NodeKind::Goto:
    case NodeKind::Labeled: {
      const Ident& label = s->kind == NodeKind::Goto ? static_cast<const GotoStmt*>(s)->label
                                                     : static_cast<const LabeledStmt*>(s)->label;
      // Labels belong to the block that declares them: the routine or the main block.
      const Scope& scope = locals_ != nullptr ? *locals_ : globals_;
      // Looks in this one scope only and not through FindSymbol, so a routine cannot jump to a
      // label of the main block.
      const auto found = scope.names.find(NameKey(label.name));
      if (found == scope.names.end() || found->second->kind != SymbolKind::Label)
        Error(label.pos, text::kUnknownIdentifier, std::string(label.name));
      const Symbol* l = found->second;
      auto* r = const_cast<RStmt*>(NewStmt(s->kind == NodeKind::Goto ? SKind::Goto : SKind::Labeled, s->pos));
      r->label = l;
      if (s->kind == NodeKind::Goto) {
        // The label may be placed further down, so the jump is only noted here and CheckLabels
        // judges it at the end.
        gotos_.push_back(PendingGoto{l, s->pos});
      } else {
        // Set before the labelled statement is checked, so a fault in that statement does not also
        // make the gotos to this label fail.
        const_cast<Symbol*>(l)->labelSet = true;
        std::vector<const RStmt*> body{Statement(static_cast<const LabeledStmt*>(s)->body)};
        r->body = arena_.Copy(body);
      }
      return r;
    }
    case NodeKind::Empty:
      return NewStmt(SKind::Empty, s->pos);
    default:
      Error(s->pos, text::kSyntaxError);
  }
}

// Tries the property forms first, by member, by bare name and by index; each gives a PropSet with
// the object in a and the new value in b. What is left goes to LValue, which resolves the target
// itself. The value is checked with the target's type as the expected one and then coerced to it.
const RStmt* Checker::Assign(const AssignStmt* s) {
  // A property on the left is a setter call; anything else must be a variable.
  if (const auto* m = As<MemberExpr>(s->target)) {
    const Ref ref = RefOf(m);
    if (ref.kind == Ref::Property) {
      if (!ref.prop->canWrite) Error(m->member.pos, text::kReadOnlyProperty);
      // An indexed property needs its indices, so naming it without them is an error; the form
      // with indices is handled below.
      if (!ref.prop->indexParams.empty()) Error(m->member.pos, text::kInvalidParamCount);
      auto* r = const_cast<RStmt*>(NewStmt(SKind::PropSet, s->pos));
      r->a = ref.value;
      r->prop = ref.prop;
      r->b = Coerce(Value(s->value, ref.prop->type), ref.prop->type, s->value->pos);
      return r;
    }
  }
  if (const auto* n = As<NameExpr>(s->target)) {
    const Ref ref = Lookup(Ident{n->name, n->pos});
    if (ref.kind == Ref::Property) {
      if (!ref.prop->canWrite) Error(n->pos, text::kReadOnlyProperty);
      auto* r = const_cast<RStmt*>(NewStmt(SKind::PropSet, s->pos));
      r->a = ref.value;
      r->prop = ref.prop;
      r->b = Coerce(Value(s->value, ref.prop->type), ref.prop->type, s->value->pos);
      return r;
    }
  }
  if (const auto* ix = As<IndexExpr>(s->target)) {
    const Ref base = RefOf(ix->base);
    const PropertyInfo* prop = nullptr;
    const RExpr* object = nullptr;
    // Two forms lead to a setter with indices: `Obj.Items[0] := x` names the property, while
    // `Obj[0] := x` uses the class's default property. The search for a default starts at the
    // object's own class and climbs through the parents, so a derived class's default wins over an
    // inherited one.
    if (base.kind == Ref::Property && !base.prop->indexParams.empty()) {
      prop = base.prop;
      object = base.value;
    } else if (base.kind == Ref::Value && IsObjectRef(base.value->type)) {
      for (const Type* t = base.value->type; t != nullptr && prop == nullptr; t = t->cls->parent)
        for (const PropertyInfo& p : t->cls->properties)
          if (p.isDefault) prop = &p;
      object = base.value;
    }
    if (prop != nullptr) {
      if (!prop->canWrite) Error(ix->pos, text::kReadOnlyProperty);
      auto* r = const_cast<RStmt*>(NewStmt(SKind::PropSet, s->pos));
      r->a = object;
      r->prop = prop;
      // Must come before the loop, which uses the position of each index to read indexParams.
      if (ix->indices.size() != prop->indexParams.size()) Error(ix->pos, text::kInvalidParamCount);
      std::vector<const RExpr*> args;
      for (std::size_t i = 0; i < ix->indices.size(); ++i)
        args.push_back(Coerce(Value(ix->indices[i]), prop->indexParams[i].type, ix->indices[i]->pos));
      r->args = arena_.Copy(args);
      r->b = Coerce(Value(s->value, prop->type), prop->type, s->value->pos);
      return r;
    }
  }
  auto* r = const_cast<RStmt*>(NewStmt(SKind::Assign, s->pos));
  // Checked before the value because its type is what the value is checked against.
  r->a = LValue(s->target);
  r->b = Coerce(Value(s->value, r->a->type), r->a->type, s->value->pos);
  return r;
}

const RStmt* Checker::CaseStmt(const kpascal::CaseStmt* s) {
  auto* r = const_cast<RStmt*>(NewStmt(SKind::Case, s->pos));
  r->a = Value(s->selector);
  const Type* sel = r->a->type;
  const bool isString = sel->kind == TypeKind::String || sel->kind == TypeKind::WideString;
  // Strings are accepted besides ordinals and variants, but a range label is refused for them
  // below.
  if (!IsOrdinal(sel) && !isString && sel->kind != TypeKind::Variant)
    Error(s->selector->pos, text::kTypeMismatch);
  std::vector<RCaseBranch> branches;
  for (const CaseBranch& b : s->branches) {
    std::vector<RCaseLabel> labels;
    for (const Expr* l : b.labels) {
      // Labels are compared with `=`: constants are folded, strings allowed.
      if (const auto* range = As<RangeExpr>(l)) {
        const RExpr* lo = Coerce(ConstValue(range->low), sel, range->low->pos);
        const RExpr* hi = Coerce(ConstValue(range->high), sel, range->high->pos);
        if (isString) Error(range->pos, text::kTypeMismatch);
        // `1..5` is stored as 1, 5, true and a single `7` as 7, 7, false; the flag tells a range
        // from a single value even when both bounds are equal.
        labels.push_back(RCaseLabel{lo->value, hi->value, true});
      } else {
        const RExpr* v = Coerce(ConstValue(l), sel, l->pos);
        labels.push_back(RCaseLabel{v->value, v->value, false});
      }
    }
    branches.push_back(RCaseBranch{arena_.Copy(labels), Statement(b.body)});
  }
  r->branches = arena_.Copy(branches);
  // Kept apart from the handler so that an else with no statements still differs from no else.
  r->hasElse = s->hasElse;
  if (s->hasElse) r->handler = Statements(s->elseBody);
  return r;
}

const RStmt* Checker::ForStmt(const kpascal::ForStmt* s) {
  auto* r = const_cast<RStmt*>(NewStmt(SKind::For, s->pos));
  const RExpr* v = LValue(s->var);
  // The loop variable must be a plain variable, because the node keeps only its symbol; a field or
  // an array element is refused even if it is ordinal.
  if (v->kind != RKind::Var || !IsOrdinal(v->type)) Error(s->var->pos, text::kTypeMismatch);
  r->var = v->symbol;
  r->a = Coerce(Value(s->from, v->type), v->type, s->from->pos);
  r->b = Coerce(Value(s->to, v->type), v->type, s->to->pos);
  r->down = s->downto;
  // Raised only after the bounds are checked, so the count covers just the body.
  ++loops_;
  struct Leave {
    int& n;
    ~Leave() { --n; }
  } leave{loops_};
  std::vector<const RStmt*> body{Statement(s->body)};
  r->body = arena_.Copy(body);
  return r;
}

}  // namespace kpascal
