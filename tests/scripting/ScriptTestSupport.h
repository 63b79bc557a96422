#pragma once

// What the script host tests share: a test instance with a real factory on a temporary root
// folder, script files written into it, and the lines the scripts logged.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/factory/Factory.h"
#include "scripting/KestrovaScript.h"
#include "tests/support/QueueBarrier.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace kes::test {

/// A test instance on a temporary folder (root folder "root/" inside it) with a real factory.
/// Used by one test's thread.
class ScriptFixture : public ::testing::Test {
 protected:
  ScriptFixture() {
    std::filesystem::create_directories(folder_.Path() / "root");
    instance_->SetRootFolder((folder_.Path() / "root").string() + "/");
    instance_->SetFactory(&factory_);
  }
  ~ScriptFixture() override {
    // Objects of the test (a notification-script list, say) may still be in a handler on the
    // dispatch thread: they go there before the instance does.
    WaitUntilDispatchThreadPassed(Ref<IInstanceData>(instance_.get()));
    instance_->SetFactory(nullptr);
  }

  /// Writes `text` to `name` under the temporary folder (folders made) and answers its path.
  std::filesystem::path Write(const std::string& name, const std::string& text) {
    const std::filesystem::path p = folder_.Path() / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

  /// A host with the script `name` loaded from the temporary folder.
  std::unique_ptr<TKestrovaScript> HostFor(const std::string& name) {
    auto host = TKestrovaScript::Create(Ref<IInstanceData>(instance_.get()));
    host->LoadScriptFile(folder_.Path() / name);
    return host;
  }

  /// What the corpus script `file` gives on the host: the lines it logged, then the host's text
  /// of the error that ended it (a compile error by its error lines, as the engine's tool prints
  /// only those).
  std::vector<std::string> RunOnHost(const std::filesystem::path& file) {
    instance_->Logger().Clear();
    auto host = TKestrovaScript::Create(Ref<IInstanceData>(instance_.get()));
    host->LoadScriptFile(file);
    std::vector<std::string> ended;
    try {
      host->CompileScript();
      host->ExecuteScript();
    } catch (const EScriptError& e) {
      const std::string text = e.what();
      if (text.rfind("Runtime error: ", 0) == 0) {
        ended.push_back(text);
      } else {
        for (std::size_t start = 0, at; (at = text.find("\n\r", start)) != std::string::npos; start = at + 2)
          if (text.compare(start, 7, "[Error]") == 0) ended.push_back(text.substr(start, at - start));
      }
    }
    std::vector<std::string> lines = Logged();
    lines.insert(lines.end(), ended.begin(), ended.end());
    return lines;
  }

  /// The texts of the system log's entries, in order.
  std::vector<std::string> Logged() const {
    std::vector<std::string> lines;
    for (const auto& e : instance_->Logger().Entries())
      lines.push_back(e.text);
    return lines;
  }

  TempFolder folder_{"kestrova-script"};
  Ref<TestInstance> instance_ = MakeTestInstance();
  TFactory factory_{Ref<IInstanceData>(instance_.get())};
};

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

/// The lines of the corpus script's `<name>.expected` in the host's form: the engine tool's
/// "Runtime error: file(row,col) text" of an include becomes "Runtime error: (row,col) text in
/// <full name>"; other lines stay.
inline std::vector<std::string> ExpectedOnHost(const std::filesystem::path& script) {
  std::filesystem::path file = script;
  file.replace_extension(".expected");
  const std::string prefix = "Runtime error: ";
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(file));
  for (std::string line; std::getline(in, line);) {
    const std::size_t open = line.find('(', prefix.size());
    const std::size_t close = open == std::string::npos ? open : line.find(") ", open);
    if (line.rfind(prefix, 0) == 0 && line.compare(prefix.size(), 1, "(") != 0 &&
        close != std::string::npos) {
      const std::string include = line.substr(prefix.size(), open - prefix.size());
      line = prefix + line.substr(open, close + 2 - open) + line.substr(close + 2) + " in " +
             (script.parent_path() / include).lexically_normal().string();
    }
    lines.push_back(line);
  }
  return lines;
}

/// The text of the EScriptError that `run` raises, or "no error".
template <class F>
std::string ScriptErrorOf(F&& run) {
  try {
    run();
  } catch (const EScriptError& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace kes::test
