#pragma once

#include "platform/pascal/Arena.h"
#include "platform/pascal/Messages.h"
#include "platform/pascal/Source.h"
#include "platform/pascal/Token.h"

namespace kpascal {

/// Splits one source text into tokens with exact rows and columns. Comments are skipped;
/// `{$...}` comes out as a Directive token for the preprocessor. A malformed token is
/// reported to the message list and answered with Tok::Stop (and Stop ever after). Not
/// thread-safe; the file, arena and message list must outlive it.
class Lexer {
 public:
  Lexer(const SourceFile& file, Arena& arena, MessageList& messages);

  /// The next token. With `skipping` set (inside a false {$IFDEF}) malformed strings and
  /// numbers are passed over without a message, as the text is not compiled.
  Token Next(bool skipping = false);

  const SourceFile& File() const { return file_; }

 private:
  char Peek(std::size_t ahead = 0) const { return cur_ + ahead < end_ ? *(cur_ + ahead) : '\0'; }
  bool AtEnd() const { return cur_ >= end_; }
  void Advance();  // one byte, keeping row and column
  Pos Here() const { return Pos{file_.id, row_, col_}; }
  Token Fail(Pos pos, const char* message);
  Token NextToken(bool skipping);
  Token Retry();  // a skipped malformed token: Next reads on
  bool SkipBlanksAndComments(Token& stop);
  Token LexNumber(Pos start, bool skipping);
  Token LexString(Pos start, bool skipping);
  Token LexDirective(Pos start);

  const SourceFile& file_;
  Arena& arena_;
  MessageList& messages_;
  const char* begin_;
  const char* cur_;
  const char* end_;
  std::uint32_t row_ = 1;
  std::uint32_t col_ = 1;
  bool failed_ = false;
  bool retry_ = false;
  std::string scratch_;
};

}  // namespace kpascal
