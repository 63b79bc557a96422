/*
 * Cuts a script's text into tokens, one per call to Next, which repeats NextToken until it yields
 * something other than a skipped malformed piece. NextToken first passes blanks and comments, then
 * picks a scanner by the first character; all of them move the shared cursor, row and column, so a
 * token starts exactly where the last one ended. Errors go through Fail, which sets a flag that
 * turns every later token into Stop. Token text is a view into the source, while string values
 * that differ from their source spelling are copied into the arena.
 */
#include "platform/pascal/Lexer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace kpascal {

namespace {

struct Keyword {
  std::string_view word;
  Tok kind;
};

// Sorted by word for the binary search.
constexpr std::array<Keyword, 42> kKeywords{{
    {"and", Tok::KwAnd},
    {"array", Tok::KwArray},
    {"as", Tok::KwAs},
    {"begin", Tok::KwBegin},
    {"case", Tok::KwCase},
    {"const", Tok::KwConst},
    {"div", Tok::KwDiv},
    {"do", Tok::KwDo},
    {"downto", Tok::KwDownto},
    {"else", Tok::KwElse},
    {"end", Tok::KwEnd},
    {"except", Tok::KwExcept},
    {"finally", Tok::KwFinally},
    {"for", Tok::KwFor},
    {"function", Tok::KwFunction},
    {"goto", Tok::KwGoto},
    {"if", Tok::KwIf},
    {"in", Tok::KwIn},
    {"is", Tok::KwIs},
    {"label", Tok::KwLabel},
    {"mod", Tok::KwMod},
    {"nil", Tok::KwNil},
    {"not", Tok::KwNot},
    {"of", Tok::KwOf},
    {"or", Tok::KwOr},
    {"procedure", Tok::KwProcedure},
    {"program", Tok::KwProgram},
    {"record", Tok::KwRecord},
    {"repeat", Tok::KwRepeat},
    {"set", Tok::KwSet},
    {"shl", Tok::KwShl},
    {"shr", Tok::KwShr},
    {"then", Tok::KwThen},
    {"to", Tok::KwTo},
    {"try", Tok::KwTry},
    {"type", Tok::KwType},
    {"until", Tok::KwUntil},
    {"uses", Tok::KwUses},
    {"var", Tok::KwVar},
    {"while", Tok::KwWhile},
    {"with", Tok::KwWith},
    {"xor", Tok::KwXor},
}};

// These character tests are plain ASCII and ignore the locale. A byte of 0x80 or above is
// therefore no letter, and outside strings, comments and directives it ends up as a syntax error
// or is skipped.
char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsHex(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The caller has checked the character with IsHex. For 'F', Lower gives 'f', and 'f' - 'a' + 10 is
// 15.
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  return Lower(c) - 'a' + 10;
}

// Writes one code point as one to four bytes; LexString has already limited it to 0x10FFFF. For
// 0x20AC the third branch applies: 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C give E2 82 AC.
void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// For each first letter, the range of kKeywords that begins with it.
struct LetterRange {
  std::uint8_t from = 0;
  std::uint8_t to = 0;
};
// Built at compile time, and correct only while words with the same first letter stand together in
// lower case. "and", "array" and "as" at 0 to 2 give 'a' the half-open range 0 to 3.
constexpr std::array<LetterRange, 26> MakeLetterIndex() {
  std::array<LetterRange, 26> index{};
  for (std::size_t i = 0; i < kKeywords.size(); ++i) {
    auto& r = index[static_cast<std::size_t>(kKeywords[i].word[0] - 'a')];
    // A seen letter has an end of at least 1, so 0 marks its first word. Letters without keywords
    // keep 0 and 0, an empty range.
    if (r.to == 0) r.from = static_cast<std::uint8_t>(i);
    r.to = static_cast<std::uint8_t>(i + 1);
  }
  return index;
}
constexpr std::array<LetterRange, 26> kLetterIndex = MakeLetterIndex();

}  // namespace

// Matches without regard to case by folding only the input, as the table is in lower case. The
// length limits are those of the shortest words, such as "as", and the longest, "procedure"; a
// longer keyword would need the upper limit raised.
Tok KeywordKind(std::string_view word) {
  if (word.size() < 2 || word.size() > 9) return Tok::Identifier;
  const char first = Lower(word[0]);
  if (first < 'a' || first > 'z') return Tok::Identifier;
  const LetterRange r = kLetterIndex[static_cast<std::size_t>(first - 'a')];
  for (std::size_t i = r.from; i < r.to; ++i) {
    const std::string_view k = kKeywords[i].word;
    if (k.size() != word.size()) continue;
    // The first letter is already matched by the choice of range, so comparing starts at the
    // second.
    std::size_t n = 1;
    while (n < k.size() && Lower(word[n]) == k[n])
      ++n;
    if (n == k.size()) return kKeywords[i].kind;
  }
  return Tok::Identifier;
}

// Folds only ASCII letters; other bytes must be identical.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

const char* TokName(Tok kind) {
  switch (kind) {
    case Tok::Eof:
      return "end of file";
    case Tok::Stop:
      return "stop";
    case Tok::Identifier:
      return "identifier";
    case Tok::Integer:
      return "integer";
    case Tok::Real:
      return "real";
    case Tok::String:
      return "string";
    case Tok::Directive:
      return "directive";
    case Tok::Plus:
      return "+";
    case Tok::Minus:
      return "-";
    case Tok::Star:
      return "*";
    case Tok::Slash:
      return "/";
    case Tok::Equal:
      return "=";
    case Tok::NotEqual:
      return "<>";
    case Tok::Less:
      return "<";
    case Tok::Greater:
      return ">";
    case Tok::LessEqual:
      return "<=";
    case Tok::GreaterEqual:
      return ">=";
    case Tok::Assign:
      return ":=";
    case Tok::Colon:
      return ":";
    case Tok::Semicolon:
      return ";";
    case Tok::Comma:
      return ",";
    case Tok::Period:
      return ".";
    case Tok::DotDot:
      return "..";
    case Tok::LParen:
      return "(";
    case Tok::RParen:
      return ")";
    case Tok::LBracket:
      return "[";
    case Tok::RBracket:
      return "]";
    case Tok::At:
      return "@";
    case Tok::Caret:
      return "^";
    default:
      break;
  }
  // The keywords spell their own names. Returning data() as a C string works because each view
  // covers a whole literal, which ends in a zero byte.
  for (const auto& k : kKeywords)
    if (k.kind == kind) return k.word.data();
  return "?";
}

Lexer::Lexer(const SourceFile& file, Arena& arena, MessageList& messages)
    : file_(file),
      arena_(arena),
      messages_(messages),
      begin_(file.text.data()),
      cur_(file.text.data()),
      end_(file.text.data() + file.text.size()) {
  // A byte order mark is not text.
  if (file.text.size() >= 3 && std::memcmp(cur_, "\xEF\xBB\xBF", 3) == 0) cur_ += 3;
}

// Requires a byte to read, so callers check AtEnd or have peeked first. Columns count characters,
// not bytes: a UTF-8 continuation byte (10xxxxxx) leaves the column alone, so C3 A9 moves it by
// one. A tab also counts as one.
void Lexer::Advance() {
  const auto c = static_cast<unsigned char>(*cur_++);
  if (c == '\n') {
    ++row_;
    col_ = 1;
  } else if (c == '\r') {
    // Counting the row here as well would make each CR LF pair two lines. A CR on its own does end
    // the line.
    if (cur_ < end_ && *cur_ == '\n') return;  // the LF ends the line
    ++row_;
    col_ = 1;
  } else if ((c & 0xC0) != 0x80) {
    ++col_;
  }
}

// The message is added once, since NextToken answers Stop from here on without scanning further.
Token Lexer::Fail(Pos pos, const char* message) {
  messages_.Add(MessageKind::Error, pos, message);
  failed_ = true;
  Token t;
  t.kind = Tok::Stop;
  t.pos = pos;
  return t;
}

// Returns true at the next token or the end of the text, and false with `stop` filled in when a
// block comment is never closed. That error is raised even in skipped text, and its position is
// the end of the text. Comments do not nest: the first matching closer ends them.
bool Lexer::SkipBlanksAndComments(Token& stop) {
  for (;;) {
    if (AtEnd()) return true;
    const char c = *cur_;
    if (c == ' ' || c == '\t') {
      ++cur_;
      ++col_;
    } else if (c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '\0') {
      Advance();
    } else if (c == '/' && Peek(1) == '/') {
      // The line break stays for the next round of the loop, which counts the row.
      while (!AtEnd() && *cur_ != '\n' && *cur_ != '\r')
        Advance();
    } else if (c == '{' && Peek(1) != '$') {
      Advance();
      while (!AtEnd() && *cur_ != '}')
        Advance();
      if (AtEnd()) {
        stop = Fail(Here(), text::kUnexpectedEof);
        return false;
      }
      Advance();
    } else if (c == '(' && Peek(1) == '*') {
      // Both opening characters are passed before looking for the closer, so the star in "(*)"
      // cannot serve for both ends.
      Advance();
      Advance();
      while (!AtEnd() && !(*cur_ == '*' && Peek(1) == ')'))
        Advance();
      if (AtEnd()) {
        stop = Fail(Here(), text::kUnexpectedEof);
        return false;
      }
      Advance();
      Advance();
    } else {
      return true;
    }
  }
}

// Looping here instead of calling back from the scanners keeps the stack flat, however much
// malformed text is skipped.
Token Lexer::Next(bool skipping) {
  for (;;) {
    retry_ = false;
    Token t = NextToken(skipping);
    if (!retry_) return t;
  }
}

// The blank token is thrown away by Next. Callers must have moved the cursor past at least one
// byte, or Next would loop forever.
Token Lexer::Retry() {
  retry_ = true;
  return Token{};
}

Token Lexer::NextToken(bool skipping) {
  Token t;
  if (failed_) {
    t.kind = Tok::Stop;
    t.pos = Here();
    return t;
  }
  if (!SkipBlanksAndComments(t)) return t;
  t.pos = Here();
  if (AtEnd()) {
    t.kind = Tok::Eof;
    return t;
  }
  const char* start = cur_;
  const char c = *cur_;
  auto symbol = [&](Tok kind, int length) {
    for (int i = 0; i < length; ++i)
      Advance();
    t.kind = kind;
    t.text = std::string_view(start, static_cast<std::size_t>(cur_ - start));
    return t;
  };
  if (IsLetter(c)) {
    while (!AtEnd() && (IsLetter(*cur_) || IsDigit(*cur_))) {
      // Letters and digits are single bytes and never line breaks, so the row and UTF-8 checks of
      // Advance are not needed.
      ++cur_;
      ++col_;
    }
    t.text = std::string_view(start, static_cast<std::size_t>(cur_ - start));
    t.kind = KeywordKind(t.text);
    return t;
  }
  if (IsDigit(c) || c == '$') return LexNumber(t.pos, skipping);
  if (c == '\'' || c == '#') return LexString(t.pos, skipping);
  // A brace that arrives here opens a directive, because ordinary brace comments were consumed
  // above. Two-character symbols are tested before their one-character beginnings, or ":=" would
  // come out as a colon and an equal sign.
  switch (c) {
    case '{':
      return LexDirective(t.pos);
    case '+':
      return symbol(Tok::Plus, 1);
    case '-':
      return symbol(Tok::Minus, 1);
    case '*':
      return symbol(Tok::Star, 1);
    case '/':
      return symbol(Tok::Slash, 1);
    case '=':
      return symbol(Tok::Equal, 1);
    case '<':
      if (Peek(1) == '>') return symbol(Tok::NotEqual, 2);
      if (Peek(1) == '=') return symbol(Tok::LessEqual, 2);
      return symbol(Tok::Less, 1);
    case '>':
      if (Peek(1) == '=') return symbol(Tok::GreaterEqual, 2);
      return symbol(Tok::Greater, 1);
    case ':':
      if (Peek(1) == '=') return symbol(Tok::Assign, 2);
      return symbol(Tok::Colon, 1);
    case ';':
      return symbol(Tok::Semicolon, 1);
    case ',':
      return symbol(Tok::Comma, 1);
    case '.':
      if (Peek(1) == '.') return symbol(Tok::DotDot, 2);
      return symbol(Tok::Period, 1);
    case '(':
      return symbol(Tok::LParen, 1);
    case ')':
      return symbol(Tok::RParen, 1);
    case '[':
      return symbol(Tok::LBracket, 1);
    case ']':
      return symbol(Tok::RBracket, 1);
    case '@':
      return symbol(Tok::At, 1);
    case '^':
      return symbol(Tok::Caret, 1);
    default:
      break;
  }
  if (skipping) {
    // Text that is not compiled may hold anything.
    Advance();
    return Retry();
  }
  return Fail(t.pos, text::kSyntaxError);
}

Token Lexer::LexNumber(Pos start, bool skipping) {
  Token t;
  t.pos = start;
  const char* from = cur_;
  if (*cur_ == '$') {
    Advance();
    std::uint64_t value = 0;
    bool overflow = false;
    if (AtEnd() || !IsHex(*cur_)) {
      if (skipping) return Retry();
      return Fail(start, text::kSyntaxError);
    }
    while (!AtEnd() && IsHex(*cur_)) {
      // Tested before the shift, which would push out the top four bits. Sixteen F digits still
      // fit, as the value before the last one equals the limit; a seventeenth sets the flag.
      // Leading zeros do no harm.
      if (value > (~std::uint64_t{0} >> 4)) overflow = true;
      value = (value << 4) | static_cast<std::uint64_t>(HexValue(*cur_));
      Advance();
    }
    if (overflow && !skipping) return Fail(start, text::kSyntaxError);
    t.kind = Tok::Integer;
    t.integer = value;
    t.text = std::string_view(from, static_cast<std::size_t>(cur_ - from));
    return t;
  }
  while (!AtEnd() && IsDigit(*cur_))
    Advance();
  bool real = false;
  // The period belongs to the number only if a digit follows, so "1..5" gives 1, ".." and 5.
  if (Peek() == '.' && IsDigit(Peek(1))) {
    real = true;
    Advance();
    while (!AtEnd() && IsDigit(*cur_))
      Advance();
  }
  // Without a digit after the letter and optional sign, the 'e' starts the next token: "2else"
  // reads as 2 and "else". Peek answers a zero byte past the end, so looking ahead needs no bounds
  // check.
  if ((Peek() == 'e' || Peek() == 'E') &&
      (IsDigit(Peek(1)) || ((Peek(1) == '+' || Peek(1) == '-') && IsDigit(Peek(2))))) {
    real = true;
    Advance();
    if (*cur_ == '+' || *cur_ == '-') Advance();
    while (!AtEnd() && IsDigit(*cur_))
      Advance();
  }
  t.text = std::string_view(from, static_cast<std::size_t>(cur_ - from));
  if (real) {
    t.kind = Tok::Real;
    // from_chars ignores the locale and reports a value out of range through `ec`. In skipped text
    // that error is dropped and the token is returned anyway.
    const auto r = std::from_chars(t.text.data(), t.text.data() + t.text.size(), t.real);
    if (r.ec != std::errc() && !skipping) return Fail(start, text::kSyntaxError);
    return t;
  }
  t.kind = Tok::Integer;
  const auto r = std::from_chars(t.text.data(), t.text.data() + t.text.size(), t.integer);
  if (r.ec != std::errc() && !skipping) return Fail(start, text::kSyntaxError);
  return t;
}

// Joins adjacent quoted parts and character codes into one token, so 'a'#13'b' is a single
// three-character string. The value is gathered in scratch_ throughout, but used only when the
// source does not already hold it unbroken: 'abc' is a view, while 'It''s' needs a copy.
Token Lexer::LexString(Pos start, bool skipping) {
  Token t;
  t.pos = start;
  t.kind = Tok::String;
  const char* from = cur_;
  scratch_.clear();
  bool plain = true;  // one quoted part without doubled quotes: the value is in the source
  int parts = 0;
  const char* plainFrom = nullptr;
  const char* plainTo = nullptr;
  while (!AtEnd() && (*cur_ == '\'' || *cur_ == '#')) {
    ++parts;
    if (*cur_ == '\'') {
      const Pos quote = Here();
      const char* quoteAt = cur_;
      Advance();
      const char* partFrom = cur_;
      for (;;) {
        if (AtEnd() || *cur_ == '\n' || *cur_ == '\r') {
          // The error points at the opening quote of the part that is not closed, which may lie
          // after the start of the token.
          if (!skipping) return Fail(quote, text::kUnterminatedString);
          // Text that is not compiled: the quote alone is passed over, so a directive later
          // on the line still counts. Strings do not cross lines, so only the column moves.
          cur_ = quoteAt + 1;
          row_ = quote.row;
          col_ = quote.col + 1;
          return Retry();
        }
        if (*cur_ == '\'') {
          if (Peek(1) == '\'') {
            plain = false;
            scratch_ += '\'';
            Advance();
            Advance();
            continue;
          }
          break;
        }
        scratch_ += *cur_;
        Advance();
      }
      plainFrom = partFrom;
      plainTo = cur_;
      Advance();  // closing quote
    } else {
      plain = false;
      Advance();
      std::uint64_t code = 0;
      bool any = false;
      if (Peek() == '$') {
        Advance();
        while (!AtEnd() && IsHex(*cur_)) {
          any = true;
          // Growth stops once the code is past the Unicode limit, so a long run of digits cannot
          // wrap round to a valid value. The same guard serves the decimal form below.
          if (code <= 0x10FFFF) code = (code << 4) | static_cast<std::uint64_t>(HexValue(*cur_));
          Advance();
        }
      } else {
        while (!AtEnd() && IsDigit(*cur_)) {
          any = true;
          if (code <= 0x10FFFF) code = code * 10 + static_cast<std::uint64_t>(*cur_ - '0');
          Advance();
        }
      }
      if (!any || code > 0x10FFFF) {
        if (skipping) return Retry();
        return Fail(start, text::kSyntaxError);
      }
      AppendUtf8(scratch_, static_cast<std::uint32_t>(code));
    }
  }
  t.text = std::string_view(from, static_cast<std::size_t>(cur_ - from));
  // scratch_ is cleared for the next string, so a value built there must move to the arena to stay
  // valid.
  if (plain && parts == 1)
    t.str = std::string_view(plainFrom, static_cast<std::size_t>(plainTo - plainFrom));
  else
    t.str = arena_.CopyString(scratch_);
  return t;
}

// Called with the cursor on "{$". The token's text leaves out the braces and the dollar sign, so
// {$IFDEF X} yields "IFDEF X". A directive that is never closed fails even in skipped text, at the
// end of the text.
Token Lexer::LexDirective(Pos start) {
  Token t;
  t.pos = start;
  Advance();  // {
  Advance();  // $
  const char* from = cur_;
  while (!AtEnd() && *cur_ != '}')
    Advance();
  if (AtEnd()) return Fail(Here(), text::kUnexpectedEof);
  t.kind = Tok::Directive;
  t.text = std::string_view(from, static_cast<std::size_t>(cur_ - from));
  Advance();  // }
  return t;
}

}  // namespace kpascal
