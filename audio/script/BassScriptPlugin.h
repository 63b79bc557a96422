#pragma once

// The audio layer as scripts see it: its types and its interfaces (two import components), added
// to every script host by the audio module's script plug-in.

#include <string>
#include <string_view>
#include <vector>

#include "core/object/InstanceObject.h"
#include "platform/pascal/Import.h"
#include "scripting/ScriptInterface.h"
#include "scripting/api/ScriptDeclaration.h"

namespace kes {

/// The audio layer's constants, `HSTREAM` (cardinal), `TBassDeviceOption` and its set, the class `EBassAudio`
/// and `DefaultBassDeviceOptions` (a plain LongInt, not a set). Immutable; any thread.
class TPSImport_BassTypes final : public kpascal::ImportComponent {
 public:
  std::string_view Name() const override { return "BassTypes"; }
  void Declare(kpascal::ImportContext& context) const override;
};

/// The audio layer's interfaces, method by method in the order of their C++ headers, bound to
/// the C++ members (mixers reach scripts as their channel ids). Immutable; any thread.
class TPSImport_BassInterfaces final : public kpascal::ImportComponent {
 public:
  std::string_view Name() const override { return "BassInterfaces"; }
  void Declare(kpascal::ImportContext& context) const override;
  /// The interfaces with their methods, in registration order.
  static const std::vector<ScriptInterfaceInfo>& Interfaces();
};

/// The audio module's script plug-in: adds the types import, then the interfaces import; it
/// declares no functions. Registered by the audio module under IScriptPlugin; used by its host's
/// thread.
class TBassScriptPlugin : public TInstanceObject, public virtual IScriptPlugin {
  KES_CLASS(TBassScriptPlugin, TInstanceObject)
 public:
  explicit TBassScriptPlugin(Ref<IInstanceData> instance) : TInstanceObject(std::move(instance)) {}

  void RegisterImports(IScriptHost& host) override;
  void RegisterFunctions(IScriptHost&) override {}
  void FinalizePlugin() override {}
};
KES_DEFINE_CLASS(TBassScriptPlugin)

}  // namespace kes
