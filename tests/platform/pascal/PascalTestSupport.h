#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/pascal/FrontEnd.h"

namespace kpascal::test {

/// Include files held in memory, served by name as a host would serve files.
struct Files {
  std::map<std::string, std::string> byName;
  bool throws = false;  // the resolver throws instead of answering

  IncludeResolver Resolver() const {
    return [this](const IncludeRequest& r) {
      if (throws) throw std::runtime_error("host failure");
      IncludeResult result;
      const auto it = byName.find(std::string(r.name));
      if (it == byName.end()) return result;
      result.found = true;
      result.resolvedName = it->first;
      result.text = it->second;
      return result;
    };
  }
};

/// The formatted messages of compiling `text` as main.kxs.
inline std::vector<std::string> Messages(const std::string& text, const Files& files = {},
                                         std::vector<std::string> defines = {}, std::size_t maxErrors = 1) {
  Compilation c;
  CompileOptions options;
  options.preprocess.resolver = files.Resolver();
  options.preprocess.defines = std::move(defines);
  options.parse.maxErrors = maxErrors;
  c.Parse("main.kxs", text, options);
  return c.FormattedMessages();
}

/// The tree of a script that must compile, or the first message when it does not.
inline std::string Tree(const std::string& text, bool positions = false) {
  Compilation c;
  if (!c.Parse("main.kxs", text)) return "failed: " + c.FormattedMessages().front();
  return Dump(c.Tree(), positions);
}

}  // namespace kpascal::test
