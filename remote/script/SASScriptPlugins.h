#pragma once

#include <string>
#include <vector>

#include "core/object/InstanceObject.h"
#include "platform/pascal/Import.h"
#include "remote/sas/SASInterface.h"
#include "scripting/NotificationScriptPlugin.h"
#include "scripting/ScriptInterface.h"
#include "scripting/api/ScriptDeclaration.h"

namespace kes {

/// The console interfaces for scripts: ISASRemote with its 25 methods, the transports' and the
/// actions' interfaces, in slot order. Immutable; any thread.
class TPSImport_SASInterface final : public kpascal::ImportComponent {
 public:
  std::string_view Name() const override { return "SASInterface"; }
  void Declare(kpascal::ImportContext& context) const override;
  /// The interfaces in registration order, with any heading the signature check refused.
  static const std::vector<ScriptInterfaceInfo>& Interfaces();
};

/// The console protocol's constants (SAS_MAX_GPI, the frame bytes, the command numbers) and the
/// deck option types. Immutable; any thread.
class TPSImport_SASTypes final : public kpascal::ImportComponent {
 public:
  std::string_view Name() const override { return "SASTypes"; }
  void Declare(kpascal::ImportContext& context) const override;
};

/// The SAS module's script plug-in: the two imports and "function SASRemote(iIndex: integer):
/// ISASRemote;". Used by its host's thread.
class TSASScriptPlugin : public TInstanceObject, public virtual IScriptPlugin {
  KES_CLASS(TSASScriptPlugin, TInstanceObject)
 public:
  explicit TSASScriptPlugin(Ref<IInstanceData> instance) : TInstanceObject(std::move(instance)) {}

  void RegisterImports(IScriptHost& host) override;
  void RegisterFunctions(IScriptHost& host) override;
  void FinalizePlugin() override {}

  /// The iIndex-th console remote (from 0) of the remote list, serial and TCP alike; "No such
  /// remote (%d)." when there is none.
  Ref<ISASRemote> SASRemote(std::int32_t iIndex);
};
KES_DEFINE_CLASS(TSASScriptPlugin)

/// The console events of notification scripts: ONSASCOMMAND, ONSASPFLON, ONSASPFLOFF,
/// ONSASGPION and ONSASGPIOFF, each with the announcing remote first (nil when it is no longer
/// in the remote list). A message that lacks a parameter is skipped with an lcDebug entry. Used
/// by the notification script's queue thread.
class TSASNotificationScriptPlugin : public TBaseNotificationScriptPlugin {
  KES_CLASS(TSASNotificationScriptPlugin, TBaseNotificationScriptPlugin)
 public:
  explicit TSASNotificationScriptPlugin(Ref<IInstanceData> instance);

 private:
  /// The console remote whose object ID is the message's sender, or null.
  Ref<ISASRemote> SenderOf(IBaseMessage& message);
  /// Whether the message carries `count` parameters; logs the skip when it does not.
  bool HasParameters(IBaseMessage& message, std::int32_t count);
};
KES_DEFINE_CLASS(TSASNotificationScriptPlugin)

}  // namespace kes
