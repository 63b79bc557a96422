#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/pascal/Arena.h"
#include "platform/pascal/Ast.h"
#include "platform/pascal/Messages.h"
#include "platform/pascal/Preprocessor.h"
#include "platform/pascal/Token.h"

namespace kpascal {

/// How the parser reads: how many errors it reports and which units `uses` may name.
struct ParseOptions {
  /// Errors after which parsing stops. 1 stops at the first error, as a script host does;
  /// a larger value resynchronises at the next statement or declaration and reads on, so a
  /// checker can report several faults in one run.
  std::size_t maxErrors = 1;
  /// Units a `uses` clause may name (letter case ignored).
  std::vector<std::string> units = {"System"};
};

/// Recursive-descent parser from a preprocessor's tokens into the syntax tree in the arena.
/// Nesting (statements, expressions, types, operator chains) deeper than kMaxDepth is a
/// "Syntax error" at the token where it happens, so no input exhausts the stack. Used by
/// the compiling thread only; the preprocessor, arena and messages must outlive the tree.
class Parser {
 public:
  static constexpr int kMaxDepth = 1000;

  Parser(Preprocessor& pp, Arena& arena, MessageList& messages, ParseOptions options = {});

  /// A whole script. Always answers a tree; after an error it holds what was read.
  const Program* ParseProgram();
  /// A host's declaration text: "procedure Name(params)", "function Name(params): T" or
  /// "constructor Name(params)", with an optional ";". Null after an error.
  const RoutineDecl* ParseRoutineHeading();
  /// A host's type text ("set of byte", "(a, b)", "record ... end", "procedure (x: T)"),
  /// with an optional ";". Null after an error.
  const TypeNode* ParseTypeText();

 private:
  struct Abort {};    // stop parsing: error limit, end of file or a stopped token stream
  struct Recover {};  // resynchronise and read on
  class Depth;

  // tokens
  void Advance();
  const Token& Peek();
  bool Is(Tok k) const { return tok_.kind == k; }
  bool IsWord(const char* word) const;  // an identifier with this spelling (any case)
  bool Accept(Tok k);
  void Expect(Tok k, const char* message);
  [[noreturn]] void Fail(Pos pos, const std::string& message, bool fatal = false);
  [[noreturn]] void Fail(const char* message) { Fail(tok_.pos, message); }
  Ident ExpectIdent();
  template <class T>
  T* New(Pos pos) {
    return NewNode<T>(arena_, pos);
  }

  // declarations (Parser.cpp)
  void ParseUses(std::vector<Ident>& uses);
  bool ParseSection(std::vector<const Decl*>& decls, bool global);
  void ParseLabelSection(std::vector<const Decl*>& decls);
  void ParseConstSection(std::vector<const Decl*>& decls);
  void ParseTypeSection(std::vector<const Decl*>& decls);
  void ParseVarSection(std::vector<const Decl*>& decls);
  const RoutineDecl* ParseRoutine();
  RoutineDecl* ParseHeading(RoutineKind kind);
  Span<ParamGroup> ParseParams();
  const ExternalSpec* ParseExternal();
  void SkipToDeclaration(bool orUses = false);  // `uses` may follow only the program heading

  // types (Parser.cpp)
  const TypeNode* ParseType();
  const TypeNode* ParseArrayType();
  const TypeNode* ParseRecordType();
  const TypeNode* ParseProcType();

  // statements (ParserStatements.cpp)
  const CompoundStmt* ParseCompound();
  Span<const Stmt*> ParseStatements(std::initializer_list<Tok> ends, const char* endMessage);
  const Stmt* ParseStatement();
  const Stmt* ParseIf();
  const Stmt* ParseCase();
  const Stmt* ParseFor();
  const Stmt* ParseTry();
  Ident ParseLabelName();
  void SkipToStatement(std::initializer_list<Tok> ends);

  // expressions (ParserStatements.cpp)
  const Expr* ParseExpression();
  const Expr* ParseSimple();
  const Expr* ParseTerm();
  const Expr* ParseFactor();
  const Expr* ParsePostfix(const Expr* base);
  const Expr* ParseRangeOrValue();
  Span<const Expr*> ParseExprList(Tok close, const char* closeMessage);

  Preprocessor& pp_;
  Arena& arena_;
  MessageList& messages_;
  ParseOptions options_;
  Token tok_;
  Token next_;
  bool hasNext_ = false;
  int depth_ = 0;
  std::size_t errors_ = 0;
};

/// Counts one level of nesting for as long as it lives; past kMaxDepth it stops the parse.
class Parser::Depth {
 public:
  explicit Depth(Parser& p) : p_(p) {
    if (p_.depth_ >= kMaxDepth) p_.Fail(p_.tok_.pos, text::kSyntaxError, true);
    ++p_.depth_;
  }
  ~Depth() { --p_.depth_; }
  Depth(const Depth&) = delete;
  Depth& operator=(const Depth&) = delete;

 private:
  Parser& p_;
};

}  // namespace kpascal
