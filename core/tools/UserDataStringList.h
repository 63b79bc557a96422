#pragma once

#include "core/tools/StringList.h"
#include "core/tools/XmlTools.h"

namespace kes {

/// "name=value" lines (the user attributes of playlist and template items) with their XML
/// form: "Attributes" holding one "Item" with "Name" and "Value" per named line. Same
/// threading as TStringList: its owner locks it.
class TUserDataStringList : public TStringListEx {
 public:
  using TStringListEx::TStringListEx;
  /// The "Attributes" element, created in `iDocument` and not attached.
  XMLNode SaveAsXML(const Ref<IXMLDocument>& iDocument) const;
  /// Replaces the lines with the complete "Item" children of `iXML`, inside one update.
  void LoadFromXML(const XMLNode& iXML);
};

}  // namespace kes
