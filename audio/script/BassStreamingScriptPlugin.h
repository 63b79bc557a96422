#pragma once

// The streaming encoder as scripts see it: its types and interfaces (two import components) and
// the function `Encoder`, added to every script host by the streaming module's script plug-in.

#include <string>
#include <string_view>
#include <vector>

#include "core/interfaces/IStreaming.h"
#include "core/object/InstanceObject.h"
#include "platform/pascal/Import.h"
#include "scripting/ScriptInterface.h"
#include "scripting/api/ScriptDeclaration.h"

namespace kes {

/// The streaming enumerations, `TEncoderOptions`, `HSTREAM` (cardinal) and
/// `DefaultEncoderOptions` (a plain LongInt). Immutable; any thread.
class TPSImport_BassStreamingTypes final : public kpascal::ImportComponent {
 public:
  std::string_view Name() const override { return "BassStreamingTypes"; }
  void Declare(kpascal::ImportContext& context) const override;
  /// The enumerations in registration order: name and members.
  static const std::vector<std::pair<std::string, std::vector<std::string>>>& Enumerations();
};

/// The encoder's and its connections' interfaces in the order of their C++ headers, bound to
/// the C++ members. A call's exception text never holds a connection's password. Immutable; any
/// thread.
class TPSImport_BassStreamingInterfaces final : public kpascal::ImportComponent {
 public:
  std::string_view Name() const override { return "BassStreamingInterfaces"; }
  void Declare(kpascal::ImportContext& context) const override;
  /// The interfaces with their methods, in registration order.
  static const std::vector<ScriptInterfaceInfo>& Interfaces();
};

/// The streaming module's script plug-in: the two imports, and "function Encoder:
/// IBassStreamingEncoder;" (the first module that is IBassStreamingModule; "Module not found"
/// without one). Registered by the streaming module under IScriptPlugin; used by its host's thread.
class TBassStreamingScriptPlugin : public TInstanceObject, public virtual IScriptPlugin {
  KES_CLASS(TBassStreamingScriptPlugin, TInstanceObject)
 public:
  explicit TBassStreamingScriptPlugin(Ref<IInstanceData> instance) : TInstanceObject(std::move(instance)) {}

  void RegisterImports(IScriptHost& host) override;
  void RegisterFunctions(IScriptHost& host) override;
  void FinalizePlugin() override {}

  /// The streaming module's encoder (null while the module has none).
  Ref<IBassStreamingEncoder> Encoder();
};
KES_DEFINE_CLASS(TBassStreamingScriptPlugin)

}  // namespace kes
