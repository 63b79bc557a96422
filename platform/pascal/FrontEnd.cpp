/*
 * Runs the passes over a script: preprocessing, parsing into a tree, then checking that tree
 * against the host's registrations. The passes of one compilation share a message list, and a pass
 * starts only if the earlier ones reported no error. Single declaration texts take the same
 * preprocessor and parser, but with a message list local to each call, so one bad declaration does
 * not affect the next.
 */
#include "platform/pascal/FrontEnd.h"

#include "platform/pascal/Checker.h"

namespace kpascal {

bool Compilation::Parse(std::string mainName, std::string text, const CompileOptions& options) {
  Preprocessor pp(sources_, arena_, messages_, options.preprocess);
  if (!pp.Start(std::move(mainName), std::move(text))) return false;
  Parser parser(pp, arena_, messages_, options.parse);
  tree_ = parser.ParseProgram();
  // The count is read after ParseProgram because the parser draws its tokens from the preprocessor
  // as it goes.
  tokens_ = pp.TokenCount();
  return !messages_.HasErrors();
}

bool Compilation::Check(HostRegistry& host, std::size_t maxErrors) {
  if (tree_ == nullptr || messages_.HasErrors()) return false;
  CheckOptions options;
  // A limit of 0 is raised to 1, so the checker gets a limit of at least one error.
  options.maxErrors = maxErrors == 0 ? 1 : maxErrors;
  Checker checker(host, arena_, messages_, options);
  checked_ = checker.Check(tree_);
  return checked_ != nullptr && !messages_.HasErrors();
}

std::vector<std::string> Compilation::FormattedMessages() const {
  std::vector<std::string> out;
  out.reserve(messages_.Items().size());
  for (const auto& m : messages_.Items())
    out.push_back(FormatMessage(m, sources_));
  return out;
}

namespace {

void Explain(const MessageList& messages, std::string* error) {
  if (error == nullptr) return;
  // With no message to quote, the caller gets the general syntax error without a column.
  if (messages.Items().empty()) {
    *error = text::kSyntaxError;
    return;
  }
  *error = messages.Items().front().text + " at column " + std::to_string(messages.Items().front().pos.col);
}

}  // namespace

const RoutineDecl* DeclarationParser::ParseRoutine(std::string_view declaration, std::string* error) {
  MessageList messages;
  Preprocessor pp(sources_, arena_, messages, PreprocessOptions());
  const RoutineDecl* result = nullptr;
  if (pp.Start("declaration", std::string(declaration))) {
    Parser parser(pp, arena_, messages, ParseOptions());
    result = parser.ParseRoutineHeading();
  }
  if (result == nullptr) Explain(messages, error);
  return result;
}

const TypeNode* DeclarationParser::ParseType(std::string_view declaration, std::string* error) {
  MessageList messages;
  Preprocessor pp(sources_, arena_, messages, PreprocessOptions());
  const TypeNode* result = nullptr;
  if (pp.Start("declaration", std::string(declaration))) {
    Parser parser(pp, arena_, messages, ParseOptions());
    result = parser.ParseTypeText();
  }
  if (result == nullptr) Explain(messages, error);
  return result;
}

}  // namespace kpascal
