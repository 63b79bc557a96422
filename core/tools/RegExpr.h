#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/interfaces/IStrings.h"
#include "core/object/Exceptions.h"
#include "core/tools/StringList.h"

namespace kes {

/// A pattern that does not compile (the message names the pattern), or a match that fails.
KES_EXCEPTION(ERegExpr, Exception)

namespace regexpr_detail {
struct Compiled;
}

/// Perl-style regular expression over PCRE2 (UTF-8, JIT). Defaults: case-sensitive, "." also
/// matches line breaks, greedy, "^"/"$" only at the ends of the input, no extended syntax.
/// One object per thread; compiled patterns are shared through a process-wide cache.
/// Positions are 1-based byte offsets into the UTF-8 input; -1 for a group that took no part.
class TRegExpr {
 public:
  TRegExpr();
  explicit TRegExpr(std::string expression);
  virtual ~TRegExpr();
  TRegExpr(const TRegExpr&) = delete;
  TRegExpr& operator=(const TRegExpr&) = delete;

  const std::string& Expression() const noexcept { return expression_; }
  void SetExpression(std::string expression);
  const std::string& InputString() const noexcept { return input_; }
  void SetInputString(std::string input);

  bool ModifierI() const noexcept { return modI_; }
  bool ModifierS() const noexcept { return modS_; }
  bool ModifierG() const noexcept { return modG_; }
  bool ModifierM() const noexcept { return modM_; }
  bool ModifierX() const noexcept { return modX_; }
  void SetModifierI(bool on);
  void SetModifierS(bool on);
  void SetModifierG(bool on);
  void SetModifierM(bool on);
  void SetModifierX(bool on);

  /// Compiles the expression now (Exec does it when needed); raises ERegExpr naming the pattern.
  void Compile();
  /// Matches against the current input from its beginning.
  bool Exec();
  bool Exec(std::string input);
  /// Matches from the 1-based byte position `offset`.
  bool ExecPos(int offset);
  /// The next match after the last one (an empty match moves on by one character).
  bool ExecNext();

  /// Number of capture groups of the last successful match; -1 when nothing matched.
  int SubExprMatchCount() const noexcept;
  std::string Match(int index) const;
  int MatchPos(int index) const noexcept;
  int MatchLen(int index) const noexcept;

  /// `templ` with "$0"/"$&" (the match), "$n" and "${n}" (groups) filled in; "\" takes the next
  /// character literally.
  std::string Substitute(std::string_view templ) const;
  /// Every match in `input` replaced by `replacement` (or its Substitute when asked).
  std::string Replace(std::string input, std::string_view replacement, bool useSubstitution = false);
  /// The pieces of `input` between the matches, in order (always at least one).
  void Split(std::string input, TStringList& pieces);

  /// Number of compiled patterns in the shared cache, and emptying it (tests, memory).
  static std::size_t CacheSize();
  static void ClearCache();

 private:
  bool MatchAt(std::size_t offset, bool notEmptyAtStart);
  std::uint32_t Options() const noexcept;

  std::string expression_;
  std::string input_;
  bool modI_ = false, modS_ = true, modG_ = true, modM_ = false, modX_ = false;
  std::shared_ptr<regexpr_detail::Compiled> compiled_;
  bool matched_ = false;
  bool byteMode_ = false;              // the input is not valid UTF-8: matched byte by byte
  std::vector<std::ptrdiff_t> spans_;  // start and end byte offset per group, -1 when unset
};

/// The system's regular expression: an expression tried against a text set once.
/// Same threading as TRegExpr.
class TKestrovaRegExpr : public TRegExpr {
 public:
  using TRegExpr::TRegExpr;
  /// Sets the expression and matches it against the current input from its beginning.
  bool ExecExpression(const std::string& iExpression);
  /// Sets the expression and matches it against `iInput`, which becomes the current input.
  bool ExecExpressionOn(const std::string& iExpression, const std::string& iInput);
};

/// A new IStrings with the pieces of `text` between the matches of `expression`.
Ref<IStrings> RegExprSplit(const std::string& expression, const std::string& text);

}  // namespace kes
