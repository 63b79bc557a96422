#pragma once

#include <cstdint>
#include <string_view>

#include "platform/pascal/Source.h"

namespace kpascal {

/// Token kinds. Keywords are the reserved words of the language; directives such as
/// `forward`, `external` or `out` are plain identifiers that the parser reads in context.
enum class Tok : std::uint8_t {
  Eof,
  Stop,  // the reader stopped on an error that is already reported
  Identifier,
  Integer,
  Real,
  String,
  Directive,  // {$...}: only the preprocessor sees these
  // symbols
  Plus,
  Minus,
  Star,
  Slash,
  Equal,
  NotEqual,
  Less,
  Greater,
  LessEqual,
  GreaterEqual,
  Assign,
  Colon,
  Semicolon,
  Comma,
  Period,
  DotDot,
  LParen,
  RParen,
  LBracket,
  RBracket,
  At,
  Caret,
  // keywords
  KwAnd,
  KwArray,
  KwAs,
  KwBegin,
  KwCase,
  KwConst,
  KwDiv,
  KwDo,
  KwDownto,
  KwElse,
  KwEnd,
  KwExcept,
  KwFinally,
  KwFor,
  KwFunction,
  KwGoto,
  KwIf,
  KwIn,
  KwIs,
  KwLabel,
  KwMod,
  KwNil,
  KwNot,
  KwOf,
  KwOr,
  KwProcedure,
  KwProgram,
  KwRecord,
  KwRepeat,
  KwSet,
  KwShl,
  KwShr,
  KwThen,
  KwTo,
  KwTry,
  KwType,
  KwUntil,
  KwUses,
  KwVar,
  KwWhile,
  KwWith,
  KwXor,
};

/// One token. `text` is the spelling in the source; `str` the decoded value of a string
/// token (in the compilation's arena). Plain value type.
struct Token {
  Tok kind = Tok::Eof;
  Pos pos;
  std::string_view text;
  std::string_view str;
  std::uint64_t integer = 0;
  double real = 0;
};

/// The spelling used in messages and tree dumps ("begin", ":=", "identifier").
const char* TokName(Tok kind);

/// The keyword for a word (any letter case), or Tok::Identifier.
Tok KeywordKind(std::string_view word);

/// Case-insensitive comparison of ASCII words, as the language compares names.
bool SameName(std::string_view a, std::string_view b);

}  // namespace kpascal
