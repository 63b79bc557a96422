/*
 * Gives scripts a W3C style view of core's pugixml documents. An object pairs a reference to its
 * document with a raw pugixml handle, so the tree lives as long as a script holds anything from
 * it. Objects are made on demand, with the class picked by node type, and two of them can stand
 * for the same node. New text, comment and CDATA nodes, clones and removed nodes wait under the
 * document's staging element until they are attached, and Visible keeps that element out of child
 * and sibling walks.
 */
#include "scripting/api/ScriptXML.h"

#include <sstream>
#include <utility>
#include <vector>

#include "core/object/Exceptions.h"
#include "core/object/InterfacedObject.h"

namespace kes {
namespace {

// W3C node type numbers.
std::int32_t NodeTypeOf(const pugi::xml_node& n) {
  switch (n.type()) {
    case pugi::node_element:
      return 1;
    case pugi::node_pcdata:
      return 3;
    case pugi::node_cdata:
      return 4;
    case pugi::node_pi:
    case pugi::node_declaration:
      return 7;
    case pugi::node_comment:
      return 8;
    case pugi::node_document:
      return 9;
    case pugi::node_doctype:
      return 10;
    default:
      return 0;
  }
}

// A snapshot: the items are collected before the list is made, so later changes to the tree do not
// add or drop entries. One class serves both interfaces, and because they share
// IScriptXMLCustomList as a virtual base, a single GetLength and Item answer for either.
class TScriptXMLList final : public TInterfacedObject,
                             public virtual IScriptXMLNodeList,
                             public virtual IScriptXMLNamedNodeMap {
 public:
  explicit TScriptXMLList(std::vector<Ref<IScriptXMLNode>> items) : items_(std::move(items)) {}
  std::int32_t GetLength() override { return static_cast<std::int32_t>(items_.size()); }
  // An index out of range gives null and no exception: with three items, 0 to 2 give a node, -1
  // and 3 give null.
  Ref<IScriptXMLNode> Item(std::int32_t index) override {
    if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) return nullptr;
    return items_[static_cast<std::size_t>(index)];
  }
  Ref<IScriptXMLNode> GetNamedItem(const std::string& name) override {
    for (const Ref<IScriptXMLNode>& item : items_)
      if (item->GetNodeName() == name) return item;
    return nullptr;
  }

 private:
  std::vector<Ref<IScriptXMLNode>> items_;
};

class TScriptXMLParseError final : public TInterfacedObject, public virtual IScriptXMLParseError {
 public:
  std::int32_t GetErrorCode() override { return 0; }
  std::string GetReason() override { return {}; }
  std::int32_t GetLine() override { return 0; }
  std::int32_t GetLinePos() override { return 0; }
};

// A node (or, with `attr` set, an attribute) of a document it keeps alive.
class TScriptXMLNode : public TInterfacedObject, public virtual IScriptXMLNode {
 public:
  // An empty attr tests false, and the methods use that test to tell a plain node from an
  // attribute; for an attribute, node is the element that owns it.
  TScriptXMLNode(Ref<IXMLDocument> document, pugi::xml_node node, pugi::xml_attribute attr = {})
      : document_(std::move(document)), node_(node), attr_(attr) {}

  std::string GetNodeName() override {
    if (attr_) return attr_.name();
    switch (node_.type()) {
      case pugi::node_pcdata:
        return "#text";
      case pugi::node_cdata:
        return "#cdata-section";
      case pugi::node_comment:
        return "#comment";
      case pugi::node_document:
        return "#document";
      default:
        return node_.name();
    }
  }
  std::string GetNodeValue() override {
    if (attr_) return attr_.value();
    return node_.type() == pugi::node_element || node_.type() == pugi::node_document ? std::string()
                                                                                     : node_.value();
  }
  void SetNodeValue(const std::string& value) override {
    // pugixml keeps values for text, CDATA, comments, processing instructions and doctypes; on an
    // element or the document set_value changes nothing, and no exception follows.
    if (attr_)
      attr_.set_value(value.c_str());
    else
      node_.set_value(value.c_str());
  }
  std::int32_t GetNodeType() override { return attr_ ? 2 : NodeTypeOf(node_); }
  Ref<IScriptXMLNode> GetParentNode() override { return attr_ ? nullptr : Wrap(node_.parent()); }
  Ref<IScriptXMLNodeList> GetChildNodes() override {
    std::vector<Ref<IScriptXMLNode>> items;
    if (!attr_)
      for (pugi::xml_node child : node_.children())
        if (Visible(child)) items.push_back(Wrap(child));
    return Make<TScriptXMLList>(std::move(items));
  }
  Ref<IScriptXMLNode> GetFirstChild() override {
    // An attribute starts from a null handle, which ends the loop at once and comes back from Wrap
    // as null. In a document that opens with an XML declaration the loop steps over it, so the
    // first child is whatever follows.
    pugi::xml_node n = attr_ ? pugi::xml_node() : node_.first_child();
    while (n && !Visible(n))
      n = n.next_sibling();
    return Wrap(n);
  }
  Ref<IScriptXMLNode> GetLastChild() override {
    pugi::xml_node n = attr_ ? pugi::xml_node() : node_.last_child();
    while (n && !Visible(n))
      n = n.previous_sibling();
    return Wrap(n);
  }
  Ref<IScriptXMLNode> GetPreviousSibling() override {
    pugi::xml_node n = attr_ ? pugi::xml_node() : node_.previous_sibling();
    while (n && !Visible(n))
      n = n.previous_sibling();
    return Wrap(n);
  }
  Ref<IScriptXMLNode> GetNextSibling() override {
    pugi::xml_node n = attr_ ? pugi::xml_node() : node_.next_sibling();
    while (n && !Visible(n))
      n = n.next_sibling();
    return Wrap(n);
  }
  Ref<IScriptXMLNamedNodeMap> GetAttributes() override {
    // Null, not an empty map, for everything but an element; an element without attributes gets a
    // map of length 0.
    if (attr_ || node_.type() != pugi::node_element) return nullptr;
    std::vector<Ref<IScriptXMLNode>> items;
    for (pugi::xml_attribute a : node_.attributes())
      items.push_back(Make<TScriptXMLNode>(document_, node_, a));
    return Make<TScriptXMLList>(std::move(items));
  }
  Ref<IScriptXMLDocument> GetOwnerDocument() override { return ScriptXMLDocument(document_); }
  std::string GetText() override {
    if (attr_) return attr_.value();
    std::string text;
    for (pugi::xml_node n = node_.first_child(); n; n = n.next_sibling())
      if (Visible(n)) AppendText(n, text);
    return node_.type() == pugi::node_pcdata || node_.type() == pugi::node_cdata ? node_.value() : text;
  }
  void SetText(const std::string& value) override {
    if (attr_) {
      attr_.set_value(value.c_str());
      return;
    }
    XMLNode(document_, node_).SetText(value);
  }
  std::string GetXML() override {
    if (attr_) return std::string(attr_.name()) + "=\"" + attr_.value() + "\"";
    std::ostringstream out;
    node_.print(out, "", pugi::format_raw);
    return out.str();
  }
  // Both sides are checked before core is called: an attribute as the parent raises EXMLError, a
  // null or an attribute as the child raises EInvalidPointer.
  Ref<IScriptXMLNode> AppendChild(Ref<IScriptXMLNode> newChild) override {
    return ScriptXMLNode(Attachable().AppendChild(NodeOf(newChild)));
  }
  Ref<IScriptXMLNode> InsertBefore(Ref<IScriptXMLNode> newChild, Ref<IScriptXMLNode> refChild) override {
    if (!refChild) return AppendChild(std::move(newChild));
    const XMLNode child = NodeOf(newChild);
    const XMLNode before = NodeOf(refChild);
    if (before.Native().parent() != node_) throw EXMLError("The reference node is not a child of this node");
    // pugixml can move a node only within its own document. A node of another document is copied
    // instead, its original stays where it was, and the returned object stands for the copy, not
    // for newChild.
    pugi::xml_node placed = child.OwnerDocument().get() == document_.get()
                                ? node_.insert_move_before(child.Native(), before.Native())
                                : node_.insert_copy_before(child.Native(), before.Native());
    // pugixml answers with a null handle when the place is not allowed, for example when an
    // element would be put inside itself or one of its descendants.
    if (!placed) throw EXMLError("The node cannot be attached here");
    return Wrap(placed);
  }
  Ref<IScriptXMLNode> RemoveChild(Ref<IScriptXMLNode> childNode) override {
    const XMLNode child = NodeOf(childNode);
    if (child.Native().parent() != node_) throw EXMLError("The node is not a child of this node");
    // Kept aside in the document, so that the script's handle stays valid.
    document_->Staging().append_move(child.Native());
    return childNode;
  }
  Ref<IScriptXMLNode> ReplaceChild(Ref<IScriptXMLNode> newChild, Ref<IScriptXMLNode> oldChild) override {
    // The old child marks the position, so the new one has to go in before it is taken out. With
    // children a, b, c, replacing b by x passes through a, x, b, c and ends as a, x, c, with b
    // returned.
    InsertBefore(std::move(newChild), oldChild);
    return RemoveChild(std::move(oldChild));
  }
  Ref<IScriptXMLNode> CloneNode(bool deep) override {
    if (attr_ || node_.type() == pugi::node_document) throw EXMLError("This node cannot be cloned");
    pugi::xml_node copy = document_->Staging().append_copy(node_);
    // append_copy takes the whole subtree; a shallow clone is that copy with its children deleted,
    // and it keeps its attributes.
    if (!deep)
      while (copy.first_child())
        copy.remove_child(copy.first_child());
    return Wrap(copy);
  }
  bool HasChildNodes() override { return GetFirstChild() != nullptr; }
  Ref<IScriptXMLNodeList> SelectNodes(const std::string& queryString) override {
    std::vector<Ref<IScriptXMLNode>> items;
    for (const XMLNode& n : Attachable().SelectNodes(queryString))
      items.push_back(ScriptXMLNode(n));
    return Make<TScriptXMLList>(std::move(items));
  }
  Ref<IScriptXMLNode> SelectSingleNode(const std::string& queryString) override {
    return ScriptXMLNode(Attachable().SelectSingleNode(queryString));
  }
  XMLNode Node() override { return attr_ ? XMLNode() : XMLNode(document_, node_); }

 protected:
  Ref<IScriptXMLNode> Wrap(pugi::xml_node n) const { return ScriptXMLNode(XMLNode(document_, n)); }
  // The document's own staging element and declaration are not the script's nodes.
  bool Visible(pugi::xml_node n) const {
    return n.type() != pugi::node_declaration && n != document_->Staging();
  }
  // Works depth first, in document order: an element holding x, then a child element with y, then
  // z gives xyz. Comments add nothing.
  static void AppendText(pugi::xml_node n, std::string& text) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) text += n.value();
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
      AppendText(c, text);
  }
  XMLNode Attachable() {
    if (attr_) throw EXMLError("An attribute has no child nodes");
    return XMLNode(document_, node_);
  }
  // A null object and an attribute, which has no core node, end in the same EInvalidPointer, so
  // callers can use the result unchecked.
  static XMLNode NodeOf(const Ref<IScriptXMLNode>& node) {
    const XMLNode n = node ? node->Node() : XMLNode();
    if (!n) throw EInvalidPointer("Invalid pointer operation");
    return n;
  }

  Ref<IXMLDocument> document_;
  pugi::xml_node node_;
  pugi::xml_attribute attr_;
};

// Both bases derive virtually from IScriptXMLNode, so there is one such base and TScriptXMLNode
// implements it for both. Elements are created without an attribute, so the methods here use node_
// without testing attr_.
class TScriptXMLElement final : public TScriptXMLNode, public virtual IScriptXMLElement {
 public:
  using TScriptXMLNode::TScriptXMLNode;
  std::string GetTagName() override { return node_.name(); }
  std::string GetAttribute(const std::string& name) override {
    return XMLNode(document_, node_).GetAttribute(name);
  }
  void SetAttribute(const std::string& name, const std::string& value) override {
    XMLNode(document_, node_).SetAttribute(name, value);
  }
  void RemoveAttribute(const std::string& name) override { node_.remove_attribute(name.c_str()); }
  Ref<IScriptXMLNodeList> GetElementsByTagName(const std::string& name) override {
    std::vector<Ref<IScriptXMLNode>> items;
    Collect(node_, name, items);
    return Make<TScriptXMLList>(std::move(items));
  }

 private:
  // Visits descendants in document order and leaves out the starting element. The name * matches
  // any element. A match is still searched inside, so a b nested in a b gives two items, outer
  // first.
  void Collect(pugi::xml_node n, const std::string& name, std::vector<Ref<IScriptXMLNode>>& items) const {
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_element) {
        if (name == "*" || name == c.name()) items.push_back(Wrap(c));
        Collect(c, name, items);
      }
  }
};

class TScriptXMLDocument final : public TScriptXMLNode, public virtual IScriptXMLDocument {
 public:
  // document is copied, not moved, because the second argument reads it too and C++ does not fix
  // which argument is evaluated first.
  explicit TScriptXMLDocument(Ref<IXMLDocument> document)
      : TScriptXMLNode(document, document->Native().root()) {}
  Ref<IScriptXMLElement> GetDocumentElement() override { return Element(document_->DocumentElement()); }
  void SetDocumentElement(Ref<IScriptXMLElement> element) override {
    document_->SetDocumentElement(NodeOf(element));
  }
  Ref<IScriptXMLElement> CreateElement(const std::string& tagName) override {
    return Element(document_->CreateElement(tagName));
  }
  Ref<IScriptXMLNode> CreateTextNode(const std::string& data) override {
    return Staged(pugi::node_pcdata, data);
  }
  Ref<IScriptXMLNode> CreateComment(const std::string& data) override {
    return Staged(pugi::node_comment, data);
  }
  Ref<IScriptXMLNode> CreateCDATASection(const std::string& data) override {
    return Staged(pugi::node_cdata, data);
  }
  bool Load(const std::string& fileName) override { return Replace(LoadXMLDocument(fileName)); }
  bool LoadXML(const std::string& xml) override { return Replace(LoadXMLDocumentFromString(xml)); }
  void Save(const std::string& fileName) override { SaveXMLDocumentToFile(document_, fileName); }
  Ref<IScriptXMLParseError> GetParseError() override { return Make<TScriptXMLParseError>(); }
  Ref<IXMLDocument> Document() override { return document_; }

 private:
  Ref<IScriptXMLElement> Element(const XMLNode& n) const {
    return n ? Make<TScriptXMLElement>(document_, n.Native()) : nullptr;
  }
  // A pugixml node cannot exist outside a tree, so a new one starts under the staging element and
  // AppendChild or InsertBefore moves it to its place.
  Ref<IScriptXMLNode> Staged(pugi::xml_node_type type, const std::string& data) {
    pugi::xml_node n = document_->Staging().append_child(type);
    n.set_value(data.c_str());
    return Wrap(n);
  }
  // The loaded document's root replaces this one's (a parse error has raised already).
  bool Replace(const Ref<IXMLDocument>& loaded) {
    const XMLNode root = loaded->DocumentElement();
    // The root is copied because its memory belongs to the loaded document, which goes away with
    // its last reference. document_ itself stays the same object, so what the script already holds
    // still refers to this document.
    if (root)
      document_->SetDocumentElement(XMLNode(document_, document_->Staging().append_copy(root.Native())));
    return true;
  }
};

}  // namespace

Ref<IScriptXMLNode> ScriptXMLNode(const XMLNode& node) {
  if (!node) return nullptr;
  const pugi::xml_node n = node.Native();
  // A document node gets the full document object, so that a script reaching it through ParentNode
  // can use it as an IXMLDocument.
  if (n.type() == pugi::node_document) return ScriptXMLDocument(node.OwnerDocument());
  if (n.type() == pugi::node_element) return Make<TScriptXMLElement>(node.OwnerDocument(), n);
  return Make<TScriptXMLNode>(node.OwnerDocument(), n);
}

Ref<IScriptXMLDocument> ScriptXMLDocument(const Ref<IXMLDocument>& document) {
  return document ? Make<TScriptXMLDocument>(document) : nullptr;
}

Ref<IXMLDocument> CoreXMLDocument(const Ref<IInterface>& object) {
  if (Ref<IXMLDocument> core = Query<IXMLDocument>(object)) return core;
  if (Ref<IScriptXMLDocument> document = Query<IScriptXMLDocument>(object)) return document->Document();
  if (Ref<IScriptXMLNode> node = Query<IScriptXMLNode>(object)) return node->Node().OwnerDocument();
  return nullptr;
}

}  // namespace kes
