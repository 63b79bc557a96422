#pragma once

// The XML document model scripts use (the W3C names), over core's documents (pugixml). Strings
// are UTF-8 here; the script side sees XmlString (UTF-16), converted by the adapters.

#include <cstdint>
#include <string>

#include "core/object/Interface.h"
#include "core/tools/XmlTools.h"

namespace kes {

struct IScriptXMLDocument;
struct IScriptXMLNodeList;
struct IScriptXMLNamedNodeMap;

/// A node of a document as scripts see it (also an attribute). Used by the thread running the
/// script; holds its document.
struct IScriptXMLNode : virtual IInterface {
  KES_IID("{9C3B7E21-5A4D-4F8B-A1C6-2E7D9F0B3A51}");
  virtual std::string GetNodeName() = 0;
  virtual std::string GetNodeValue() = 0;
  virtual void SetNodeValue(const std::string& value) = 0;
  virtual std::int32_t GetNodeType() = 0;
  virtual Ref<IScriptXMLNode> GetParentNode() = 0;
  virtual Ref<IScriptXMLNodeList> GetChildNodes() = 0;
  virtual Ref<IScriptXMLNode> GetFirstChild() = 0;
  virtual Ref<IScriptXMLNode> GetLastChild() = 0;
  virtual Ref<IScriptXMLNode> GetPreviousSibling() = 0;
  virtual Ref<IScriptXMLNode> GetNextSibling() = 0;
  virtual Ref<IScriptXMLNamedNodeMap> GetAttributes() = 0;
  virtual Ref<IScriptXMLDocument> GetOwnerDocument() = 0;
  virtual std::string GetText() = 0;
  virtual void SetText(const std::string& value) = 0;
  virtual std::string GetXML() = 0;
  virtual Ref<IScriptXMLNode> AppendChild(Ref<IScriptXMLNode> newChild) = 0;
  virtual Ref<IScriptXMLNode> InsertBefore(Ref<IScriptXMLNode> newChild, Ref<IScriptXMLNode> refChild) = 0;
  virtual Ref<IScriptXMLNode> RemoveChild(Ref<IScriptXMLNode> childNode) = 0;
  virtual Ref<IScriptXMLNode> ReplaceChild(Ref<IScriptXMLNode> newChild, Ref<IScriptXMLNode> oldChild) = 0;
  virtual Ref<IScriptXMLNode> CloneNode(bool deep) = 0;
  virtual bool HasChildNodes() = 0;
  virtual Ref<IScriptXMLNodeList> SelectNodes(const std::string& queryString) = 0;
  virtual Ref<IScriptXMLNode> SelectSingleNode(const std::string& queryString) = 0;
  /// The core node behind it (null for an attribute).
  virtual XMLNode Node() = 0;
};
KES_REGISTER_INTERFACE(IScriptXMLNode);

/// A list of nodes, read by index from 0. Used by the script's thread.
struct IScriptXMLCustomList : virtual IInterface {
  KES_IID("{9C3B7E21-5A4D-4F8B-A1C6-2E7D9F0B3A52}");
  virtual std::int32_t GetLength() = 0;
  virtual Ref<IScriptXMLNode> Item(std::int32_t index) = 0;
};
KES_REGISTER_INTERFACE(IScriptXMLCustomList);

/// Child nodes or the result of a query. Used by the script's thread.
struct IScriptXMLNodeList : virtual IScriptXMLCustomList {
  KES_IID("{9C3B7E21-5A4D-4F8B-A1C6-2E7D9F0B3A53}");
};
KES_REGISTER_INTERFACE(IScriptXMLNodeList);

/// The attributes of an element, also by name. Used by the script's thread.
struct IScriptXMLNamedNodeMap : virtual IScriptXMLCustomList {
  KES_IID("{9C3B7E21-5A4D-4F8B-A1C6-2E7D9F0B3A54}");
  virtual Ref<IScriptXMLNode> GetNamedItem(const std::string& name) = 0;
};
KES_REGISTER_INTERFACE(IScriptXMLNamedNodeMap);

/// An element. Used by the script's thread.
struct IScriptXMLElement : virtual IScriptXMLNode {
  KES_IID("{9C3B7E21-5A4D-4F8B-A1C6-2E7D9F0B3A55}");
  virtual std::string GetTagName() = 0;
  virtual std::string GetAttribute(const std::string& name) = 0;
  virtual void SetAttribute(const std::string& name, const std::string& value) = 0;
  virtual void RemoveAttribute(const std::string& name) = 0;
  virtual Ref<IScriptXMLNodeList> GetElementsByTagName(const std::string& name) = 0;
};
KES_REGISTER_INTERFACE(IScriptXMLElement);

/// Why the last load failed; loads that fail raise, so a script sees code 0 here.
struct IScriptXMLParseError : virtual IInterface {
  KES_IID("{9C3B7E21-5A4D-4F8B-A1C6-2E7D9F0B3A56}");
  virtual std::int32_t GetErrorCode() = 0;
  virtual std::string GetReason() = 0;
  virtual std::int32_t GetLine() = 0;
  virtual std::int32_t GetLinePos() = 0;
};
KES_REGISTER_INTERFACE(IScriptXMLParseError);

/// A whole document. Used by the script's thread.
struct IScriptXMLDocument : virtual IScriptXMLNode {
  KES_IID("{9C3B7E21-5A4D-4F8B-A1C6-2E7D9F0B3A57}");
  virtual Ref<IScriptXMLElement> GetDocumentElement() = 0;
  virtual void SetDocumentElement(Ref<IScriptXMLElement> element) = 0;
  virtual Ref<IScriptXMLElement> CreateElement(const std::string& tagName) = 0;
  virtual Ref<IScriptXMLNode> CreateTextNode(const std::string& data) = 0;
  virtual Ref<IScriptXMLNode> CreateComment(const std::string& data) = 0;
  virtual Ref<IScriptXMLNode> CreateCDATASection(const std::string& data) = 0;
  /// Replace the content; text that does not parse raises core's "XML Error ..." text.
  virtual bool Load(const std::string& fileName) = 0;
  virtual bool LoadXML(const std::string& xml) = 0;
  virtual void Save(const std::string& fileName) = 0;
  virtual Ref<IScriptXMLParseError> GetParseError() = 0;
  virtual Ref<IXMLDocument> Document() = 0;
};
KES_REGISTER_INTERFACE(IScriptXMLDocument);

/// The script object of a core node (null for a null node) and of a core document.
Ref<IScriptXMLNode> ScriptXMLNode(const XMLNode& node);
Ref<IScriptXMLDocument> ScriptXMLDocument(const Ref<IXMLDocument>& document);
/// The core document behind a script object (a document or any of its nodes); null otherwise.
Ref<IXMLDocument> CoreXMLDocument(const Ref<IInterface>& object);

}  // namespace kes
