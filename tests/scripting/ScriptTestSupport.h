#pragma once

// What the script host tests share: a test instance with a real factory on a temporary root
// folder, script files written into it, and the lines the scripts logged.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/factory/Factory.h"
#include "scripting/KestrovaScript.h"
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
  ~ScriptFixture() override { instance_->SetFactory(nullptr); }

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
