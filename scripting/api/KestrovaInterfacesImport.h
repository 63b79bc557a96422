#pragma once

// The system's interfaces as scripts see them: one import component (compile time only) that the
// core script plug-in adds after the types. Each method is declared by its script heading and
// bound to the C++ member of the same name, whose signature is checked against the heading.

#include <string>
#include <vector>

#include "platform/pascal/Import.h"
#include "scripting/api/ScriptDeclaration.h"

namespace kes {

/// The interfaces import. Immutable; any thread.
class TPSImport_KestrovaInterfaces final : public kpascal::ImportComponent {
 public:
  std::string_view Name() const override { return "KestrovaInterfaces"; }
  void Declare(kpascal::ImportContext& context) const override;

  /// The interfaces with their methods, in registration order.
  static const std::vector<ScriptInterfaceInfo>& Interfaces();
  /// Interfaces of the list whose C++ header has not landed: name, parent and GUID only.
  static const std::vector<ScriptInterfaceInfo>& PendingInterfaces();
};

}  // namespace kes
