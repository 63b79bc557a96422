#pragma once

// The device modules' script plug-ins: each declares its device's interface to scripts (where
// the system's interface import lacks it) and the functions that hand out the device objects.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/interfaces/IDMAXRemote.h"
#include "core/interfaces/IIOPort.h"
#include "core/interfaces/IIOWarriorRemote.h"
#include "core/interfaces/IMixer.h"
#include "core/interfaces/IWMClientRemote.h"
#include "core/object/InstanceObject.h"
#include "platform/pascal/Import.h"
#include "scripting/ScriptInterface.h"
#include "scripting/api/ScriptDeclaration.h"

namespace kes {

/// IIOWarriorRemote (parent IRemote); its GetPortOn and GetPortOff answer the remote's own lists
/// as class-library TStringList objects that scripts borrow. Immutable; any thread.
class TPSImport_IOWarriorInterface final : public kpascal::ImportComponent {
 public:
  std::string_view Name() const override { return "IOWarriorInterface"; }
  void Declare(kpascal::ImportContext& context) const override;
};

/// IWMClientRemote (parent IUnknown); GetMessages answers the remote's input map as a borrowed
/// TStringList. Immutable; any thread.
class TPSImport_WMClientInterface final : public kpascal::ImportComponent {
 public:
  std::string_view Name() const override { return "WMClientInterface"; }
  void Declare(kpascal::ImportContext& context) const override;
};

/// IDMAXRemote (parent IBaseComPortRemote). Its methods name TDMAXKey, so TPSImport_DMAXTypes
/// must be added before it. Immutable; any thread.
class TPSImport_DMAXInterfaces final : public kpascal::ImportComponent {
 public:
  std::string_view Name() const override { return "DMAXInterfaces"; }
  void Declare(kpascal::ImportContext& context) const override;
};

/// DMAX_INPUT_MIN (1) and DMAX_INPUT_MAX (32), LongInt, and TDMAXKey = (dkFader, dkPFL,
/// dkNext). Immutable; any thread.
class TPSImport_DMAXTypes final : public kpascal::ImportComponent {
 public:
  std::string_view Name() const override { return "DMAXTypes"; }
  void Declare(kpascal::ImportContext& context) const override;
};

/// IIOPort (parent IUnknown). Immutable; any thread.
class TPSImport_InpOut32Interface final : public kpascal::ImportComponent {
 public:
  std::string_view Name() const override { return "InpOut32Interface"; }
  void Declare(kpascal::ImportContext& context) const override;
};

/// The four interfaces of the imports above, in this order (IIOWarriorRemote, IWMClientRemote,
/// IDMAXRemote, IIOPort), with the headings their natives' check refused. Any thread.
const std::vector<ScriptInterfaceInfo>& DeviceScriptInterfaces();

/// The I/O board module's plug-in: "function IOWarriorRemote(iIndex: integer):
/// IIOWarriorRemote;", the iIndex-th I/O board remote in the remote controller's list (remotes
/// of other kinds not counted), EMessage "No such remote (%d)." beyond them. Used by its host's
/// thread.
class TIOWarriorScriptPlugin : public TInstanceObject, public virtual IScriptPlugin {
  KES_CLASS(TIOWarriorScriptPlugin, TInstanceObject)
 public:
  explicit TIOWarriorScriptPlugin(Ref<IInstanceData> instance) : TInstanceObject(std::move(instance)) {}
  void RegisterImports(IScriptHost& host) override;
  void RegisterFunctions(IScriptHost& host) override;
  void FinalizePlugin() override {}

  Ref<IIOWarriorRemote> IOWarriorRemote(std::int32_t iIndex);
};
KES_DEFINE_CLASS(TIOWarriorScriptPlugin)

/// The window-message module's plug-in: WMClientRemote (counted as IOWarriorRemote counts) and
/// SetWMClientOutput (that remote's SetOutput). Used by its host's thread.
class TWMClientScriptPlugin : public TInstanceObject, public virtual IScriptPlugin {
  KES_CLASS(TWMClientScriptPlugin, TInstanceObject)
 public:
  explicit TWMClientScriptPlugin(Ref<IInstanceData> instance) : TInstanceObject(std::move(instance)) {}
  void RegisterImports(IScriptHost& host) override;
  void RegisterFunctions(IScriptHost& host) override;
  void FinalizePlugin() override {}

  Ref<IWMClientRemote> WMClientRemote(std::int32_t iIndex);
  void SetWMClientOutput(std::int32_t iIndex, std::int32_t iNumber, std::int32_t iValue);
};
KES_DEFINE_CLASS(TWMClientScriptPlugin)

/// The console module's plug-in: the types, then the interface import, and DMAXRemote, found by
/// the remote controller's FindItemByGUID; any failure raises EMessage "Unable to locate
/// remote: %s" with the failure's text. Used by its host's thread.
class TDMAXScriptPlugin : public TInstanceObject, public virtual IScriptPlugin {
  KES_CLASS(TDMAXScriptPlugin, TInstanceObject)
 public:
  explicit TDMAXScriptPlugin(Ref<IInstanceData> instance) : TInstanceObject(std::move(instance)) {}
  void RegisterImports(IScriptHost& host) override;
  void RegisterFunctions(IScriptHost& host) override;
  void FinalizePlugin() override {}

  Ref<IDMAXRemote> DMAXRemote(std::int32_t iIndex);
};
KES_DEFINE_CLASS(TDMAXScriptPlugin)

/// The mixer module's plug-in (IMixer comes with the system's interface import): MixerCount and
/// Mixer, a new mixer control on the device per call (the mixer layer's EMessage for a device
/// that does not exist). Used by its host's thread.
class TMixerScriptPlugin : public TInstanceObject, public virtual IScriptPlugin {
  KES_CLASS(TMixerScriptPlugin, TInstanceObject)
 public:
  explicit TMixerScriptPlugin(Ref<IInstanceData> instance) : TInstanceObject(std::move(instance)) {}
  void RegisterImports(IScriptHost&) override {}
  void RegisterFunctions(IScriptHost& host) override;
  void FinalizePlugin() override {}

  static std::int32_t MixerCount();
  static Ref<IMixer> Mixer(std::int32_t iIndex);
};
KES_DEFINE_CLASS(TMixerScriptPlugin)

/// The port module's plug-in: "function IOPort(iPort: word): IIOPort;", a new port object per
/// call; EMessage "Error loading inpout32.dll." when the machine's port access is missing or
/// refused (the reason goes to the system log as a warning). Used by its host's thread.
class TInpOut32ScriptPlugin : public TInstanceObject, public virtual IScriptPlugin {
  KES_CLASS(TInpOut32ScriptPlugin, TInstanceObject)
 public:
  explicit TInpOut32ScriptPlugin(Ref<IInstanceData> instance) : TInstanceObject(std::move(instance)) {}
  void RegisterImports(IScriptHost& host) override;
  void RegisterFunctions(IScriptHost& host) override;
  void FinalizePlugin() override {}

  Ref<IIOPort> IOPort(std::uint16_t iPort);
};
KES_DEFINE_CLASS(TInpOut32ScriptPlugin)

}  // namespace kes
