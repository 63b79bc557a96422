/*
 * Builds the declaration and type parts of the syntax tree by recursive descent, handing block
 * bodies and constant values to the statement and expression methods of the same class. All
 * methods share the current token `tok_`, which Advance refills from the one-token lookahead or
 * the preprocessor; the constructor loads the first one. Errors leave through Fail as exceptions:
 * Recover lets ParseProgram skip to the next declaration, Abort ends the parse. Lists grow in
 * local vectors and are copied into the arena when complete.
 */
#include "platform/pascal/Parser.h"

#include <utility>

namespace kpascal {

Parser::Parser(Preprocessor& pp, Arena& arena, MessageList& messages, ParseOptions options)
    : pp_(pp), arena_(arena), messages_(messages), options_(std::move(options)) {
  if (options_.maxErrors == 0) options_.maxErrors = 1;
  Advance();
}

void Parser::Advance() {
  if (hasNext_) {
    tok_ = next_;
    hasNext_ = false;
  } else {
    tok_ = pp_.Next();
  }
}

const Token& Parser::Peek() {
  if (!hasNext_) {
    // After a stop token the lookahead repeats it instead of asking the preprocessor for more.
    next_ = tok_.kind == Tok::Stop ? tok_ : pp_.Next();
    hasNext_ = true;
  }
  return next_;
}

bool Parser::IsWord(const char* word) const {
  return tok_.kind == Tok::Identifier && SameName(tok_.text, word);
}

bool Parser::Accept(Tok k) {
  if (tok_.kind != k) return false;
  Advance();
  return true;
}

void Parser::Expect(Tok k, const char* message) {
  if (tok_.kind != k) Fail(message);
  Advance();
}

// Leaves by exception, so no caller runs on after an error. At end of file the caller's message
// and position give way to kUnexpectedEof at that token, and the parse aborts because there is
// nothing left to resume on. With maxErrors 3, the first two ordinary errors throw Recover and the
// third throws Abort.
void Parser::Fail(Pos pos, const std::string& message, bool fatal) {
  // A stopped token stream has reported its own error.
  if (tok_.kind == Tok::Stop) throw Abort{};
  const bool atEnd = tok_.kind == Tok::Eof;
  const Pos at = atEnd ? tok_.pos : pos;
  const std::string& shown = atEnd ? std::string(text::kUnexpectedEof) : message;
  const auto& items = messages_.Items();
  // A repeat of the last message at the same position is not listed again, but it still counts
  // towards the limit below.
  if (items.empty() || !(items.back().pos == at && items.back().text == shown)) {
    messages_.Add(MessageKind::Error, at, shown);
  }
  ++errors_;
  if (fatal || atEnd || errors_ >= options_.maxErrors) throw Abort{};
  throw Recover{};
}

Ident Parser::ExpectIdent() {
  if (tok_.kind != Tok::Identifier) Fail(text::kIdentifierExpected);
  Ident id{tok_.text, tok_.pos};
  Advance();
  return id;
}

const Program* Parser::ParseProgram() {
  Program* prog = New<Program>(tok_.pos);
  std::vector<const Decl*> decls;
  std::vector<Ident> uses;
  // Abort can arrive from any level below; what the vectors hold by then still goes into the tree
  // after the handler. A main block cut short this way is absent, because `main` is assigned only
  // when ParseCompound returns.
  try {
    if (Accept(Tok::KwProgram)) {
      try {
        prog->name = ExpectIdent();
        Expect(Tok::Semicolon, text::kSemicolonExpected);
      } catch (Recover&) {
        SkipToDeclaration(true);
      }
    }
    if (Is(Tok::KwUses)) {
      try {
        ParseUses(uses);
      } catch (Recover&) {
        SkipToDeclaration();
      }
    }
    for (;;) {
      try {
        if (ParseSection(decls, true)) continue;
        if (Is(Tok::KwBegin)) {
          prog->main = ParseCompound();
          // The text after "end." is not read at all: hosts append to scripts that may end
          // there already.
          if (!Is(Tok::Period)) Fail(text::kPeriodExpected);
          break;
        }
        Fail(text::kBeginExpected);
      } catch (Recover&) {
        // With `main` set the block itself was read, so the error was the missing period and
        // nothing remains to resynchronise.
        if (prog->main != nullptr) break;
        // `uses` must not stop this skip: nothing in the loop consumes it, so the loop would fail
        // on the same token until the error limit.
        SkipToDeclaration();
      }
    }
  } catch (Abort&) {
  }
  prog->decls = arena_.Copy(decls);
  prog->uses = arena_.Copy(uses);
  return prog;
}

// Stops on the keyword without consuming it. ParseProgram still moves forward, because each
// section method and ParseCompound consume their opening keyword before they can fail.
void Parser::SkipToDeclaration(bool orUses) {
  for (;;) {
    if (orUses && tok_.kind == Tok::KwUses) return;
    switch (tok_.kind) {
      case Tok::KwLabel:
      case Tok::KwConst:
      case Tok::KwType:
      case Tok::KwVar:
      case Tok::KwProcedure:
      case Tok::KwFunction:
      case Tok::KwBegin:
      case Tok::Eof:
      case Tok::Stop:
        return;
      default:
        Advance();
    }
  }
}

void Parser::ParseUses(std::vector<Ident>& uses) {
  Advance();
  do {
    const Ident unit = ExpectIdent();
    bool known = false;
    for (const auto& u : options_.units)
      if (SameName(u, unit.name)) known = true;
    // Reported at the unit's own position, as `tok_` is already past the name. With the default
    // units, `uses System, Foo;` keeps System and fails on Foo.
    if (!known) Fail(unit.pos, Format(text::kUnknownUnit, {std::string(unit.name)}));
    uses.push_back(unit);
  } while (Accept(Tok::Comma));
  Expect(Tok::Semicolon, text::kSemicolonExpected);
}

bool Parser::ParseSection(std::vector<const Decl*>& decls, bool global) {
  switch (tok_.kind) {
    case Tok::KwLabel:
      ParseLabelSection(decls);
      return true;
    case Tok::KwConst:
      ParseConstSection(decls);
      return true;
    case Tok::KwType:
      ParseTypeSection(decls);
      return true;
    case Tok::KwVar:
      ParseVarSection(decls);
      return true;
    case Tok::KwProcedure:
    case Tok::KwFunction:
      // Routines do not nest: with `global` false the keyword is left unread, and ParseRoutine
      // then fails because it wants `begin`.
      if (!global) return false;
      // The routine joins the list only once complete, so an error that its statement lists do not
      // absorb drops it whole.
      decls.push_back(ParseRoutine());
      return true;
    default:
      return false;
  }
}

Ident Parser::ParseLabelName() {
  if (tok_.kind == Tok::Integer) {
    Ident id{tok_.text, tok_.pos};
    Advance();
    return id;
  }
  return ExpectIdent();
}

void Parser::ParseLabelSection(std::vector<const Decl*>& decls) {
  LabelDecl* d = New<LabelDecl>(tok_.pos);
  Advance();
  std::vector<Ident> labels;
  do {
    labels.push_back(ParseLabelName());
  } while (Accept(Tok::Comma));
  d->labels = arena_.Copy(labels);
  // Added before the semicolon is checked, so a missing one does not lose the labels; the const,
  // type and var sections do likewise.
  decls.push_back(d);
  Expect(Tok::Semicolon, text::kSemicolonExpected);
}

void Parser::ParseConstSection(std::vector<const Decl*>& decls) {
  Advance();
  do {
    ConstDecl* d = New<ConstDecl>(tok_.pos);
    d->name = ExpectIdent();
    Expect(Tok::Equal, text::kEqualsExpected);
    d->value = ParseExpression();
    decls.push_back(d);
    Expect(Tok::Semicolon, text::kSemicolonExpected);
  } while (Is(Tok::Identifier));
}

void Parser::ParseTypeSection(std::vector<const Decl*>& decls) {
  Advance();
  do {
    TypeDecl* d = New<TypeDecl>(tok_.pos);
    d->name = ExpectIdent();
    Expect(Tok::Equal, text::kEqualsExpected);
    d->type = ParseType();
    decls.push_back(d);
    Expect(Tok::Semicolon, text::kSemicolonExpected);
  } while (Is(Tok::Identifier));
}

void Parser::ParseVarSection(std::vector<const Decl*>& decls) {
  Advance();
  std::vector<Ident> names;
  do {
    VarDecl* d = New<VarDecl>(tok_.pos);
    names.clear();
    names.push_back(ExpectIdent());
    while (Accept(Tok::Comma))
      names.push_back(ExpectIdent());
    Expect(Tok::Colon, text::kColonExpected);
    d->names = arena_.Copy(names);
    d->type = ParseType();
    decls.push_back(d);
    Expect(Tok::Semicolon, text::kSemicolonExpected);
  } while (Is(Tok::Identifier));
}

// Expects `tok_` on the introducing word, which the caller has matched to `kind`. It stops before
// any semicolon: ParseRoutine requires one there, ParseRoutineHeading does not.
RoutineDecl* Parser::ParseHeading(RoutineKind kind) {
  RoutineDecl* r = New<RoutineDecl>(tok_.pos);
  r->routine = kind;
  Advance();
  r->name = ExpectIdent();
  if (Is(Tok::LParen)) r->params = ParseParams();
  if (kind == RoutineKind::Function) {
    Expect(Tok::Colon, text::kColonExpected);
    r->result = ParseType();
  }
  return r;
}

const RoutineDecl* Parser::ParseRoutine() {
  RoutineDecl* r = ParseHeading(Is(Tok::KwFunction) ? RoutineKind::Function : RoutineKind::Procedure);
  Expect(Tok::Semicolon, text::kSemicolonExpected);
  if (IsWord("forward")) {
    Advance();
    r->forward = true;
    Expect(Tok::Semicolon, text::kSemicolonExpected);
    return r;
  }
  if (IsWord("external")) {
    r->external = ParseExternal();
    Expect(Tok::Semicolon, text::kSemicolonExpected);
    return r;
  }
  std::vector<const Decl*> locals;
  while (ParseSection(locals, false)) {
  }
  r->locals = arena_.Copy(locals);
  if (!Is(Tok::KwBegin)) Fail(text::kBeginExpected);
  r->body = ParseCompound();
  Expect(Tok::Semicolon, text::kSemicolonExpected);
  return r;
}

const ExternalSpec* Parser::ParseExternal() {
  Advance();
  if (!Is(Tok::String)) Fail(text::kStringExpected);
  ExternalSpec* e = arena_.Make<ExternalSpec>();
  e->pos = tok_.pos;
  std::string_view s = tok_.str;
  auto trim = [](std::string_view v) {
    while (!v.empty() && v.front() == ' ')
      v.remove_prefix(1);
    while (!v.empty() && v.back() == ' ')
      v.remove_suffix(1);
    return v;
  };
  s = trim(s);
  // Whatever follows the last space must be a known convention. A library name with a space
  // therefore needs one: 'F@my lib.dll cdecl' is accepted, 'F@my lib.dll' fails on `lib.dll`.
  const auto space = s.rfind(' ');
  if (space != std::string_view::npos) {
    const std::string_view word = s.substr(space + 1);
    if (SameName(word, "stdcall"))
      e->conv = CallConv::Stdcall;
    else if (SameName(word, "cdecl"))
      e->conv = CallConv::Cdecl;
    else if (SameName(word, "register"))
      e->conv = CallConv::Register;
    else if (SameName(word, "pascal"))
      e->conv = CallConv::Pascal;
    else
      Fail(text::kSyntaxError);
    s = trim(s.substr(0, space));
  }
  const auto at = s.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == s.size()) Fail(text::kSyntaxError);
  e->function = s.substr(0, at);
  e->library = s.substr(at + 1);
  Advance();
  if (IsWord("delayload")) {
    e->delayLoad = true;
    Advance();
  }
  return e;
}

Span<ParamGroup> Parser::ParseParams() {
  Advance();  // (
  std::vector<ParamGroup> groups;
  if (Accept(Tok::RParen)) return {};
  std::vector<Ident> names;
  for (;;) {
    ParamGroup g{};
    g.pos = tok_.pos;
    g.mode = ParamMode::Value;
    if (Accept(Tok::KwVar)) {
      g.mode = ParamMode::Var;
    } else if (Accept(Tok::KwConst)) {
      // `out` is a mode only when another identifier follows: `out x: T` has mode Out, while `out:
      // T` declares a parameter named `out`.
      g.mode = ParamMode::Const;
    } else if (IsWord("out") && Peek().kind == Tok::Identifier) {
      g.mode = ParamMode::Out;
      Advance();
    }
    names.clear();
    names.push_back(ExpectIdent());
    while (Accept(Tok::Comma))
      names.push_back(ExpectIdent());
    g.names = arena_.Copy(names);
    // Only `var` and `const` groups may leave out the type; value and `out` groups must give one.
    if (Accept(Tok::Colon)) {
      g.type = ParseType();
    } else if (g.mode == ParamMode::Value || g.mode == ParamMode::Out) {
      Fail(text::kColonExpected);
    }
    groups.push_back(g);
    if (!Accept(Tok::Semicolon)) break;
  }
  Expect(Tok::RParen, text::kCloseParenExpected);
  return arena_.Copy(groups);
}

const TypeNode* Parser::ParseType() {
  Depth depth(*this);
  const Pos pos = tok_.pos;
  switch (tok_.kind) {
    case Tok::LParen: {
      Advance();
      std::vector<Ident> members;
      members.push_back(ExpectIdent());
      while (Accept(Tok::Comma))
        members.push_back(ExpectIdent());
      Expect(Tok::RParen, text::kCloseParenExpected);
      EnumType* e = New<EnumType>(pos);
      e->members = arena_.Copy(members);
      return e;
    }
    case Tok::KwSet: {
      Advance();
      Expect(Tok::KwOf, text::kOfExpected);
      SetType* s = New<SetType>(pos);
      s->element = ParseType();
      return s;
    }
    case Tok::KwRecord:
      return ParseRecordType();
    case Tok::KwArray:
      return ParseArrayType();
    case Tok::KwProcedure:
    case Tok::KwFunction:
      return ParseProcType();
    case Tok::Identifier:
      // One token of lookahead tells `Low..High` from a type name, so a low bound that starts with
      // a name must be that name alone. Bounds starting with a number, string or sign may be
      // longer expressions.
      if (Peek().kind != Tok::DotDot) {
        NamedType* n = New<NamedType>(pos);
        n->name = tok_.text;
        Advance();
        return n;
      }
      break;
    case Tok::Integer:
    case Tok::String:
    case Tok::Minus:
    case Tok::Plus:
      break;
    default:
      Fail(text::kIdentifierExpected);
  }
  SubrangeType* r = New<SubrangeType>(pos);
  r->low = ParseSimple();
  Expect(Tok::DotDot, text::kSyntaxError);
  r->high = ParseSimple();
  return r;
}

const TypeNode* Parser::ParseRecordType() {
  RecordType* r = New<RecordType>(tok_.pos);
  Advance();
  std::vector<FieldGroup> fields;
  std::vector<Ident> names;
  while (Is(Tok::Identifier)) {
    names.clear();
    names.push_back(ExpectIdent());
    while (Accept(Tok::Comma))
      names.push_back(ExpectIdent());
    Expect(Tok::Colon, text::kColonExpected);
    FieldGroup f{};
    f.names = arena_.Copy(names);
    f.type = ParseType();
    fields.push_back(f);
    if (!Accept(Tok::Semicolon)) break;
  }
  Expect(Tok::KwEnd, text::kEndExpected);
  r->fields = arena_.Copy(fields);
  return r;
}

const TypeNode* Parser::ParseArrayType() {
  const Pos pos = tok_.pos;
  Advance();
  // Each index of array [a..b, c..d] of T is one more array level.
  std::vector<ArrayType*> levels;
  if (Accept(Tok::LBracket)) {
    do {
      ArrayType* a = New<ArrayType>(levels.empty() ? pos : tok_.pos);
      const Pos at = tok_.pos;
      // An index is read as an expression first, since only the token after it shows whether it is
      // a low bound. Without `..`, a lone name becomes the index type and anything else is an
      // error at the index's start.
      const Expr* low = ParseSimple();
      if (Accept(Tok::DotDot)) {
        a->low = low;
        a->high = ParseSimple();
      } else if (const auto* name = As<NameExpr>(low)) {
        NamedType* t = New<NamedType>(at);
        t->name = name->name;
        a->indexType = t;
      } else {
        Fail(at, text::kSyntaxError);
      }
      levels.push_back(a);
    } while (Accept(Tok::Comma));
    Expect(Tok::RBracket, text::kCloseBracketExpected);
  } else {
    levels.push_back(New<ArrayType>(pos));
  }
  Expect(Tok::KwOf, text::kOfExpected);
  const TypeNode* element = nullptr;
  // `array of const` is handled here because ParseType rejects the keyword; the element type
  // carries the keyword's own spelling as its name.
  if (Is(Tok::KwConst)) {
    NamedType* t = New<NamedType>(tok_.pos);
    t->name = tok_.text;
    Advance();
    element = t;
  } else {
    element = ParseType();
  }
  // Links from the last index outwards. For `array [0..1, 2..3] of Byte`, level 2..3 gets Byte,
  // level 0..1 gets level 2..3, and 0..1 is returned, just as for `array [0..1] of array [2..3] of
  // Byte`.
  for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
    (*it)->element = element;
    element = *it;
  }
  return element;
}

const TypeNode* Parser::ParseProcType() {
  ProcType* p = New<ProcType>(tok_.pos);
  p->isFunction = Is(Tok::KwFunction);
  Advance();
  if (Is(Tok::LParen)) p->params = ParseParams();
  if (p->isFunction) {
    Expect(Tok::Colon, text::kColonExpected);
    p->result = ParseType();
  }
  if (Accept(Tok::KwOf)) {
    if (!IsWord("object")) Fail(text::kSyntaxError);
    Advance();
    p->ofObject = true;
  }
  return p;
}

// Either exception from Fail ends in null, so `maxErrors` makes no difference to the result here.
// This is the one entry that accepts `constructor`.
const RoutineDecl* Parser::ParseRoutineHeading() {
  try {
    RoutineKind kind;
    if (Is(Tok::KwProcedure))
      kind = RoutineKind::Procedure;
    else if (Is(Tok::KwFunction))
      kind = RoutineKind::Function;
    else if (IsWord("constructor"))
      kind = RoutineKind::Constructor;
    else
      Fail(text::kSyntaxError);
    const RoutineDecl* r = ParseHeading(kind);
    Accept(Tok::Semicolon);
    // Anything left after the optional semicolon is an error, so a text with two declarations is
    // refused.
    if (!Is(Tok::Eof)) Fail(tok_.pos, text::kSyntaxError, true);
    return r;
  } catch (Abort&) {
  } catch (Recover&) {
  }
  return nullptr;
}

const TypeNode* Parser::ParseTypeText() {
  try {
    const TypeNode* t = ParseType();
    Accept(Tok::Semicolon);
    if (!Is(Tok::Eof)) Fail(tok_.pos, text::kSyntaxError, true);
    return t;
  } catch (Abort&) {
  } catch (Recover&) {
  }
  return nullptr;
}

}  // namespace kpascal
