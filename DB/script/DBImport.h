#pragma once

// The own database's script imports: its types and constants, then its interfaces bound to the
// C++ interfaces of core/interfaces (IKestrovaDB, IDBTemplate, IDBStorage) and DB/own
// (IDBGeneratePlaylistsAction). Added by the local own-database module's script plug-in.

#include <string>
#include <vector>

#include "platform/pascal/Import.h"
#include "scripting/api/ScriptDeclaration.h"

namespace kes {

/// The own database's enumerations, sets and constants (set constants as plain integers).
/// Compile time only. Immutable; any thread.
class TPSImport_DBTypes final : public kpascal::ImportComponent {
 public:
  std::string_view Name() const override { return "DBTypes"; }
  void Declare(kpascal::ImportContext& context) const override;
};

/// The own database's eleven interfaces, parents before children; ISQLDatabase comes from the
/// SQL import, so without the SQL databases module IKestrovaDB and its children do not resolve.
/// Immutable; any thread.
class TPSImport_DBInterfaces final : public kpascal::ImportComponent {
 public:
  std::string_view Name() const override { return "DBInterfaces"; }
  void Declare(kpascal::ImportContext& context) const override;

  /// One interface: name, parent, GUID and its method headings in slot order, with those whose
  /// C++ member takes values no adapter converts (declared, a call raises).
  using InterfaceInfo = ScriptInterfaceInfo;
  /// The interfaces in registration order.
  static const std::vector<InterfaceInfo>& Interfaces();
  /// Headings whose native the check against its C++ signature refused (a fault).
  static const std::vector<std::string>& Refused();
};

}  // namespace kes
