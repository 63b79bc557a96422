#pragma once

// The system's interfaces as scripts see them: one import component (compile time only) that the
// core script plug-in adds after the types. Each method is declared by its script heading and
// bound to the C++ member of the same name, whose signature is checked against the heading.

#include <string>
#include <vector>

#include "platform/pascal/Import.h"

namespace kes {

/// One registered interface: name, parent, GUID text and its own method headings in slot order.
struct ScriptInterfaceInfo {
  std::string name, parent, guid;
  std::vector<std::string> methods;
  /// Headings whose C++ member takes or gives a value no adapter converts (a span, an XML node,
  /// a structure by reference): declared, so the slot order holds, but a call raises.
  std::vector<std::string> unbound;
  /// Headings of bound members that the check against the C++ signature refused (a fault).
  std::vector<std::string> refused;
};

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
