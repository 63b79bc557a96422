#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/config/IniFileConfiguration.h"
#include "core/instance/InstanceData.h"
#include "core/interfaces/IActionList.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/IModule.h"
#include "core/interfaces/IRemoteController.h"
#include "remote/CoreRemoteModule.h"
#include "remote/dmax/DMAXModule.h"
#include "remote/iowarrior/IOWarriorModule.h"
#include "remote/joystick/JoystickModule.h"
#include "remote/midi/MidiModule.h"
#include "remote/mixer/WindowsMixerModule.h"
#include "remote/portio/InpOut32Module.h"
#include "remote/wmclient/WMClientModule.h"
#include "tests/support/TempFolder.h"

namespace kes {
namespace {

/// An instance with the eight device remote modules, in the program's order.
class DeviceModulesInstance final : public TInstanceData {
 public:
  using TInstanceData::TInstanceData;
  std::string GetProductName() override { return "Kestrova"; }

 protected:
  std::string ClassName() const override { return "DeviceModulesInstance"; }
  Ref<IConfiguration> CreateConfig() override {
    return Make<TIniFileConfiguration>(GetRootFolder() + "config");
  }
  void LoadModules() override {
    const Ref<IInstanceData> self(this);
    for (const InstanceClass* cls : std::initializer_list<const InstanceClass*>{
             &TCoreRemoteModule::ClassRef(), &TWindowsMixerModule::ClassRef(),
             &TWindowsMidiModule::ClassRef(), &TWindowsJoystickModule::ClassRef(),
             &TIOWarriorModule::ClassRef(), &TWMClientModule::ClassRef(), &TDMAXModule::ClassRef(),
             &TInpOut32Module::ClassRef()})
      AddModule(As<IModule>(cls->Create(self)));
  }
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(DeviceModules, RegisterTheDeviceRemotesAndTheMixerActions) {
  test::TempFolder folder;
  Ref<DeviceModulesInstance> instance = Make<DeviceModulesInstance>(folder.File(""));
  instance->Initialize();
  Pairs modules;
  Ref<IModuleList> list = instance->GetModules();
  for (std::int32_t i = 0; i < list->GetCount(); ++i)
    modules.emplace_back(list->GetItem(i)->GetID(), list->GetItem(i)->GetDescription());
  EXPECT_EQ(modules, (Pairs{{"CoreRemote", "Core Remote Mechanisms"},
                            {"WindowsMixer", "Windows Mixer Interface"},
                            {"WindowsMidi", "Windows MIDI Interface"},
                            {"WindowsJoystick", "Windows Joystick Interface"},
                            {"IOWarrior", "IOWarrior Interface"},
                            {"WMClient", "Windows Message Client Remote"},
                            {"DMAX", "Barth D.MAX Protocol"},
                            {"InpOut32", "inpout32.dll"}}));

  Pairs remotes;
  for (const Ref<IFactoryClass>& cls : instance->GetFactory()->GetClasses(IRemote::IID))
    remotes.emplace_back(cls->GetClassID(), cls->GetClassDescription());
  EXPECT_EQ(remotes, (Pairs{{"Hotkeys", "Hotkeys (local)"},
                            {"SystemHotkeys", "Hotkeys (system-wide)"},
                            {"Serial", "Serial port"},
                            {"MIDI", "MIDI"},
                            {"Joystick", "Joystick/Gamepad"},
                            {"IOWarrior", "IO-Warrior"},
                            {"WMClient", "Window Message Client"},
                            {"DMAX", "Barth D.MAX Serial Interface"}}));

  Pairs actions;
  for (const Ref<IFactoryClass>& cls : instance->GetFactory()->GetClasses(IAction::IID))
    actions.emplace_back(cls->GetClassID(), cls->GetClassCategory());
  EXPECT_EQ(actions, (Pairs{{"MuteMixer", "Mixer"}, {"UnmuteMixer", "Mixer"}}));
  instance->Finalize();
}

}  // namespace
}  // namespace kes
