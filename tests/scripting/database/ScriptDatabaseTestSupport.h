#pragma once

// What the script database tests share: an instance with a real factory holding the playout
// classes and the scripting module's, a database list read from the in-memory configuration, and
// script files written into a temporary folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/database/DatabaseList.h"
#include "core/factory/Factory.h"
#include "core/interfaces/IConfiguration.h"
#include "playout/engine/CoreModule.h"
#include "scripting/ScriptDatabase.h"
#include "scripting/ScriptingModule.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace kes::test {

class ScriptDatabaseFixture : public ::testing::Test {
 protected:
  ScriptDatabaseFixture() {
    instance_->SetFactory(&factory_);
    Make<TCoreModule>(data_)->Initialize();
    Make<TScriptingModule>(data_)->Initialize();
    instance_->SetDatabases(databases_);
  }
  ~ScriptDatabaseFixture() override {
    instance_->SetDatabases(nullptr);
    databases_->SetActive(false);
    databases_->Clear();
    instance_->Dispatcher().Stop();
    instance_->SetFactory(nullptr);
  }

  /// Writes `text` to `name` under the temporary folder (folders made) and answers its path.
  std::string Write(const std::string& name, const std::string& text) {
    const std::filesystem::path p = folder_.Path() / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    return p.string();
  }
  std::string Read(const std::string& name) {
    std::ifstream in(folder_.Path() / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  /// The database of section Database0 as a user configures it: type "Script", the file and,
  /// when not negative, the deadline in seconds.
  Ref<IDatabase> Configure(const std::string& file, int timeout = -1) {
    MemoryConfiguration& config = instance_->Config();
    config.WriteString(ccDatabase, "Database0", "Type", "Script");
    config.WriteString(ccDatabase, "Database0", "Filename", file);
    if (timeout >= 0) config.WriteInteger(ccDatabase, "Database0", "Timeout", timeout);
    databases_->LoadConfig(std::string(ccDatabase), "Database%d");
    EXPECT_EQ(databases_->GetCount(), 1);
    return databases_->GetDatabase(0);
  }
  static TScriptDatabase& Backend(const Ref<IDatabase>& db) { return dynamic_cast<TScriptDatabase&>(*db); }

  /// The system-log texts of `category` that contain `part`.
  std::vector<std::string> Logged(TLogCategory category, const std::string& part) const {
    std::vector<std::string> lines;
    for (const auto& e : instance_->Logger().Entries())
      if (e.category == category && e.text.find(part) != std::string::npos) lines.push_back(e.text);
    return lines;
  }

  TempFolder folder_{"kestrova-scriptdb"};
  Ref<TestInstance> instance_ = MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
  Ref<TDatabaseList> databases_ = Make<TDatabaseList>(data_);
};

/// The two routines every script database needs, for scripts that test something else.
inline constexpr const char* kRequiredRoutines =
    "function CreatePlaylistItem(const id: string): IPlaylistItem;\n"
    "begin\n"
    "  Result := Factory.CreateDummyPlaylistItem;\n"
    "  Result.SetTitle(id);\n"
    "end;\n"
    "procedure SavePlaylistItem(item: IPlaylistItem);\n"
    "begin\n"
    "end;\n";

}  // namespace kes::test
