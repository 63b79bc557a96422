#pragma once

// What the tests of the remote layer's script plug-ins share: a real instance with the console,
// REST and HTTP modules over INI files, and script hosts made on it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/interfaces/ILogger.h"
#include "remote/http/HTTPModule.h"
#include "remote/rest/RESTModule.h"
#include "scripting/KestrovaScript.h"
#include "tests/remote/RemoteTestInstance.h"
#include "tests/support/TempFolder.h"

namespace kes::test {

/// A real instance over <root>/config with the core remote, console (SAS, DHD), REST, HTTP and
/// test console modules. Made and finalised by the test thread.
class TRemoteScriptInstance final : public TInstanceData {
 public:
  explicit TRemoteScriptInstance(std::string root) : TInstanceData(std::move(root)) {}
  std::string GetProductName() override { return "Kestrova"; }

  /// The system-log texts of `category`, in order.
  std::vector<std::string> Logged(TLogCategory category) {
    std::vector<std::string> texts;
    Ref<ILogEntryList> entries = As<ILoggerEx>(GetLogger())->GetEntries();
    for (std::int32_t i = 0; i < entries->GetCount(); ++i) {
      auto entry = entries->GetItem(i);
      if (entry->GetCategory() == category) texts.push_back(entry->GetMessage());
    }
    return texts;
  }

 protected:
  std::string ClassName() const override { return "TRemoteScriptInstance"; }
  Ref<IConfiguration> CreateConfig() override {
    return Make<TIniFileConfiguration>(GetRootFolder() + "config");
  }
  void LoadModules() override {
    const Ref<IInstanceData> self(this);
    AddModule(As<IModule>(TCoreRemoteModule::ClassRef().Create(self)));
    AddModule(As<IModule>(TSASModule::ClassRef().Create(self)));
    AddModule(As<IModule>(TDHDModule::ClassRef().Create(self)));
    AddModule(As<IModule>(TRESTModule::ClassRef().Create(self)));
    AddModule(As<IModule>(THTTPModule::ClassRef().Create(self)));
    AddModule(As<IModule>(TTestRemoteModule::ClassRef().Create(self)));
  }
};

/// Start makes the instance on a remote.ini (and optional Kestrova.ini) text and activates its
/// remotes; Run compiles and runs a script on a new host, answering the host's error text or
/// "ok". Test thread.
class RemoteScriptTest : public ::testing::Test {
 protected:
  void Start(const std::string& remoteIni, const std::string& mainIni = "") {
    std::filesystem::create_directories(folder_ / "config");
    std::ofstream(folder_ / "config/remote.ini") << remoteIni;
    if (!mainIni.empty()) std::ofstream(folder_ / "config/Kestrova.ini") << mainIni;
    instance_ = Make<TRemoteScriptInstance>(folder_.File(""));
    instance_->Initialize();
    instance_->GetRemoteController()->SetActive(true);
  }
  void TearDown() override {
    if (instance_) instance_->Finalize();
    instance_ = nullptr;
  }
  std::unique_ptr<TKestrovaScript> Compiled(const std::string& script) {
    auto host = TKestrovaScript::Create(Ref<IInstanceData>(instance_));
    host->SetScript(script);
    host->CompileScript();
    return host;
  }
  std::string Run(const std::string& script) {
    try {
      Compiled(script)->ExecuteScript();
      return "ok";
    } catch (const EScriptError& e) {
      return e.what();
    }
  }
  /// The information entries, without the system's own (start-up, console links).
  std::vector<std::string> Logged() {
    std::vector<std::string> texts = instance_->Logged(TLogCategory::lcInfo);
    std::erase_if(texts, [](const std::string& t) {
      return t.rfind("Kestrova Version ", 0) == 0 || t.rfind("SAS: ", 0) == 0 || t.rfind("DHD: ", 0) == 0;
    });
    return texts;
  }

  TempFolder folder_;
  Ref<TRemoteScriptInstance> instance_;
};

}  // namespace kes::test
