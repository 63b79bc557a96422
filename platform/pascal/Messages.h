#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pascal/Source.h"

namespace kpascal {

enum class MessageKind { Error, Warning, Hint };

/// One compiler message. Its text is stable: hosts, logs and the conformance corpus compare
/// it literally, so the texts below never change wording.
struct Message {
  MessageKind kind = MessageKind::Error;
  Pos pos;
  std::string text;
};

/// The fixed message texts ("%s" and "%d" are filled in by `Format`).
namespace text {
inline constexpr const char* kUnexpectedEof = "Unexpected end of file";
inline constexpr const char* kIdentifierExpected = "Identifier expected";
inline constexpr const char* kSyntaxError = "Syntax error";
inline constexpr const char* kSemicolonExpected = "Semicolon (';') expected";
inline constexpr const char* kBeginExpected = "'BEGIN' expected";
inline constexpr const char* kPeriodExpected = "period ('.') expected";
inline constexpr const char* kColonExpected = "colon (':') expected";
inline constexpr const char* kCloseParenExpected = "Closing parenthesis expected";
inline constexpr const char* kThenExpected = "'THEN' expected";
inline constexpr const char* kDoExpected = "'DO' expected";
inline constexpr const char* kOfExpected = "'OF' expected";
inline constexpr const char* kEndExpected = "'END' expected";
inline constexpr const char* kToExpected = "'TO' expected";
inline constexpr const char* kAssignmentExpected = "Assignment expected";
inline constexpr const char* kFileNotFound = "Unable to find file '%s' used from '%s'";
inline constexpr const char* kUnknownDirective = "Unknown compiler directives in '%s' at %d:%d";
inline constexpr const char* kTooManyIncludes =
    "Too many nested include files while processing '%s' from '%s'";
inline constexpr const char* kNoIfdef = "No IFDEF for ENDIF/ELSE in '%s' at %d:%d";
// Texts of this engine for cases the list above does not cover.
inline constexpr const char* kUntilExpected = "'UNTIL' expected";
inline constexpr const char* kExceptExpected = "'EXCEPT' or 'FINALLY' expected";
inline constexpr const char* kCloseBracketExpected = "Closing square bracket (']') expected";
inline constexpr const char* kEqualsExpected = "Equal sign ('=') expected";
inline constexpr const char* kStringExpected = "String expected";
inline constexpr const char* kEndifExpected = "'ENDIF' expected";
inline constexpr const char* kUnterminatedString = "Unterminated string";
inline constexpr const char* kUnknownUnit = "Unknown unit '%s'";
inline constexpr const char* kSourceTooLarge = "Source text larger than 64 MiB";
// Texts of the checker.
inline constexpr const char* kUnknownIdentifier = "Unknown identifier '%s'";
inline constexpr const char* kUnknownType = "Unknown type '%s'";
inline constexpr const char* kDuplicateIdentifier = "Duplicate identifier '%s'";
inline constexpr const char* kTypeMismatch = "Type mismatch";
inline constexpr const char* kInvalidParamCount = "Invalid number of parameters";
inline constexpr const char* kNotInLoop = "Not in a loop";
inline constexpr const char* kLabelNotSet = "Label '%s' not set";
inline constexpr const char* kUnsatisfiedForward = "Unsatisfied Forward %s";
inline constexpr const char* kForwardMismatch = "Forward Parameter Mismatch";
inline constexpr const char* kReadOnlyProperty = "Read-only property";
inline constexpr const char* kWriteOnlyProperty = "Write-only property";
inline constexpr const char* kVariableNeverUsed = "Variable '%s' never used";
inline constexpr const char* kFunctionNeverUsed = "Function '%s' never used";
inline constexpr const char* kAlwaysEvaluates = "Calculation always evaluates to %s";
inline constexpr const char* kDivisionByZero = "Division by zero";
inline constexpr const char* kVariableExpected = "Variable expected";
inline constexpr const char* kConstantExpected = "Constant expression expected";
inline constexpr const char* kDuplicateCaseLabel = "Duplicate case label";
}  // namespace text

/// Fills "%s" and "%d" of a fixed text in order with `args` (numbers already as text);
/// "%%" is a percent sign. Missing arguments leave the placeholder empty.
std::string Format(std::string_view pattern, const std::vector<std::string>& args);

/// The messages of one compilation, in the order they were found. Used by one thread.
class MessageList {
 public:
  void Add(MessageKind kind, Pos pos, std::string text) {
    if (kind == MessageKind::Error) ++errors_;
    items_.push_back(Message{kind, pos, std::move(text)});
  }
  const std::vector<Message>& Items() const { return items_; }
  std::size_t ErrorCount() const { return errors_; }
  bool HasErrors() const { return errors_ > 0; }

 private:
  std::vector<Message> items_;
  std::size_t errors_ = 0;
};

/// A message in the engine's text form: "[Error] (row:col): text" in the main file,
/// "[Error] name(row:col): text" in an include (name as the host resolved it).
std::string FormatMessage(const Message& message, const SourceSet& sources);

const char* KindName(MessageKind kind);

}  // namespace kpascal
