#include "scripting/api/XMLInterfaceImport.h"

#include "core/tools/XmlTools.h"

namespace kes {

static_assert(ofNone == 0 && ofFlat == 1 && ofIndent == 2,
              "TOutputFormat's script text lists its members in order");

const std::vector<std::pair<std::string, std::string>>& TPSImport_XMLInterface::Interfaces() {
  static const std::vector<std::pair<std::string, std::string>> all = {
      {"IUnicodeStream", "IInterface"},
      {"IXMLParseError", "IInterface"},
      {"IXMLNode", "IInterface"},
      {"IXMLCustomList", "IInterface"},
      {"IXMLNodeList", "IXMLCustomList"},
      {"IXMLNamedNodeMap", "IXMLCustomList"},
      {"IXMLDocumentFragment", "IXMLNode"},
      {"IXMLCharacterData", "IXMLNode"},
      {"IXMLText", "IXMLCharacterData"},
      {"IXMLComment", "IXMLCharacterData"},
      {"IXMLCDATASection", "IXMLText"},
      {"IXMLDocumentType", "IXMLNode"},
      {"IXMLProcessingInstruction", "IXMLNode"},
      {"IXMLAttr", "IXMLNode"},
      {"IXMLEntityReference", "IXMLNode"},
      {"IXMLDocument", "IXMLNode"},
      {"IXMLElement", "IXMLNode"},
  };
  return all;
}

void TPSImport_XMLInterface::Declare(kpascal::ImportContext& context) const {
  context.AddType("TNodeType", "Integer");
  context.AddType("XmlString", "WideString");
  context.AddType("XmlChar", "WideChar");
  context.AddType("TOutputFormat", "( ofNone, ofFlat, ofIndent )");
  // TODO(#69): the engine's class library brings TStream; until then streams are plain objects
  // to the declarations that name them.
  context.AddClass("TStream");
  for (const auto& [name, parent] : Interfaces())
    context.AddInterface(name, parent, name == "IXMLDocument" ? IXMLDocument::IID.ToString() : std::string());
}

}  // namespace kes
