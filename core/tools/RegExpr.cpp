/*
 * Matches, replaces and splits text with PCRE2. A TRegExpr holds an expression, its modifiers, an
 * input and the spans of the last match; MatchAt compiles on demand through a cache shared by the
 * process and fills the spans, which Match, Substitute and ExecNext then read. Replace and Split
 * walk the input with the same Exec and ExecNext loop. Only the cache is locked, so one object
 * must not be used by two threads at once.
 */
#include "core/tools/RegExpr.h"

// Must stand before the include: it makes the plain pcre2_ names refer to the 8-bit library, which
// matches bytes and UTF-8.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <map>
#include <mutex>

#include "core/tools/StringsAdapter.h"

namespace kes {

namespace regexpr_detail {

// Owns the PCRE2 code and frees it with the last shared pointer. It must not be copied, since two
// copies would free the same code.
struct Compiled {
  pcre2_code* code = nullptr;
  std::uint32_t groups = 0;
  ~Compiled() { pcre2_code_free(code); }
};

namespace {

std::string ErrorText(int code) {
  PCRE2_UCHAR buffer[256];
  if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) return "error " + std::to_string(code);
  return reinterpret_cast<const char*>(buffer);
}

// Compiled patterns are immutable and matched with per-object match data, so one compiled
// pattern serves every thread. The cache is emptied when it grows past its bound; patterns
// in use stay alive through their shared pointers.
class Cache {
 public:
  // The lock is released while compiling, so a slow pattern does not hold up other threads. Two
  // threads may then compile the same pattern; try_emplace keeps the first, and both callers get
  // that one. A pattern that fails to compile throws before the map is touched.
  std::shared_ptr<Compiled> Get(const std::string& pattern, std::uint32_t options) {
    {
      std::lock_guard lock(mutex_);
      auto it = map_.find({pattern, options});
      if (it != map_.end()) return it->second;
    }
    auto compiled = CompileNew(pattern, options);
    std::lock_guard lock(mutex_);
    if (map_.size() >= kMaxEntries) map_.clear();
    return map_.try_emplace({pattern, options}, std::move(compiled)).first->second;
  }
  std::size_t Size() {
    std::lock_guard lock(mutex_);
    return map_.size();
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    map_.clear();
  }

 private:
  static std::shared_ptr<Compiled> CompileNew(const std::string& pattern, std::uint32_t options) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                                     &error, &offset, nullptr);
    if (!code)
      throw ERegExpr("Invalid regular expression \"" + pattern + "\": " + ErrorText(error) + " at offset " +
                     std::to_string(offset));
    // JIT is an optimisation: when it is not available the interpreter matches the same.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    auto compiled = std::make_shared<Compiled>();
    compiled->code = code;
    // This count leaves out the whole match, which is why MatchAt adds one pair to it.
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &compiled->groups);
    return compiled;
  }

  static constexpr std::size_t kMaxEntries = 512;
  std::mutex mutex_;
  std::map<std::pair<std::string, std::uint32_t>, std::shared_ptr<Compiled>> map_;
};

Cache& TheCache() {
  static Cache cache;
  return cache;
}

// The error codes are negative and run downward from ERR1 to ERR21, so ERR1 is the upper bound.
bool IsUtfError(int rc) {
  return rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21;
}

}  // namespace
}  // namespace regexpr_detail

using regexpr_detail::TheCache;

TRegExpr::TRegExpr() = default;
TRegExpr::TRegExpr(std::string expression) : expression_(std::move(expression)) {}
TRegExpr::~TRegExpr() = default;

// Clearing `matched_` keeps spans of the old expression from being read. Byte mode stays on,
// because it depends on the input and not on the expression.
void TRegExpr::SetExpression(std::string expression) {
  expression_ = std::move(expression);
  compiled_.reset();
  matched_ = false;
}

void TRegExpr::SetInputString(std::string input) {
  input_ = std::move(input);
  matched_ = false;
  // The new input may be valid UTF-8 again. The pattern compiled for byte mode has other options
  // and must go; otherwise the compiled pattern is kept for the next input.
  if (byteMode_) {
    byteMode_ = false;
    compiled_.reset();
  }
}

// Modifiers are compile options, so changing one drops the compiled pattern and the next match
// fetches a fitting one. The last match stays readable. The other modifier setters work in the
// same way.
void TRegExpr::SetModifierI(bool on) {
  modI_ = on;
  compiled_.reset();
}
void TRegExpr::SetModifierS(bool on) {
  modS_ = on;
  compiled_.reset();
}
void TRegExpr::SetModifierG(bool on) {
  modG_ = on;
  compiled_.reset();
}
void TRegExpr::SetModifierM(bool on) {
  modM_ = on;
  compiled_.reset();
}
void TRegExpr::SetModifierX(bool on) {
  modX_ = on;
  compiled_.reset();
}

std::uint32_t TRegExpr::Options() const noexcept {
  std::uint32_t o = byteMode_ ? 0 : (PCRE2_UTF | PCRE2_UCP);
  if (modI_) o |= PCRE2_CASELESS;
  if (modS_) o |= PCRE2_DOTALL;
  // The flag is inverted: with `modG_` off, quantifiers are lazy unless followed by "?". On "aaa",
  // "a+" then matches "a"; with `modG_` on it matches "aaa".
  if (!modG_) o |= PCRE2_UNGREEDY;
  if (modM_) o |= PCRE2_MULTILINE;
  if (modX_) o |= PCRE2_EXTENDED;
  return o;
}

void TRegExpr::Compile() {
  if (!compiled_) compiled_ = TheCache().Get(expression_, Options());
}

// `offset` counts bytes from 0 and may equal the input's size, where an empty match is still
// possible. With `notEmptyAtStart` only a non-empty match beginning exactly at `offset` counts.
// After a failure `matched_` is false, so old spans are not read.
bool TRegExpr::MatchAt(std::size_t offset, bool notEmptyAtStart) {
  matched_ = false;
  if (offset > input_.size()) return false;
  Compile();
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(compiled_->code, nullptr);
  if (!data) throw ERegExpr("Out of memory matching \"" + expression_ + "\"");
  const std::uint32_t flags = notEmptyAtStart ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
  int rc = pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(input_.data()), input_.size(), offset,
                       flags, data, nullptr);
  if (regexpr_detail::IsUtfError(rc) && !byteMode_) {
    // Text that is not valid UTF-8 (a file name from an old disk) is matched byte by byte.
    pcre2_match_data_free(data);
    // Set before the call to itself below, so the retry happens at most once for an input.
    byteMode_ = true;
    compiled_.reset();
    try {
      Compile();
    } catch (const ERegExpr&) {
      // Some patterns compile only in UTF mode, for example one with a code point above FF. That
      // counts as no match, and UTF mode is restored for the next attempt.
      byteMode_ = false;
      compiled_.reset();
      return false;
    }
    return MatchAt(offset, notEmptyAtStart);
  }
  if (rc < 0) {
    pcre2_match_data_free(data);
    // An offset inside a multi-byte character counts as no match and not as an error.
    if (rc == PCRE2_ERROR_NOMATCH || rc == PCRE2_ERROR_BADUTFOFFSET) return false;
    throw ERegExpr("Matching \"" + expression_ + "\" failed: " + regexpr_detail::ErrorText(rc));
  }
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
  const std::uint32_t pairs = compiled_->groups + 1;
  // -1 marks a group that took no part: "(a)|(b)" on "b" gives 0, 1, -1, -1, 0, 1.
  spans_.assign(pairs * 2, -1);
  for (std::uint32_t i = 0; i < pairs && i < pcre2_get_ovector_count(data); ++i) {
    if (ov[2 * i] == PCRE2_UNSET) continue;
    spans_[2 * i] = static_cast<std::ptrdiff_t>(ov[2 * i]);
    spans_[2 * i + 1] = static_cast<std::ptrdiff_t>(ov[2 * i + 1]);
  }
  pcre2_match_data_free(data);
  matched_ = true;
  return true;
}

bool TRegExpr::Exec() {
  return MatchAt(0, false);
}

bool TRegExpr::Exec(std::string input) {
  SetInputString(std::move(input));
  return Exec();
}

// Positions are 1-based here, as in MatchPos; smaller values start at the beginning.
bool TRegExpr::ExecPos(int offset) {
  if (offset < 1) offset = 1;
  return MatchAt(static_cast<std::size_t>(offset - 1), false);
}

bool TRegExpr::ExecNext() {
  if (!matched_) return false;
  // Both ends are copied first, because MatchAt overwrites the spans. With `modG_` on, "x*" on
  // "axb" gives an empty match at 0, "x" at 1, and empty matches at 2 and 3.
  auto start = static_cast<std::size_t>(spans_[0]);
  auto end = static_cast<std::size_t>(spans_[1]);
  if (end != start) return MatchAt(end, false);
  // After an empty match: first a non-empty match at the same place, else one character on.
  if (MatchAt(end, true)) return true;
  if (end >= input_.size()) return false;
  std::size_t next = end + 1;
  if (!byteMode_)
    while (next < input_.size() && (static_cast<unsigned char>(input_[next]) & 0xC0) == 0x80)
      ++next;
  return MatchAt(next, false);
}

// The whole match is not counted, so a match without groups gives 0 and no match gives -1.
int TRegExpr::SubExprMatchCount() const noexcept {
  return matched_ ? static_cast<int>(spans_.size() / 2) - 1 : -1;
}

std::string TRegExpr::Match(int index) const {
  const int pos = MatchPos(index);
  if (pos < 0) return std::string();
  return input_.substr(static_cast<std::size_t>(pos - 1), static_cast<std::size_t>(MatchLen(index)));
}

// Gives a 1-based byte position, or -1 without a match, for an index out of range and for a group
// that took no part.
int TRegExpr::MatchPos(int index) const noexcept {
  if (!matched_ || index < 0 || static_cast<std::size_t>(index) * 2 >= spans_.size()) return -1;
  const auto s = spans_[static_cast<std::size_t>(index) * 2];
  return s < 0 ? -1 : static_cast<int>(s) + 1;
}

int TRegExpr::MatchLen(int index) const noexcept {
  if (MatchPos(index) < 0) return -1;
  const auto i = static_cast<std::size_t>(index) * 2;
  return static_cast<int>(spans_[i + 1] - spans_[i]);
}

// Inserts groups of the last match: "$&" or "$0" for all of it, "$1" or "${1}" for a group, and a
// backslash takes the next character literally. With group 1 as "a", "${1}0" gives "a0", while
// "$10" asks for group 10. A group without a match inserts nothing.
std::string TRegExpr::Substitute(std::string_view templ) const {
  std::string out;
  for (std::size_t i = 0; i < templ.size(); ++i) {
    const char c = templ[i];
    if (c == '\\' && i + 1 < templ.size()) {
      out += templ[++i];
      continue;
    }
    if (c != '$' || i + 1 >= templ.size()) {
      out += c;
      continue;
    }
    std::size_t j = i + 1;
    int group = -1;
    if (templ[j] == '&') {
      group = 0;
      i = j;
    } else if (templ[j] == '{') {
      std::size_t k = j + 1;
      int n = 0;
      // The bound ends the loop after at most five digits, so `n` cannot overflow.
      while (k < templ.size() && templ[k] >= '0' && templ[k] <= '9' && n < 10000)
        n = n * 10 + (templ[k++] - '0');
      // For "${}", an unclosed brace or other characters inside, `group` stays -1: the "$" is
      // copied and the "{" follows as plain text.
      if (k < templ.size() && templ[k] == '}' && k > j + 1) {
        group = n;
        i = k;
      }
    } else if (templ[j] >= '0' && templ[j] <= '9') {
      int n = 0;
      while (j < templ.size() && templ[j] >= '0' && templ[j] <= '9' && n < 10000)
        n = n * 10 + (templ[j++] - '0');
      group = n;
      // `j` is already past the digits and the loop adds one, so step back.
      i = j - 1;
    }
    if (group < 0)
      out += c;
    else
      out += Match(group);
  }
  return out;
}

// The result is built apart from the input, so the spans stay valid throughout. With "[0-9]" and
// "#", "a1b2" becomes "a#b#"; without a match the input comes back whole.
std::string TRegExpr::Replace(std::string input, std::string_view replacement, bool useSubstitution) {
  SetInputString(std::move(input));
  std::string out;
  std::size_t prev = 0;
  if (Exec()) {
    do {
      const auto start = static_cast<std::size_t>(spans_[0]);
      out.append(input_, prev, start - prev);
      if (useSubstitution)
        out += Substitute(replacement);
      else
        out += replacement;
      prev = static_cast<std::size_t>(spans_[1]);
    } while (ExecNext());
  }
  out.append(input_, prev, std::string::npos);
  return out;
}

// Adds the text between matches to `pieces` without clearing it first, always one piece more than
// there are matches: "a,b," split at "," gives "a", "b" and an empty piece.
void TRegExpr::Split(std::string input, TStringList& pieces) {
  SetInputString(std::move(input));
  std::size_t prev = 0;
  pieces.BeginUpdate();
  try {
    if (Exec()) {
      do {
        const auto start = static_cast<std::size_t>(spans_[0]);
        pieces.Add(input_.substr(prev, start - prev));
        prev = static_cast<std::size_t>(spans_[1]);
      } while (ExecNext());
    }
    pieces.Add(input_.substr(prev));
  } catch (...) {
    // Matching can throw, and BeginUpdate must be paired with EndUpdate on that path too.
    pieces.EndUpdate();
    throw;
  }
  pieces.EndUpdate();
}

std::size_t TRegExpr::CacheSize() {
  return TheCache().Size();
}
void TRegExpr::ClearCache() {
  TheCache().Clear();
}

// Searches the input set earlier, from its start.
bool TKestrovaRegExpr::ExecExpression(const std::string& iExpression) {
  SetExpression(iExpression);
  return Exec();
}

bool TKestrovaRegExpr::ExecExpressionOn(const std::string& iExpression, const std::string& iInput) {
  SetExpression(iExpression);
  return Exec(iInput);
}

// The pieces are copied from the local list into an adapter that the returned reference keeps
// alive.
Ref<IStrings> RegExprSplit(const std::string& expression, const std::string& text) {
  TStringList pieces;
  TRegExpr re(expression);
  re.Split(text, pieces);
  auto result = TStringsAdapter::Create();
  auto adapter = Ref<IStrings>(result);
  for (int i = 0; i < pieces.Count(); ++i)
    adapter->Add(pieces.Get(i));
  return adapter;
}

}  // namespace kes
