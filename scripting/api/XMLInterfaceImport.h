#pragma once

// The XML document model as scripts see it: one import component that the core script plug-in
// adds with the interfaces (whose methods take and give documents and elements).

#include <string>
#include <vector>

#include "platform/pascal/Import.h"

namespace kes {

/// The XML import: its types, the XML interfaces (name, parent, GUID) and, in the W3C document
/// model's names, their methods. Immutable; any thread.
class TPSImport_XMLInterface final : public kpascal::ImportComponent {
 public:
  std::string_view Name() const override { return "XMLInterface"; }
  void Declare(kpascal::ImportContext& context) const override;

  /// The interfaces in registration order: name and parent.
  static const std::vector<std::pair<std::string, std::string>>& Interfaces();
  /// Headings that the check against the C++ signature refused (a fault; empty when sound).
  static const std::vector<std::string>& Refused();

 private:
  static void DeclareInto(kpascal::ImportContext& context, std::vector<std::string>* refused);
};

}  // namespace kes
