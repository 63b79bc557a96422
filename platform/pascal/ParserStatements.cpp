/*
 * Parses statements and expressions into arena nodes. ParseStatements drives the statement side:
 * it calls ParseStatement repeatedly, catches Recover and resumes at the next statement, so one
 * faulty statement does not lose the rest of its list. Expressions descend through
 * ParseExpression, ParseSimple, ParseTerm and ParseFactor, from loosest to tightest binding, and
 * ParsePostfix then attaches calls, indexes and members. The shared counter `depth_` bounds both
 * recursion and the depth of trees built by loops.
 */
#include <algorithm>

#include "platform/pascal/Parser.h"

namespace kpascal {

namespace {

bool OneOf(Tok k, std::initializer_list<Tok> set) {
  return std::find(set.begin(), set.end(), k) != set.end();
}

// Tokens that can begin a statement: after a statement they mean a missing semicolon.
bool StartsStatement(Tok k) {
  switch (k) {
    case Tok::Identifier:
    case Tok::Integer:
    case Tok::KwBegin:
    case Tok::KwIf:
    case Tok::KwCase:
    case Tok::KwFor:
    case Tok::KwWhile:
    case Tok::KwRepeat:
    case Tok::KwWith:
    case Tok::KwTry:
    case Tok::KwGoto:
    case Tok::LParen:
      return true;
    default:
      return false;
  }
}

// Puts the nesting count back however the scope is left (operator chains count levels).
class RestoreDepth {
 public:
  // Saves the value rather than counting steps, so however many levels a loop has added, also when
  // an exception leaves it, the destructor undoes them together.
  explicit RestoreDepth(int& depth) : depth_(depth), saved_(depth) {}
  ~RestoreDepth() { depth_ = saved_; }
  RestoreDepth(const RestoreDepth&) = delete;
  RestoreDepth& operator=(const RestoreDepth&) = delete;

 private:
  int& depth_;
  int saved_;
};

// Tells whether an expression may stand alone as a call statement. A plain name qualifies because
// a procedure can be called without parentheses. Parentheses leave no node, so `(x as T).Run`
// qualifies as a member access, while `(a + b)` is a binary node and does not.
bool IsDesignator(const Expr* e) {
  switch (e->kind) {
    case NodeKind::Name:
    case NodeKind::Call:
    case NodeKind::Index:
    case NodeKind::Member:
      return true;
    default:
      return false;
  }
}

}  // namespace

const CompoundStmt* Parser::ParseCompound() {
  CompoundStmt* c = New<CompoundStmt>(tok_.pos);
  Advance();  // begin
  c->body = ParseStatements({Tok::KwEnd}, text::kEndExpected);
  c->endPos = tok_.pos;
  // The list normally stops on `end`. After a recovery it may stop at end of file or on a stop
  // token instead, and this call then aborts the parse.
  Expect(Tok::KwEnd, text::kEndExpected);
  return c;
}

// Consumes the semicolon it finds but leaves an end token for the list's owner. Each recovery thus
// either moves past a token or ends the list, so ParseStatements cannot spin.
void Parser::SkipToStatement(std::initializer_list<Tok> ends) {
  for (;;) {
    if (tok_.kind == Tok::Eof || tok_.kind == Tok::Stop || OneOf(tok_.kind, ends)) return;
    if (tok_.kind == Tok::Semicolon) {
      Advance();
      return;
    }
    Advance();
  }
}

Span<const Stmt*> Parser::ParseStatements(std::initializer_list<Tok> ends, const char* endMessage) {
  std::vector<const Stmt*> list;
  for (;;) {
    try {
      const Stmt* s = ParseStatement();
      // Empty statements are dropped from lists, so `a; ; b; end` gives two entries. Adding the
      // statement before the separator check keeps it when the semicolon after it is missing.
      if (s->kind != NodeKind::Empty) list.push_back(s);
      if (Accept(Tok::Semicolon)) continue;
      if (OneOf(tok_.kind, ends)) break;
      Fail(StartsStatement(tok_.kind) ? text::kSemicolonExpected : endMessage);
    } catch (Recover&) {
      SkipToStatement(ends);
      if (tok_.kind == Tok::Eof || tok_.kind == Tok::Stop || OneOf(tok_.kind, ends)) break;
    }
  }
  return arena_.Copy(list);
}

const Stmt* Parser::ParseStatement() {
  Depth depth(*this);
  const Pos pos = tok_.pos;
  switch (tok_.kind) {
    case Tok::KwBegin:
      return ParseCompound();
    case Tok::KwIf:
      return ParseIf();
    case Tok::KwCase:
      return ParseCase();
    case Tok::KwFor:
      return ParseFor();
    case Tok::KwWhile: {
      WhileStmt* w = New<WhileStmt>(pos);
      Advance();
      w->cond = ParseExpression();
      Expect(Tok::KwDo, text::kDoExpected);
      w->body = ParseStatement();
      return w;
    }
    case Tok::KwRepeat: {
      RepeatStmt* r = New<RepeatStmt>(pos);
      Advance();
      r->body = ParseStatements({Tok::KwUntil}, text::kUntilExpected);
      Expect(Tok::KwUntil, text::kUntilExpected);
      r->cond = ParseExpression();
      return r;
    }
    case Tok::KwWith: {
      WithStmt* w = New<WithStmt>(pos);
      Advance();
      std::vector<const Expr*> objects;
      objects.push_back(ParseExpression());
      while (Accept(Tok::Comma))
        objects.push_back(ParseExpression());
      w->objects = arena_.Copy(objects);
      Expect(Tok::KwDo, text::kDoExpected);
      w->body = ParseStatement();
      return w;
    }
    case Tok::KwTry:
      return ParseTry();
    case Tok::KwGoto: {
      GotoStmt* g = New<GotoStmt>(pos);
      Advance();
      g->label = ParseLabelName();
      return g;
    }
    case Tok::Integer: {
      LabeledStmt* l = New<LabeledStmt>(pos);
      l->label = ParseLabelName();
      Expect(Tok::Colon, text::kColonExpected);
      l->body = ParseStatement();
      return l;
    }
    case Tok::Identifier: {
      const Tok after = Peek().kind;
      if (after == Tok::Colon) {
        LabeledStmt* l = New<LabeledStmt>(pos);
        l->label = ExpectIdent();
        Advance();  // :
        l->body = ParseStatement();
        return l;
      }
      // break, continue and exit are statements unless the name is assigned or called.
      if (after != Tok::Assign && after != Tok::Period && after != Tok::LBracket && after != Tok::LParen) {
        if (IsWord("break")) {
          Advance();
          return New<BreakStmt>(pos);
        }
        if (IsWord("continue")) {
          Advance();
          return New<ContinueStmt>(pos);
        }
        if (IsWord("exit")) {
          Advance();
          return New<ExitStmt>(pos);
        }
      }
      break;
    }
    case Tok::LParen:
    case Tok::At:
    case Tok::String:
    case Tok::Real:
    case Tok::Minus:
    case Tok::Plus:
    case Tok::KwNot:
    case Tok::KwNil:
    case Tok::LBracket:
      // Not a statement, but read as an expression so the error says where it starts.
      break;
    default:
      // An empty statement: the list decides whether what follows may end it.
      return New<EmptyStmt>(pos);
  }
  // Only a factor is read, because ParseExpression would take `=` as a comparison. For `x = 5` the
  // target is `x` and `=` is still the current token, which lets the check below report that an
  // assignment was expected.
  const Expr* target = ParseFactor();
  if (Is(Tok::Assign)) {
    Advance();
    AssignStmt* a = New<AssignStmt>(pos);
    a->target = target;
    a->value = ParseExpression();
    return a;
  }
  if (Is(Tok::Equal)) Fail(text::kAssignmentExpected);
  // `tok_` is already past the expression, so the saved start position is used.
  if (!IsDesignator(target)) Fail(pos, text::kSyntaxError);
  CallStmt* c = New<CallStmt>(pos);
  c->call = target;
  return c;
}

const Stmt* Parser::ParseIf() {
  IfStmt* i = New<IfStmt>(tok_.pos);
  Advance();
  i->cond = ParseExpression();
  Expect(Tok::KwThen, text::kThenExpected);
  i->thenStmt = ParseStatement();
  // The innermost `if` takes the `else`, since its call returns first: in `if a then if b then x
  // else y`, `y` belongs to `if b`.
  if (Accept(Tok::KwElse)) i->elseStmt = ParseStatement();
  return i;
}

const Stmt* Parser::ParseCase() {
  CaseStmt* c = New<CaseStmt>(tok_.pos);
  Advance();
  c->selector = ParseExpression();
  Expect(Tok::KwOf, text::kOfExpected);
  std::vector<CaseBranch> branches;
  std::vector<const Expr*> labels;
  while (!Is(Tok::KwElse) && !Is(Tok::KwEnd)) {
    CaseBranch b{};
    b.pos = tok_.pos;
    labels.clear();
    labels.push_back(ParseRangeOrValue());
    while (Accept(Tok::Comma))
      labels.push_back(ParseRangeOrValue());
    b.labels = arena_.Copy(labels);
    Expect(Tok::Colon, text::kColonExpected);
    b.body = ParseStatement();
    branches.push_back(b);
    // The semicolon also decides who owns a following `else`. In `1: if a then b else c` the `if`
    // has already taken it; in `1: if a then b; else c` the loop condition sees it and it becomes
    // the case's own.
    if (!Accept(Tok::Semicolon)) break;
  }
  c->branches = arena_.Copy(branches);
  if (Accept(Tok::KwElse)) {
    // Tells an `else` with no statements from a missing one, as both leave an empty body.
    c->hasElse = true;
    c->elseBody = ParseStatements({Tok::KwEnd}, text::kEndExpected);
  }
  Expect(Tok::KwEnd, text::kEndExpected);
  return c;
}

const Stmt* Parser::ParseFor() {
  ForStmt* f = New<ForStmt>(tok_.pos);
  Advance();
  f->var = ParseFactor();
  Expect(Tok::Assign, text::kAssignmentExpected);
  f->from = ParseExpression();
  if (Accept(Tok::KwDownto))
    f->downto = true;
  else
    Expect(Tok::KwTo, text::kToExpected);
  f->to = ParseExpression();
  Expect(Tok::KwDo, text::kDoExpected);
  f->body = ParseStatement();
  return f;
}

const Stmt* Parser::ParseTry() {
  const Pos pos = tok_.pos;
  Advance();
  // Which node to build is known only after the body, so the body is held until `except` or
  // `finally` appears.
  const auto body = ParseStatements({Tok::KwExcept, Tok::KwFinally}, text::kExceptExpected);
  if (Accept(Tok::KwExcept)) {
    TryExceptStmt* t = New<TryExceptStmt>(pos);
    t->body = body;
    t->handler = ParseStatements({Tok::KwEnd}, text::kEndExpected);
    Expect(Tok::KwEnd, text::kEndExpected);
    return t;
  }
  if (Accept(Tok::KwFinally)) {
    TryFinallyStmt* t = New<TryFinallyStmt>(pos);
    t->body = body;
    t->finally = ParseStatements({Tok::KwEnd}, text::kEndExpected);
    Expect(Tok::KwEnd, text::kEndExpected);
    return t;
  }
  // Reached only when recovery ran into end of file or a stop token, since otherwise the list ends
  // on one of the two keywords.
  Fail(text::kExceptExpected);
}

const Expr* Parser::ParseRangeOrValue() {
  const Pos pos = tok_.pos;
  const Expr* low = ParseExpression();
  if (!Accept(Tok::DotDot)) return low;
  RangeExpr* r = New<RangeExpr>(pos);
  r->low = low;
  r->high = ParseExpression();
  return r;
}

// Reads at most one comparison, and comparisons bind loosest. In `a = 1 and b = 2` the right side
// becomes `1 and b`, and the second `=` is left for the caller to reject; such conditions need
// parentheses.
const Expr* Parser::ParseExpression() {
  const Pos pos = tok_.pos;
  const Expr* left = ParseSimple();
  Op op;
  switch (tok_.kind) {
    case Tok::Equal:
      op = Op::Eq;
      break;
    case Tok::NotEqual:
      op = Op::Ne;
      break;
    case Tok::Less:
      op = Op::Lt;
      break;
    case Tok::Greater:
      op = Op::Gt;
      break;
    case Tok::LessEqual:
      op = Op::Le;
      break;
    case Tok::GreaterEqual:
      op = Op::Ge;
      break;
    case Tok::KwIn:
      op = Op::In;
      break;
    case Tok::KwIs:
      op = Op::Is;
      break;
    default:
      return left;
  }
  Advance();
  BinaryExpr* b = New<BinaryExpr>(pos);
  b->op = op;
  b->left = left;
  b->right = ParseSimple();
  return b;
}

const Expr* Parser::ParseSimple() {
  const Pos pos = tok_.pos;
  const Expr* left = ParseTerm();
  // Levels added by the loop last until the whole chain is read, so they also count against the
  // operands. For an assignment directly in the main block `depth_` starts at 1, so 998 operators
  // fit; the 999th raises it to 1000 and its right operand fails in ParseFactor.
  const RestoreDepth restore(depth_);
  for (;;) {
    Op op;
    switch (tok_.kind) {
      case Tok::Plus:
        op = Op::Add;
        break;
      case Tok::Minus:
        op = Op::Sub;
        break;
      case Tok::KwOr:
        op = Op::Or;
        break;
      case Tok::KwXor:
        op = Op::Xor;
        break;
      default:
        return left;
    }
    // Every operator makes the left-leaning tree one level deeper.
    if (depth_ >= kMaxDepth) Fail(tok_.pos, text::kSyntaxError, true);
    ++depth_;
    Advance();
    BinaryExpr* b = New<BinaryExpr>(pos);
    b->op = op;
    b->left = left;
    b->right = ParseTerm();
    left = b;
  }
}

// `and`, `shl`, `shr` and `as` bind as tightly as `*`, and equal operators group to the left: `a
// shl 1 + b` is `(a shl 1) + b`, and `a div b * c` is `(a div b) * c`.
const Expr* Parser::ParseTerm() {
  const Pos pos = tok_.pos;
  const Expr* left = ParseFactor();
  const RestoreDepth restore(depth_);
  for (;;) {
    Op op;
    switch (tok_.kind) {
      case Tok::Star:
        op = Op::Mul;
        break;
      case Tok::Slash:
        op = Op::Divide;
        break;
      case Tok::KwDiv:
        op = Op::IntDiv;
        break;
      case Tok::KwMod:
        op = Op::Mod;
        break;
      case Tok::KwAnd:
        op = Op::And;
        break;
      case Tok::KwShl:
        op = Op::Shl;
        break;
      case Tok::KwShr:
        op = Op::Shr;
        break;
      case Tok::KwAs:
        op = Op::As;
        break;
      default:
        return left;
    }
    if (depth_ >= kMaxDepth) Fail(tok_.pos, text::kSyntaxError, true);
    ++depth_;
    Advance();
    BinaryExpr* b = New<BinaryExpr>(pos);
    b->op = op;
    b->left = left;
    b->right = ParseFactor();
    left = b;
  }
}

Span<const Expr*> Parser::ParseExprList(Tok close, const char* closeMessage) {
  std::vector<const Expr*> items;
  // An empty list is accepted, so `f()` yields a call without arguments.
  if (!Is(close)) {
    items.push_back(ParseExpression());
    while (Accept(Tok::Comma))
      items.push_back(ParseExpression());
  }
  Expect(close, closeMessage);
  return arena_.Copy(items);
}

const Expr* Parser::ParseFactor() {
  Depth depth(*this);
  const Pos pos = tok_.pos;
  const Expr* e = nullptr;
  switch (tok_.kind) {
    case Tok::KwNot:
    case Tok::Minus:
    case Tok::Plus:
    case Tok::At: {
      UnaryExpr* u = New<UnaryExpr>(pos);
      u->op = Is(Tok::KwNot) ? Op::Not : Is(Tok::Minus) ? Op::Neg : Is(Tok::Plus) ? Op::Identity : Op::AddrOf;
      Advance();
      // The operand is one factor with its postfixes: `-a * b` is `(-a) * b`, while `@a.b` takes
      // the address of `a.b`.
      u->operand = ParseFactor();
      return u;
    }
    case Tok::Integer: {
      IntLit* i = New<IntLit>(pos);
      i->value = tok_.integer;
      Advance();
      return i;
    }
    case Tok::Real: {
      RealLit* r = New<RealLit>(pos);
      r->value = tok_.real;
      Advance();
      return r;
    }
    case Tok::String: {
      StrLit* s = New<StrLit>(pos);
      s->value = tok_.str;
      // Judged by the source spelling, not the value: `#13` is a character, but `#13#10`, `#65'b'`
      // and even the quoted 'a' are not flagged.
      s->isChar = tok_.text.front() == '#' && tok_.text.find('#', 1) == std::string_view::npos &&
                  tok_.text.find('\'') == std::string_view::npos;
      Advance();
      e = s;
      break;
    }
    case Tok::KwNil:
      Advance();
      return New<NilLit>(pos);
    case Tok::Identifier: {
      NameExpr* n = New<NameExpr>(pos);
      n->name = tok_.text;
      Advance();
      e = n;
      break;
    }
    case Tok::LParen: {
      Advance();
      // Grouping shows only in the tree's shape: the result keeps the inner expression's node and
      // position.
      e = ParseExpression();
      Expect(Tok::RParen, text::kCloseParenExpected);
      break;
    }
    case Tok::LBracket: {
      SetCtor* s = New<SetCtor>(pos);
      Advance();
      std::vector<const Expr*> elements;
      if (!Is(Tok::RBracket)) {
        elements.push_back(ParseRangeOrValue());
        while (Accept(Tok::Comma))
          elements.push_back(ParseRangeOrValue());
      }
      Expect(Tok::RBracket, text::kCloseBracketExpected);
      s->elements = arena_.Copy(elements);
      return s;
    }
    default:
      Fail(text::kSyntaxError);
  }
  // Only strings, names and parenthesised expressions get here. Numbers, `nil`, set constructors
  // and unary expressions have returned, so a bracket after them is left to the caller.
  return ParsePostfix(e);
}

// Each round wraps `base` in a new node, so the last postfix is outermost: `a.b[1]` is an index
// over a member of `a`. The nodes keep the position where the base starts. Every link adds a
// level, as the chain deepens the tree without recursion.
const Expr* Parser::ParsePostfix(const Expr* base) {
  const RestoreDepth restore(depth_);
  for (;;) {
    if (!Is(Tok::LParen) && !Is(Tok::LBracket) && !Is(Tok::Period)) break;
    if (depth_ >= kMaxDepth) Fail(tok_.pos, text::kSyntaxError, true);
    ++depth_;
    if (Accept(Tok::LParen)) {
      CallExpr* c = New<CallExpr>(base->pos);
      c->callee = base;
      c->args = ParseExprList(Tok::RParen, text::kCloseParenExpected);
      base = c;
    } else if (Accept(Tok::LBracket)) {
      IndexExpr* x = New<IndexExpr>(base->pos);
      x->base = base;
      x->indices = ParseExprList(Tok::RBracket, text::kCloseBracketExpected);
      base = x;
    } else {
      // A period that ends the program ("end.") never reaches here: the postfix follows
      // an expression, and "end" is a keyword.
      Advance();
      MemberExpr* m = New<MemberExpr>(base->pos);
      m->base = base;
      m->member = ExpectIdent();
      base = m;
    }
  }
  return base;
}

}  // namespace kpascal
