#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/config/IniFileConfiguration.h"
#include "core/i18n/Translation.h"
#include "core/instance/InstanceData.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/ILogger.h"
#include "core/interfaces/IModule.h"
#include "core/module/BaseModule.h"
#include "remote/BaseRemote.h"
#include "remote/BaseRemoteAction.h"
#include "remote/CoreRemoteModule.h"
#include "remote/dhd/DHDModule.h"
#include "remote/dmax/DMAXModule.h"
#include "remote/iowarrior/IOWarriorModule.h"
#include "remote/joystick/JoystickModule.h"
#include "remote/midi/MidiModule.h"
#include "remote/sas/SASModule.h"
#include "remote/wmclient/WMClientModule.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TempFolder.h"

namespace kes::test {

/// A console interface that only the test's console remote has.
struct ITestConsole : virtual IInterface {
  KES_IID("{0C4F3F5E-7E0B-4C61-9A3B-3D5E2C8A91F4}");
  virtual std::string Name() = 0;
};
KES_REGISTER_INTERFACE(ITestConsole);

/// A remote of another kind ("TestConsole") whose key "Name" tells it apart. Any thread.
class TTestConsoleRemote final : public TBaseRemote, public virtual ITestConsole {
  KES_CLASS(TTestConsoleRemote, TBaseRemote)
 public:
  using TBaseRemote::TBaseRemote;
  std::string Name() override { return GetValue(name_); }

 protected:
  void DoLoadConfig(const std::string& category, const std::string& section) override {
    TBaseRemote::DoLoadConfig(category, section);
    name_ = Instance()->GetConfig()->ReadString(category, section, "Name", "");
  }

 private:
  std::string name_;
};
struct TTestConsoleRemote::Class : ClassOf<TTestConsoleRemote, TBaseRemote::Class> {
  std::string GetClassID() const override { return "TestConsole"; }
};
KES_CLASS_FUNCS(TTestConsoleRemote)

/// An action addressed to a test console ("TestRemote"): Execute records the console's name.
class TTestRemoteAction final : public TBaseRemoteAction {
  KES_CLASS(TTestRemoteAction, TBaseRemoteAction)
 public:
  using TBaseRemoteAction::TBaseRemoteAction;
  std::string hit;

 protected:
  void DoExecute(std::int32_t, std::int32_t) override { hit = FindRemote<ITestConsole>()->Name(); }
};
KES_DEFINE_CLASS(TTestRemoteAction)

/// Registers the test console remote and the test action.
class TTestRemoteModule final : public TBaseModule {
  KES_CLASS(TTestRemoteModule, TBaseModule)
 public:
  using TBaseModule::TBaseModule;
  void Initialize() override {
    TBaseModule::Initialize();
    RequireFactory()->RegisterClass(IRemote::IID, TTestConsoleRemote::ClassRef().GetFactoryClass(), 0);
    RequireFactory()->RegisterClass(IAction::IID, TTestRemoteAction::ClassRef().GetFactoryClass(), 0);
  }
};
KES_DEFINE_CLASS(TTestRemoteModule)

/// A real instance over the INI files of <root>/config with the core remote module, the MIDI
/// module, the game controller, I/O board, console protocol and window-message modules and the
/// test module loaded. Made and finalised by the test thread.
class TRemoteTestInstance final : public TInstanceData {
 public:
  explicit TRemoteTestInstance(std::string root) : TInstanceData(std::move(root)) {}
  std::string GetProductName() override { return "Kestrova"; }

  /// The system-log texts of `category` that begin with `prefix`.
  std::vector<std::string> Logged(TLogCategory category, const std::string& prefix) {
    std::vector<std::string> texts;
    Ref<ILogEntryList> entries = As<ILoggerEx>(GetLogger())->GetEntries();
    for (std::int32_t i = 0; i < entries->GetCount(); ++i) {
      auto entry = entries->GetItem(i);
      if (entry->GetCategory() == category && entry->GetMessage().starts_with(prefix))
        texts.push_back(entry->GetMessage());
    }
    return texts;
  }

 protected:
  std::string ClassName() const override { return "TRemoteTestInstance"; }
  Ref<IConfiguration> CreateConfig() override {
    return Make<TIniFileConfiguration>(GetRootFolder() + "config");
  }
  void LoadModules() override {
    const Ref<IInstanceData> self(this);
    AddModule(As<IModule>(TCoreRemoteModule::ClassRef().Create(self)));
    AddModule(As<IModule>(TWindowsMidiModule::ClassRef().Create(self)));
    AddModule(As<IModule>(TWindowsJoystickModule::ClassRef().Create(self)));
    AddModule(As<IModule>(TIOWarriorModule::ClassRef().Create(self)));
    AddModule(As<IModule>(TDMAXModule::ClassRef().Create(self)));
    AddModule(As<IModule>(TWMClientModule::ClassRef().Create(self)));
    AddModule(As<IModule>(TSASModule::ClassRef().Create(self)));
    AddModule(As<IModule>(TDHDModule::ClassRef().Create(self)));
    AddModule(As<IModule>(TTestRemoteModule::ClassRef().Create(self)));
  }
};

/// Writes config/remote.ini into `root` and makes an instance on it (not yet initialised).
inline Ref<TRemoteTestInstance> MakeRemoteInstance(const TempFolder& root, const std::string& remoteIni) {
  std::filesystem::create_directories(root / "config");
  std::ofstream(root / "config/remote.ini") << remoteIni;
  return Make<TRemoteTestInstance>(root.File(""));
}

/// A test of remotes on a remote test instance: Start makes, loads and activates it on a
/// remote.ini text; Commands answers the EXECUTE commands so far. Test thread.
class RemoteInstanceTest : public ::testing::Test {
 protected:
  void Start(const std::string& remoteIni) {
    instance_ = MakeRemoteInstance(folder_, remoteIni);
    recorder_ = std::make_unique<MessageRecorder>(Ref<IInstanceData>(instance_));
    instance_->Initialize();
    controller_ = instance_->GetRemoteController();
    controller_->SetActive(true);
  }
  void TearDown() override {
    controller_ = nullptr;
    if (instance_) instance_->Finalize();
    recorder_.reset();
    instance_ = nullptr;
  }
  /// The EXECUTE commands so far, in order.
  std::vector<std::string> Commands() {
    std::vector<std::string> commands;
    for (const auto& m : recorder_->Messages())
      if (m.name == "EXECUTE") commands.push_back(m.params.at(0).AsString());
    return commands;
  }

  TempFolder folder_;
  Ref<TRemoteTestInstance> instance_;
  std::unique_ptr<MessageRecorder> recorder_;
  Ref<IRemoteController> controller_;
};

}  // namespace kes::test
