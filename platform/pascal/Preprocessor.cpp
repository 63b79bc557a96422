/*
 * Pulls tokens from the lexer on top of a stack and acts on directives in between, so callers of
 * Next see only compiled text. An include pushes a lexer and the end of its text pops it, resuming
 * the including file just after the directive. Each stack entry carries its own list of open
 * conditions, so a conditional has to close in the file that opened it. Start must succeed before
 * Next can deliver anything, and the first error latches a stopped state that every later Next
 * repeats.
 */
#include "platform/pascal/Preprocessor.h"

#include <algorithm>

namespace kpascal {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back()))
    s.remove_suffix(1);
  return s;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool IsIdentStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsIdentChar(char c) {
  return IsIdentStart(c) || (c >= '0' && c <= '9');
}

// The first word of a directive argument, or empty when it does not start with one.
std::string_view Word(std::string_view s) {
  s = Trim(s);
  if (s.empty() || !IsIdentStart(s.front())) return {};
  std::size_t n = 1;
  while (n < s.size() && IsIdentChar(s[n]))
    ++n;
  return s.substr(0, n);
}

}  // namespace

Preprocessor::Preprocessor(SourceSet& sources, Arena& arena, MessageList& messages, PreprocessOptions options)
    : sources_(sources), arena_(arena), messages_(messages), options_(std::move(options)) {
  // Names are stored trimmed and in upper case because IsDefined compares exact upper-case text.
  // The loop reads options_, since the parameter has already been moved from.
  for (const auto& d : options_.defines)
    defines_.push_back(Upper(Trim(d)));
}

Preprocessor::~Preprocessor() = default;

bool Preprocessor::Start(std::string mainName, std::string text) {
  const SourceFile* file = sources_.Add(mainName, std::move(text));
  if (file == nullptr) {
    // Nothing is read: the message names the main file's first place.
    file = sources_.Add(std::move(mainName), std::string());
    Stop(Pos{file->id, 1, 1}, text::kSourceTooLarge);
    return false;
  }
  stack_.push_back(Frame{std::make_unique<Lexer>(*file, arena_, messages_), {}});
  return true;
}

Token Preprocessor::Stop(Pos pos, std::string message) {
  messages_.Add(MessageKind::Error, pos, std::move(message));
  // Latches the end of the stream: Next checks this flag first, so an error raised deep inside
  // Directive or Include surfaces on the next turn of its loop.
  stopped_ = true;
  stopPos_ = pos;
  Token t;
  t.kind = Tok::Stop;
  t.pos = pos;
  return t;
}

bool Preprocessor::Skipping() const {
  const auto& c = stack_.back().conditions;
  // Looking at the innermost condition of the top file is enough: IFDEF folds the enclosing state
  // into active, and an include is only opened from compiled text, so its empty list correctly
  // means compiled.
  return !c.empty() && !c.back().active;
}

bool Preprocessor::IsDefined(std::string_view name) const {
  const std::string upper = Upper(name);
  return std::find(defines_.begin(), defines_.end(), upper) != defines_.end();
}

Token Preprocessor::Next() {
  for (;;) {
    if (stopped_ || stack_.empty()) {
      Token t;
      t.kind = Tok::Stop;
      t.pos = stopPos_;
      return t;
    }
    Frame& frame = stack_.back();
    const bool skipping = Skipping();
    // The top frame is fetched again on every turn, because a directive may push a frame and the
    // end of an include pops one.
    Token t = frame.lexer->Next(skipping);
    switch (t.kind) {
      case Tok::Stop:
        stopped_ = true;
        stopPos_ = t.pos;
        return t;
      case Tok::Directive:
        Directive(t);
        continue;
      case Tok::Eof:
        // Checked before the pop, so an include that leaves an IFDEF open is an error even if the
        // including file has an ENDIF to spare.
        if (!frame.conditions.empty()) return Stop(t.pos, text::kEndifExpected);
        if (stack_.size() > 1) {
          stack_.pop_back();
          continue;
        }
        return t;
      default:
        if (skipping) continue;
        // Counts only tokens handed to the caller; skipped tokens, directives and the end of a
        // file are left out.
        ++tokens_;
        return t;
    }
  }
}

void Preprocessor::Directive(const Token& t) {
  Frame& frame = stack_.back();
  const std::string_view body = t.text;
  std::size_t n = 0;
  while (n < body.size() && IsIdentChar(body[n]))
    ++n;
  const std::string name = Upper(body.substr(0, n));
  const std::string_view arg = Trim(body.substr(n));
  const bool skipping = Skipping();
  auto& conds = frame.conditions;
  auto fileName = [&] { return FileName(t.pos.file); };
  // Shared by an ELSE or ENDIF with nothing open in this file and by a second ELSE for the same
  // condition.
  auto noIfdef = [&] {
    Stop(t.pos, Format(text::kNoIfdef, {fileName(), std::to_string(t.pos.row), std::to_string(t.pos.col)}));
  };

  if (name == "IFDEF" || name == "IFNDEF") {
    // A missing name is tolerated in skipped text, but the condition is still pushed there so that
    // its ENDIF closes the right level.
    const std::string_view word = Word(arg);
    if (word.empty() && !skipping) {
      Stop(t.pos, text::kIdentifierExpected);
      return;
    }
    const bool parentActive = !skipping;
    const bool defined = IsDefined(word);
    const bool holds = name == "IFDEF" ? defined : !defined;
    conds.push_back(Condition{parentActive && holds, parentActive, false});
    return;
  }
  if (name == "ELSE") {
    if (conds.empty() || conds.back().seenElse) return noIfdef();
    conds.back().seenElse = true;
    // With the parent compiled this flips the branch. Under a skipped parent, active is false and
    // stays false, so neither branch is compiled.
    conds.back().active = conds.back().parentActive && !conds.back().active;
    return;
  }
  if (name == "ENDIF") {
    if (conds.empty()) return noIfdef();
    conds.pop_back();
    return;
  }
  if (skipping) return;  // text that is not compiled: other directives do not count
  if (name == "DEFINE" || name == "UNDEF") {
    const std::string_view word = Word(arg);
    if (word.empty()) {
      Stop(t.pos, text::kIdentifierExpected);
      return;
    }
    const std::string upper = Upper(word);
    const auto it = std::find(defines_.begin(), defines_.end(), upper);
    // A repeated DEFINE adds nothing, and UNDEF of an unknown name is not an error.
    if (name == "DEFINE" && it == defines_.end()) defines_.push_back(upper);
    if (name == "UNDEF" && it != defines_.end()) defines_.erase(it);
    return;
  }
  if (name == "I" || name == "INCLUDE") {
    std::string_view file = arg;
    // Quotes allow names with spaces: 'my file.inc' gives my file.inc, and anything after the
    // closing quote is ignored. Without a closing quote the rest of the argument is the name.
    if (file.size() >= 2 && file.front() == '\'') {
      const auto close = file.find('\'', 1);
      file = close == std::string_view::npos ? file.substr(1) : file.substr(1, close - 1);
    }
    // Pushing a frame can move the elements of stack_, so frame and conds must not be used after
    // this call.
    Include(t, file);
    return;
  }
  Stop(t.pos,
       Format(text::kUnknownDirective, {fileName(), std::to_string(t.pos.row), std::to_string(t.pos.col)}));
  return;
}

bool Preprocessor::Include(const Token& t, std::string_view name) {
  const std::string from = FileName(t.pos.file);
  const std::string wanted(name);
  // stack_ also holds the main file. With a limit of 20, a size of 20 means 19 open includes and
  // one more may open; a size of 21 is refused.
  if (stack_.size() > options_.maxIncludeDepth) {
    Stop(t.pos, Format(text::kTooManyIncludes, {wanted, from}));
    return false;
  }
  IncludeResult result;
  // With no resolver or an empty name, result keeps found = false and ends as a file not found
  // below.
  if (options_.resolver && !wanted.empty()) {
    try {
      result = options_.resolver(IncludeRequest{wanted, from, FileName(0)});
    } catch (...) {
      result = IncludeResult{};  // a failing host answer is a missing file
    }
  }
  if (result.found && result.resolvedName.empty()) result.resolvedName = wanted;  // messages need a name
  bool onStack = false;
  // Only files still open count, so including the same file twice in a row works while a cycle is
  // refused. Names are compared exactly as the resolver returned them.
  for (const auto& f : stack_)
    if (f.lexer->File().name == result.resolvedName) onStack = true;
  if (!result.found || onStack) {
    Stop(t.pos, Format(text::kFileNotFound, {wanted, from}));
    return false;
  }
  const SourceFile* file = sources_.Add(std::move(result.resolvedName), std::move(result.text));
  if (file == nullptr) {
    Stop(t.pos, text::kSourceTooLarge);
    return false;
  }
  stack_.push_back(Frame{std::make_unique<Lexer>(*file, arena_, messages_), {}});
  return true;
}

}  // namespace kpascal
