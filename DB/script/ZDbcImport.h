#pragma once

// The SQL access imports for scripts: the connectivity interfaces of DB/script/ZDbc.h, their
// types and constants, and ISQLDatabase with its connection. Added by the SQL databases
// module's script plug-in, in the order declared here.

#include <string>
#include <vector>

#include "platform/pascal/Import.h"
#include "scripting/api/ScriptDeclaration.h"

namespace kes {

/// IZInterface, the common parent of the connectivity interfaces. Immutable; any thread.
class TPSImport_fakeIZInterface final : public kpascal::ImportComponent {
 public:
  std::string_view Name() const override { return "fakeIZInterface"; }
  void Declare(kpascal::ImportContext& context) const override;
};

/// The connectivity interfaces, their enumerations, constants and exception classes.
/// Immutable; any thread.
class TPSImport_ZDbcIntfs final : public kpascal::ImportComponent {
 public:
  std::string_view Name() const override { return "ZDbcIntfs"; }
  void Declare(kpascal::ImportContext& context) const override;

  /// One interface: name, parent, GUID and its method headings in slot order, with those whose
  /// C++ member takes values no adapter converts (declared, a call raises).
  using InterfaceInfo = ScriptInterfaceInfo;
  /// The interfaces in registration order.
  static const std::vector<InterfaceInfo>& Interfaces();
  /// Headings whose native the check against its C++ signature refused (a fault).
  static const std::vector<std::string>& Refused();
};

/// ISQLDatabase with "Function GetConnection : IZConnection", whose calls run inside the
/// database's read section. Immutable; any thread.
class TPSImport_SQLInterface final : public kpascal::ImportComponent {
 public:
  std::string_view Name() const override { return "SQLInterface"; }
  void Declare(kpascal::ImportContext& context) const override;
};

}  // namespace kes
