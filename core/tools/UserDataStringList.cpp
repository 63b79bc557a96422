#include "core/tools/UserDataStringList.h"

namespace kes {

XMLNode TUserDataStringList::SaveAsXML(const Ref<IXMLDocument>& iDocument) const {
  XMLNode root = iDocument->CreateElement("Attributes");
  for (int i = 0; i < Count(); ++i) {
    const std::string name = Name(i);
    if (name.empty()) continue;
    XMLNode item = iDocument->CreateElement("Item");
    AddXMLTextElement(item, "Name", name);
    AddXMLTextElement(item, "Value", ValueFromIndex(i));
    root.AppendChild(item);
  }
  return root;
}

void TUserDataStringList::LoadFromXML(const XMLNode& iXML) {
  BeginUpdate();
  try {
    Clear();
    if (iXML) {
      for (const XMLNode& item : iXML.ChildNodes()) {
        if (item.NodeName() != "Item") continue;
        const XMLNode name = item.LastChildByName("Name");
        const XMLNode value = item.LastChildByName("Value");
        if (!name || !value) continue;
        const std::string nameText = name.Text();
        if (!nameText.empty()) Add(nameText + "=" + value.Text());
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

}  // namespace kes
