#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pascal/Arena.h"
#include "platform/pascal/Lexer.h"
#include "platform/pascal/Messages.h"
#include "platform/pascal/Source.h"
#include "platform/pascal/Token.h"

namespace kpascal {

/// What an include directive asks the host for.
struct IncludeRequest {
  std::string_view name;      // as written in the directive
  std::string_view fromFile;  // the (resolved) name of the file holding the directive
  std::string_view mainFile;  // the name of the main file of the compilation
};

/// The host's answer: the resolved name (used in messages and to refuse cycles) and the
/// UTF-8 text, or found = false.
struct IncludeResult {
  bool found = false;
  std::string resolvedName;
  std::string text;
};

/// Resolves include names. May throw: the include then counts as not found.
using IncludeResolver = std::function<IncludeResult(const IncludeRequest&)>;

/// How a compilation preprocesses: initial defines, the include resolver and the depth limit.
struct PreprocessOptions {
  std::vector<std::string> defines;  // defined before the first line (any letter case)
  IncludeResolver resolver;          // none: every include is "not found"
  std::size_t maxIncludeDepth = 20;  // includes open at once, the main file not counted
};

/// Turns the main text and its includes into one token stream: a stack of lexers, one per
/// open file, so every token keeps the position in its own file. Handles {$I}/{$INCLUDE},
/// {$DEFINE}, {$UNDEF}, {$IFDEF}, {$IFNDEF}, {$ELSE} and {$ENDIF}; any other directive is an
/// error. After an error it answers Tok::Stop. Used by the compiling thread only; the
/// sources, arena and messages must outlive the tokens.
class Preprocessor {
 public:
  Preprocessor(SourceSet& sources, Arena& arena, MessageList& messages, PreprocessOptions options);
  ~Preprocessor();

  /// Opens the main text (file id 0). False, with a message, when it is too large.
  bool Start(std::string mainName, std::string text);

  Token Next();

  std::size_t TokenCount() const { return tokens_; }

 private:
  struct Condition {
    bool active;        // tokens under it are compiled
    bool parentActive;  // the enclosing region was compiled
    bool seenElse;
  };
  struct Frame {
    std::unique_ptr<Lexer> lexer;
    std::vector<Condition> conditions;
  };

  bool Skipping() const;
  void Directive(const Token& t);
  bool Include(const Token& t, std::string_view name);
  bool IsDefined(std::string_view name) const;
  Token Stop(Pos pos, std::string text);
  const std::string& FileName(FileId id) const { return sources_.Get(id).name; }

  SourceSet& sources_;
  Arena& arena_;
  MessageList& messages_;
  PreprocessOptions options_;
  std::vector<std::string> defines_;  // upper case
  std::vector<Frame> stack_;
  std::size_t tokens_ = 0;
  bool stopped_ = false;
  Pos stopPos_;
};

}  // namespace kpascal
