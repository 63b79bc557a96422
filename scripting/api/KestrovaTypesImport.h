#pragma once

// The system's plain types, its exception class EMessage and its constants as scripts see them:
// one import component that the core script plug-in adds to every host before the interfaces.

#include <cstdint>
#include <string>
#include <vector>

#include "core/types/KestrovaEnums.h"
#include "platform/pascal/Import.h"

namespace kes {

/// The script text of an enumeration: "(member, member, ...)" in ordinal order.
std::string EnumTypeText(const EnumTypeInfo& info);

/// One script constant of TPSImport_KestrovaTypes: its name, script type and value (`bits` for
/// sets, `text` for strings, `number` otherwise).
struct ScriptConstant {
  std::string name;
  std::string typeName;
  std::int64_t number = 0;
  std::string text;
  std::uint64_t bits = 0;
  bool isSet = false;
};

/// The types and constants import: the class EMessage, then the types in their order, then the
/// constants. Enumeration texts come from core's EnumInfo tables. Immutable; any thread.
class TPSImport_KestrovaTypes final : public kpascal::ImportComponent {
 public:
  std::string_view Name() const override { return "KestrovaTypes"; }
  void Declare(kpascal::ImportContext& context) const override;

  /// The types in registration order: name and declaration text.
  static const std::vector<std::pair<std::string, std::string>>& Types();
  /// The enumerations among them, in the same order, with core's tables.
  static const std::vector<const EnumTypeInfo*>& Enumerations();
  /// The constants in registration order.
  static const std::vector<ScriptConstant>& Constants();
};

}  // namespace kes
