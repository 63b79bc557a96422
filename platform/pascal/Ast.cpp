/*
 * Turns a finished syntax tree into compact bracketed text, and supplies the source spellings of
 * operators, parameter modes, routine kinds and calling conventions that this text uses. Each dump
 * call makes its own Dumper, which walks the nodes recursively and appends to one string that is
 * moved out at the end. Any chooses the layout from the node's kind and calls itself for the
 * children, while small helpers write names, lists and parameter groups. The tree is only read,
 * and the text depends on nothing but the tree and the positions flag.
 */
#include "platform/pascal/Ast.h"

#include <cstdio>

namespace kpascal {

// Neg and Sub share "-", and Identity and Add share "+", so the spelling alone doesn't identify
// the operator. In a dump the number of operands tells them apart: (- a) is a negation, (- a b) a
// subtraction.
const char* OpName(Op op) {
  switch (op) {
    case Op::Not:
      return "not";
    case Op::Neg:
      return "-";
    case Op::Identity:
      return "+";
    case Op::AddrOf:
      return "@";
    case Op::Mul:
      return "*";
    case Op::Divide:
      return "/";
    case Op::IntDiv:
      return "div";
    case Op::Mod:
      return "mod";
    case Op::And:
      return "and";
    case Op::Shl:
      return "shl";
    case Op::Shr:
      return "shr";
    case Op::As:
      return "as";
    case Op::Add:
      return "+";
    case Op::Sub:
      return "-";
    case Op::Or:
      return "or";
    case Op::Xor:
      return "xor";
    case Op::Eq:
      return "=";
    case Op::Ne:
      return "<>";
    case Op::Lt:
      return "<";
    case Op::Gt:
      return ">";
    case Op::Le:
      return "<=";
    case Op::Ge:
      return ">=";
    case Op::In:
      return "in";
    case Op::Is:
      return "is";
  }
  // Reached only when op holds a number outside the enumeration. With no default label in the
  // switch, a compiler that checks enum switches can report a newly added operator that has no
  // case.
  return "?";
}

// A value parameter has no keyword in the source, hence the empty string. Params tests for that
// mode first, so that no stray space is written.
const char* ParamModeName(ParamMode mode) {
  switch (mode) {
    case ParamMode::Value:
      return "";
    case ParamMode::Const:
      return "const";
    case ParamMode::Var:
      return "var";
    case ParamMode::Out:
      return "out";
  }
  return "";
}

const char* RoutineKindName(RoutineKind kind) {
  switch (kind) {
    case RoutineKind::Procedure:
      return "procedure";
    case RoutineKind::Function:
      return "function";
    case RoutineKind::Constructor:
      return "constructor";
  }
  return "procedure";
}

// Default yields an empty string because no convention was written; the routine dump leaves out
// the word and its space in that case.
const char* CallConvName(CallConv conv) {
  switch (conv) {
    case CallConv::Default:
      return "";
    case CallConv::Register:
      return "register";
    case CallConv::Pascal:
      return "pascal";
    case CallConv::Cdecl:
      return "cdecl";
    case CallConv::Stdcall:
      return "stdcall";
  }
  return "";
}

namespace {

/// Writes the tree depth first. Recursion depth is bounded by the parser's nesting limit.
class Dumper {
 public:
  explicit Dumper(bool positions) : positions_(positions) {}
  std::string out;

  // Appends the @row:col suffix, or nothing when positions are off, so callers needn't test the
  // flag themselves.
  void At(Pos p) {
    if (!positions_) return;
    out += '@';
    out += std::to_string(p.row);
    out += ':';
    out += std::to_string(p.col);
  }
  void Quoted(std::string_view s) {
    out += '\'';
    for (char c : s) {
      // An apostrophe is doubled as in Pascal source, so the end of the literal stays
      // recognisable: it's becomes 'it''s'.
      if (c == '\'') out += '\'';
      out += c;
    }
    out += '\'';
  }
  // Writes the identifier's own position, which can differ from that of the node holding it: in
  // a.b the member name starts later than the whole expression.
  void Name(const Ident& id) {
    out += id.name;
    At(id.pos);
  }
  // Puts spaces only between names, so the caller writes whatever comes before the first one. List
  // works the other way round.
  void Names(Span<Ident> ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (i > 0) out += ' ';
      Name(ids[i]);
    }
  }
  // Puts a space before each item, the first included. Callers therefore write their opening word
  // without a trailing space, and an empty list adds nothing: an empty block comes out as (begin).
  template <class T>
  void List(Span<const T*> items) {
    for (const T* n : items) {
      out += ' ';
      Any(n);
    }
  }
  // Gives each group its own brackets, so (a, b: Integer; var c) becomes ((a b: Integer) (var c)).
  // An untyped group has a null type and ends after its names; an empty list gives ().
  void Params(Span<ParamGroup> params) {
    out += '(';
    for (std::size_t i = 0; i < params.size(); ++i) {
      const ParamGroup& g = params[i];
      if (i > 0) out += ' ';
      out += '(';
      if (g.mode != ParamMode::Value) {
        out += ParamModeName(g.mode);
        out += ' ';
      }
      Names(g.names);
      if (g.type != nullptr) {
        out += ": ";
        Any(g.type);
      }
      out += ')';
    }
    out += ')';
  }

  void Any(const Node* n) {
    // A missing child is shown as a word instead of being dropped, and the return comes before
    // kind or pos is read. Optional parts that should leave no trace, such as an else statement,
    // are tested by their own case before calling here.
    if (n == nullptr) {
      out += "null";
      return;
    }
    // The casts below are unchecked and rely on kind matching the real node type, as NewNode sets
    // it. Cases end with break rather than return, because the position suffix is added after the
    // switch.
    switch (n->kind) {
      case NodeKind::IntLit:
        out += std::to_string(static_cast<const IntLit*>(n)->value);
        break;
      case NodeKind::RealLit: {
        // Seventeen significant digits are enough to tell any two doubles apart, and the longest
        // such text, about 24 characters, fits the buffer.
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.17g", static_cast<const RealLit*>(n)->value);
        out += buf;
        // The search starts where the new number begins, since an "e" in earlier output would
        // otherwise match. A value of 2 prints as "2" and gets ".0", so it can't be mistaken for
        // an integer; 0.5, 1e+20, inf and nan already contain one of the three characters and stay
        // as they are.
        if (out.find_first_of(".en", out.size() - std::string_view(buf).size()) == std::string::npos)
          out += ".0";
        break;
      }
      case NodeKind::StrLit: {
        const auto* s = static_cast<const StrLit*>(n);
        if (s->isChar) out += '#';
        Quoted(s->value);
        break;
      }
      case NodeKind::Nil:
        out += "nil";
        break;
      case NodeKind::Name:
        out += static_cast<const NameExpr*>(n)->name;
        break;
      case NodeKind::Unary: {
        const auto* u = static_cast<const UnaryExpr*>(n);
        out += '(';
        out += OpName(u->op);
        out += ' ';
        Any(u->operand);
        out += ')';
        break;
      }
      // Brackets show the grouping without any precedence rules: a - b - c, which leans left,
      // becomes (- (- a b) c).
      case NodeKind::Binary: {
        const auto* b = static_cast<const BinaryExpr*>(n);
        out += '(';
        out += OpName(b->op);
        out += ' ';
        Any(b->left);
        out += ' ';
        Any(b->right);
        out += ')';
        break;
      }
      case NodeKind::Call: {
        const auto* c = static_cast<const CallExpr*>(n);
        out += "(call ";
        Any(c->callee);
        List(c->args);
        out += ')';
        break;
      }
      case NodeKind::Index: {
        const auto* x = static_cast<const IndexExpr*>(n);
        out += "(index ";
        Any(x->base);
        List(x->indices);
        out += ')';
        break;
      }
      case NodeKind::Member: {
        const auto* m = static_cast<const MemberExpr*>(n);
        out += "(. ";
        Any(m->base);
        out += ' ';
        Name(m->member);
        out += ')';
        break;
      }
      case NodeKind::SetCtor: {
        const auto* s = static_cast<const SetCtor*>(n);
        out += '[';
        // Joins the elements here rather than through List, whose leading space would follow the
        // bracket. The set [a, b..c] gives [a (.. b c)].
        for (std::size_t i = 0; i < s->elements.size(); ++i) {
          if (i > 0) out += ' ';
          Any(s->elements[i]);
        }
        out += ']';
        break;
      }
      case NodeKind::Range: {
        const auto* r = static_cast<const RangeExpr*>(n);
        out += "(.. ";
        Any(r->low);
        out += ' ';
        Any(r->high);
        out += ')';
        break;
      }
      case NodeKind::NamedType:
        out += static_cast<const NamedType*>(n)->name;
        break;
      case NodeKind::EnumType:
        out += "(enum ";
        Names(static_cast<const EnumType*>(n)->members);
        out += ')';
        break;
      case NodeKind::SetType:
        out += "(set-of ";
        Any(static_cast<const SetType*>(n)->element);
        out += ')';
        break;
      case NodeKind::RecordType: {
        const auto* r = static_cast<const RecordType*>(n);
        out += "(record";
        for (const FieldGroup& f : r->fields) {
          out += " (";
          Names(f.names);
          out += ": ";
          Any(f.type);
          out += ')';
        }
        out += ')';
        break;
      }
      case NodeKind::ArrayType: {
        const auto* a = static_cast<const ArrayType*>(n);
        out += "(array ";
        // Three array forms share this node: bounds give (array 1 10 Byte), an index type gives
        // (array [Boolean] Byte), and neither gives (array Byte). When low is set, high is
        // expected to be set too.
        if (a->low != nullptr) {
          Any(a->low);
          out += ' ';
          Any(a->high);
          out += ' ';
        } else if (a->indexType != nullptr) {
          out += '[';
          Any(a->indexType);
          out += "] ";
        }
        Any(a->element);
        out += ')';
        break;
      }
      case NodeKind::ProcType: {
        const auto* p = static_cast<const ProcType*>(n);
        out += p->isFunction ? "(function " : "(procedure ";
        Params(p->params);
        if (p->result != nullptr) {
          out += ": ";
          Any(p->result);
        }
        if (p->ofObject) out += " of-object";
        out += ')';
        break;
      }
      case NodeKind::SubrangeType: {
        const auto* r = static_cast<const SubrangeType*>(n);
        out += "(subrange ";
        Any(r->low);
        out += ' ';
        Any(r->high);
        out += ')';
        break;
      }
      case NodeKind::Compound:
        out += "(begin";
        List(static_cast<const CompoundStmt*>(n)->body);
        out += ')';
        break;
      case NodeKind::Assign: {
        const auto* a = static_cast<const AssignStmt*>(n);
        out += "(:= ";
        Any(a->target);
        out += ' ';
        Any(a->value);
        out += ')';
        break;
      }
      case NodeKind::CallStmt:
        out += "(do ";
        Any(static_cast<const CallStmt*>(n)->call);
        out += ')';
        break;
      case NodeKind::If: {
        const auto* i = static_cast<const IfStmt*>(n);
        out += "(if ";
        Any(i->cond);
        out += ' ';
        Any(i->thenStmt);
        if (i->elseStmt != nullptr) {
          out += " else ";
          Any(i->elseStmt);
        }
        out += ')';
        break;
      }
      case NodeKind::Case: {
        const auto* c = static_cast<const CaseStmt*>(n);
        out += "(case ";
        Any(c->selector);
        for (const CaseBranch& b : c->branches) {
          out += " (";
          for (std::size_t i = 0; i < b.labels.size(); ++i) {
            if (i > 0) out += ' ';
            Any(b.labels[i]);
          }
          out += ": ";
          Any(b.body);
          out += ')';
        }
        // Tests the flag, not the length of the list, so an else part without statements still
        // shows as (else) and differs from a case that has none.
        if (c->hasElse) {
          out += " (else";
          List(c->elseBody);
          out += ')';
        }
        out += ')';
        break;
      }
      case NodeKind::For: {
        const auto* f = static_cast<const ForStmt*>(n);
        out += "(for ";
        Any(f->var);
        out += ' ';
        Any(f->from);
        out += f->downto ? " downto " : " to ";
        Any(f->to);
        out += ' ';
        Any(f->body);
        out += ')';
        break;
      }
      case NodeKind::While: {
        const auto* w = static_cast<const WhileStmt*>(n);
        out += "(while ";
        Any(w->cond);
        out += ' ';
        Any(w->body);
        out += ')';
        break;
      }
      case NodeKind::Repeat: {
        const auto* r = static_cast<const RepeatStmt*>(n);
        out += "(repeat";
        // The body comes before the condition, as in the source; with no statements the text is
        // (repeat until x).
        List(r->body);
        out += " until ";
        Any(r->cond);
        out += ')';
        break;
      }
      case NodeKind::Break:
        out += "break";
        break;
      case NodeKind::Continue:
        out += "continue";
        break;
      case NodeKind::Exit:
        out += "exit";
        break;
      case NodeKind::With: {
        const auto* w = static_cast<const WithStmt*>(n);
        out += "(with";
        List(w->objects);
        out += ' ';
        Any(w->body);
        out += ')';
        break;
      }
      case NodeKind::TryExcept: {
        const auto* t = static_cast<const TryExceptStmt*>(n);
        out += "(try";
        List(t->body);
        // The keyword separates two lists of any length, so even an empty handler leaves a visible
        // boundary: (try except).
        out += " except";
        List(t->handler);
        out += ')';
        break;
      }
      case NodeKind::TryFinally: {
        const auto* t = static_cast<const TryFinallyStmt*>(n);
        out += "(try";
        List(t->body);
        out += " finally";
        List(t->finally);
        out += ')';
        break;
      }
      case NodeKind::Goto:
        out += "(goto ";
        Name(static_cast<const GotoStmt*>(n)->label);
        out += ')';
        break;
      case NodeKind::Labeled: {
        const auto* l = static_cast<const LabeledStmt*>(n);
        out += "(label ";
        Name(l->label);
        out += ' ';
        Any(l->body);
        out += ')';
        break;
      }
      case NodeKind::Empty:
        out += "empty";
        break;
      case NodeKind::LabelDecl:
        // Opens with the same word as a labeled statement, but holds only names, while that one
        // has a single label followed by its statement.
        out += "(label ";
        Names(static_cast<const LabelDecl*>(n)->labels);
        out += ')';
        break;
      case NodeKind::ConstDecl: {
        const auto* c = static_cast<const ConstDecl*>(n);
        out += "(const ";
        Name(c->name);
        out += ' ';
        Any(c->value);
        out += ')';
        break;
      }
      case NodeKind::TypeDecl: {
        const auto* t = static_cast<const TypeDecl*>(n);
        out += "(type ";
        Name(t->name);
        out += ' ';
        Any(t->type);
        out += ')';
        break;
      }
      case NodeKind::VarDecl: {
        const auto* v = static_cast<const VarDecl*>(n);
        // The names get brackets of their own, which keeps them apart from the type: (var (a b)
        // Integer).
        out += "(var (";
        Names(v->names);
        out += ") ";
        Any(v->type);
        out += ')';
        break;
      }
      case NodeKind::Routine: {
        const auto* r = static_cast<const RoutineDecl*>(n);
        out += '(';
        out += RoutineKindName(r->routine);
        out += ' ';
        Name(r->name);
        out += ' ';
        Params(r->params);
        if (r->result != nullptr) {
          out += ": ";
          Any(r->result);
        }
        if (r->forward) out += " forward";
        if (r->external != nullptr) {
          out += " (external ";
          Quoted(r->external->function);
          out += ' ';
          Quoted(r->external->library);
          if (r->external->conv != CallConv::Default) {
            out += ' ';
            out += CallConvName(r->external->conv);
          }
          if (r->external->delayLoad) out += " delayload";
          out += ')';
        }
        List(r->locals);
        // A forward or external declaration has no body, and it is left out here rather than
        // written as "null".
        if (r->body != nullptr) {
          out += ' ';
          Any(r->body);
        }
        out += ')';
        break;
      }
      case NodeKind::Program: {
        const auto* p = static_cast<const Program*>(n);
        out += "(program";
        if (!p->name.name.empty()) {
          out += ' ';
          Name(p->name);
        }
        if (!p->uses.empty()) {
          out += " (uses ";
          Names(p->uses);
          out += ')';
        }
        List(p->decls);
        out += ' ';
        // Written without a test, so a program whose parsing stopped before the main block ends in
        // "null".
        Any(p->main);
        out += ')';
        break;
      }
    }
    // The suffix follows the node's closing text, so x := 1 with x at 2:3 and 1 at 2:8 gives (:=
    // x@2:3 1@2:8)@2:3. The program node gets none, though its name and children still do.
    if (n->kind != NodeKind::Program) At(n->pos);
  }

 private:
  bool positions_;
};

}  // namespace

// A null node gives the text "null".
std::string Dump(const Node* node, bool positions) {
  Dumper d(positions);
  d.Any(node);
  // A member of a local object isn't moved implicitly on return, so without the explicit move the
  // whole text would be copied.
  return std::move(d.out);
}

// Starts at Params because a parameter list isn't a node and has no kind for Any to switch on.
std::string DumpParams(Span<ParamGroup> params, bool positions) {
  Dumper d(positions);
  d.Params(params);
  return std::move(d.out);
}

}  // namespace kpascal
