#pragma once

#include <string>
#include <vector>

#include "core/object/InstanceObject.h"
#include "platform/pascal/Import.h"
#include "remote/dhd/RM4200DRemote.h"
#include "scripting/ScriptInterface.h"
#include "scripting/api/ScriptDeclaration.h"

namespace kes {

/// The digital console's interfaces for scripts: IRM4200DRemote and the six action interfaces,
/// in slot order. Immutable; any thread.
class TPSImport_DHDInterfaces final : public kpascal::ImportComponent {
 public:
  std::string_view Name() const override { return "DHDInterfaces"; }
  void Declare(kpascal::ImportContext& context) const override;
  /// The interfaces in registration order, with any heading the signature check refused.
  static const std::vector<ScriptInterfaceInfo>& Interfaces();
};

/// TCommunicationMode and MAX_RM4200D_ADDRESS. Immutable; any thread.
class TPSImport_DHDTypes final : public kpascal::ImportComponent {
 public:
  std::string_view Name() const override { return "DHDTypes"; }
  void Declare(kpascal::ImportContext& context) const override;
};

/// The DHD module's script plug-in: the two imports and "function RM4200DRemote(iIndex:
/// integer): IRM4200DRemote;". Used by its host's thread.
class TDHDScriptPlugin : public TInstanceObject, public virtual IScriptPlugin {
  KES_CLASS(TDHDScriptPlugin, TInstanceObject)
 public:
  explicit TDHDScriptPlugin(Ref<IInstanceData> instance) : TInstanceObject(std::move(instance)) {}

  void RegisterImports(IScriptHost& host) override;
  void RegisterFunctions(IScriptHost& host) override;
  void FinalizePlugin() override {}

  /// The iIndex-th digital console remote (from 0); "Unable to locate remote: %s" with the
  /// lookup's message when there is none.
  Ref<IRM4200DRemote> RM4200DRemote(std::int32_t iIndex);
};
KES_DEFINE_CLASS(TDHDScriptPlugin)

}  // namespace kes
