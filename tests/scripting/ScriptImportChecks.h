#pragma once

// What the checks of the script imports of interfaces share: that each registered interface
// resolves with its parent, GUID and methods, and, for the order checks, the interfaces the C++
// headers declare with their own virtual members in order.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/pascal/Host.h"
#include "scripting/api/ScriptDeclaration.h"

namespace kes::test {

/// Each of `interfaces` is found in `registry` as an interface with its parent, its GUID and one
/// resolved slot per method, and no heading of it was refused by its C++ member.
inline void ExpectInterfacesDeclared(kpascal::HostRegistry& registry,
                                     const std::vector<ScriptInterfaceInfo>& interfaces) {
  for (const ScriptInterfaceInfo& info : interfaces) {
    const auto found = registry.Find(info.name);
    ASSERT_NE(found.symbol, nullptr) << info.name;
    EXPECT_FALSE(found.unresolved) << info.name;
    const kpascal::Type* t = found.symbol->type;
    ASSERT_EQ(t->kind, kpascal::TypeKind::Interface) << info.name;
    ASSERT_NE(t->cls->parent, nullptr) << info.name << " has no parent " << info.parent;
    EXPECT_EQ(t->cls->parent->name, info.parent) << info.name;
    EXPECT_EQ(t->cls->guid, info.guid) << info.name;
    ASSERT_EQ(t->cls->methods.size(), info.methods.size()) << info.name;
    for (std::size_t i = 0; i < info.methods.size(); ++i)
      EXPECT_NE(t->cls->methods[i]->sig, nullptr) << info.name << ": " << info.methods[i];
    // A heading that does not match its C++ member would leave the method uncallable.
    for (const std::string& heading : info.refused)
      ADD_FAILURE() << info.name << ": " << heading << " does not match its C++ member";
  }
}

/// The interfaces (`struct I... : ... {`) the headers below `folders` declare: name -> own
/// virtual members in order (commented-out ones left out).
inline std::map<std::string, std::vector<std::string>> HeaderInterfaces(
    const std::vector<std::filesystem::path>& folders) {
  std::map<std::string, std::vector<std::string>> found;
  const std::regex head(R"(\nstruct (I\w+)\s*:[^{;]*\{)");
  const std::regex member(R"(virtual\s[^;(]*?\b(\w+)\s*\()");
  const std::regex comment("//[^\n]*");
  for (const std::filesystem::path& folder : folders)
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (entry.path().extension() != ".h") continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      const std::string s = text.str();
      for (auto it = std::sregex_iterator(s.begin(), s.end(), head); it != std::sregex_iterator(); ++it) {
        std::size_t end = static_cast<std::size_t>(it->position(0) + it->length(0));
        const std::size_t begin = end;
        for (int depth = 1; end < s.size() && depth > 0; ++end) {
          if (s[end] == '{') ++depth;
          if (s[end] == '}') --depth;
        }
        const std::string body = std::regex_replace(s.substr(begin, end - begin), comment, "");
        std::vector<std::string>& members = found[(*it)[1]];
        for (auto m = std::sregex_iterator(body.begin(), body.end(), member); m != std::sregex_iterator();
             ++m)
          members.push_back((*m)[1]);
      }
    }
  return found;
}

/// The method name of a heading ("Function GetPlayer( iIndex : integer) : IPlayerControl").
inline std::string MethodName(const std::string& heading) {
  std::smatch m;
  std::regex_search(heading, m, std::regex(R"(^\w+\s+(\w+))"));
  return m[1];
}

/// The method names of `headings`, in order.
inline std::vector<std::string> MethodNames(const std::vector<std::string>& headings) {
  std::vector<std::string> names;
  for (const std::string& heading : headings)
    names.push_back(MethodName(heading));
  return names;
}

}  // namespace kes::test
