#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pascal/Arena.h"
#include "platform/pascal/Ast.h"
#include "platform/pascal/Messages.h"
#include "platform/pascal/Parser.h"
#include "platform/pascal/Preprocessor.h"
#include "platform/pascal/Semantic.h"
#include "platform/pascal/Source.h"

namespace kpascal {

class HostRegistry;

/// The options of one compilation, for the preprocessor and the parser.
struct CompileOptions {
  PreprocessOptions preprocess;
  ParseOptions parse;
};

/// Reads one script: preprocessing and parsing into a syntax tree, with the messages. Owns
/// the source texts, the tree and the messages, which live as long as this object. One
/// thread at a time; later passes take the tree from here.
class Compilation {
 public:
  Compilation() = default;
  Compilation(const Compilation&) = delete;
  Compilation& operator=(const Compilation&) = delete;

  /// Reads the main text (UTF-8) named `mainName` and its includes. True without errors.
  bool Parse(std::string mainName, std::string text, const CompileOptions& options = {});

  /// Checks the parsed tree against the host's registrations (names, types, the language's
  /// rules) into the checked tree; messages join those of parsing. True without errors.
  /// `maxErrors` as for parsing. Call after a successful Parse.
  bool Check(HostRegistry& host, std::size_t maxErrors = 1);

  const Program* Tree() const { return tree_; }
  /// The checked tree after a successful Check, else null.
  const RProgram* Checked() const { return checked_; }
  const MessageList& Messages() const { return messages_; }
  const SourceSet& Sources() const { return sources_; }
  /// Every message in its text form, in order.
  std::vector<std::string> FormattedMessages() const;
  /// Tokens handed to the parser (directives and skipped text not counted).
  std::size_t TokenCount() const { return tokens_; }
  /// Memory taken by the tree and the decoded strings.
  std::size_t TreeBytes() const { return arena_.Reserved(); }

 private:
  SourceSet sources_;
  Arena arena_;
  MessageList messages_;
  const Program* tree_ = nullptr;
  const RProgram* checked_ = nullptr;
  std::size_t tokens_ = 0;
};

/// Parses the declaration texts with which a host registers script functions, methods and
/// types ("function GetPlayer( iIndex : integer) : IPlayerControl", "set of byte"). The
/// trees live as long as this object. One thread at a time.
class DeclarationParser {
 public:
  /// A routine heading, or null with the reason (message text and column) in `error`.
  const RoutineDecl* ParseRoutine(std::string_view declaration, std::string* error = nullptr);
  /// A type, or null with the reason in `error`.
  const TypeNode* ParseType(std::string_view declaration, std::string* error = nullptr);

 private:
  SourceSet sources_;
  Arena arena_;
};

}  // namespace kpascal
