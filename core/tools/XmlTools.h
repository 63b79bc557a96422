#pragma once

#include <filesystem>
#include <functional>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "core/object/Exceptions.h"
#include "core/object/InterfacedObject.h"

namespace kes {

/// An XML file or text that does not parse, with its place, or that is not a valid document.
KES_EXCEPTION(EXMLError, Exception)

enum TOutputFormat { ofNone, ofFlat, ofIndent };

class XMLNode;

/// An XML document over pugixml. Elements may be created before they are attached: they wait
/// under a hidden staging element of the same document and keep their identity when attached.
/// One thread at a time; node handles keep the document alive.
struct IXMLDocument : virtual IInterface {
  KES_IID("{5D0E6C2B-8A47-4F1D-B3E9-0C7A2F64D1A8}");
  /// A new element, not yet attached.
  virtual XMLNode CreateElement(const std::string& name) = 0;
  /// The root element, null when there is none.
  virtual XMLNode DocumentElement() = 0;
  /// Makes `element` the root element (replacing the old one).
  virtual void SetDocumentElement(const XMLNode& element) = 0;
  virtual pugi::xml_document& Native() = 0;
  /// The holder of nodes not yet attached (never saved, never a document child to callers).
  virtual pugi::xml_node Staging() = 0;
};

/// A handle to an element (or other node) of an IXMLDocument; cheap to copy, null when empty.
/// Holds a reference to its document. Same threading as the document.
class XMLNode {
 public:
  XMLNode() = default;
  XMLNode(Ref<IXMLDocument> document, pugi::xml_node node);

  explicit operator bool() const noexcept { return bool(node_); }
  bool IsNull() const noexcept { return !node_; }
  /// True when both handles reach the same node.
  friend bool operator==(const XMLNode& a, const XMLNode& b) noexcept { return a.node_ == b.node_; }

  std::string NodeName() const;
  /// The text content: the concatenated text and CDATA children.
  std::string Text() const;
  /// Replaces every child with one text node. Control characters XML does not allow (NUL
  /// included) are left out; the rest of the text is kept.
  void SetText(const std::string& text) const;
  bool HasAttribute(const std::string& name) const;
  /// Empty when the attribute is missing.
  std::string GetAttribute(const std::string& name) const;
  /// The value without the control characters XML does not allow, as SetText.
  void SetAttribute(const std::string& name, const std::string& value) const;

  /// Moves `child` (usually created by CreateElement) to the end of this element's children;
  /// the handle stays valid. A node of another document is copied, and the copy returned.
  XMLNode AppendChild(const XMLNode& child) const;
  /// Detaches `child` (it may be attached again; handles to it stay valid).
  void RemoveChild(const XMLNode& child) const;
  /// Element children in document order.
  std::vector<XMLNode> ChildNodes() const;
  /// The first and the last element child of that name (exact case); null when none.
  XMLNode ChildByName(const std::string& name) const;
  XMLNode LastChildByName(const std::string& name) const;
  XMLNode Parent() const;

  /// Elements selected by an XPath expression ("/Items/Item", "Slot[@Index='3']"): an absolute
  /// path starts at the document, a relative one at this node. A bad path raises EXMLError.
  std::vector<XMLNode> SelectNodes(const std::string& path) const;
  XMLNode SelectSingleNode(const std::string& path) const;

  const Ref<IXMLDocument>& OwnerDocument() const noexcept { return document_; }
  pugi::xml_node Native() const noexcept { return node_; }

 private:
  Ref<IXMLDocument> document_;
  pugi::xml_node node_;
};

using IXMLNode = XMLNode;
using IXMLElement = XMLNode;

/// A new, empty document.
Ref<IXMLDocument> CreateXMLDocument();
/// Receives a warning of a reading that went on without something (a character XML does not
/// allow that was left out), with its place. Called on the reading thread.
using TXMLWarningSink = std::function<void(const std::string& warning)>;

/// Loads a file (white space between elements dropped, comments dropped). A parse failure
/// raises EXMLError "XML Error %d, Line %d, Position %d: %s"; a document without a root
/// element raises "Not a valid XML file.". The file is only read (as ReadWholeFile: at most
/// kMaxDocumentFileBytes of a regular file). References to characters XML does not allow
/// ("&#x0;", "&#x1;") and raw control bytes are left out, each reported to `warn`; the rest of
/// their text stays.
Ref<IXMLDocument> LoadXMLDocument(const std::filesystem::path& fileName, const TXMLWarningSink& warn = {});
/// Loads from the bytes of `text`; the same error text and the same dropped characters, but a
/// document without a root element is accepted (text that holds no markup at all is an error).
Ref<IXMLDocument> LoadXMLDocumentFromString(const std::string& text, const TXMLWarningSink& warn = {});

/// Creates an element `name` in the parent's document with the text `text`, appends it to
/// `parent` and returns it.
XMLNode AddXMLTextElement(const XMLNode& parent, const std::string& name, const std::string& text);
std::string GetXMLAttribute(const XMLNode& node, const std::string& name);

/// The document with the declaration version="1.0" encoding="utf-8", as UTF-8 bytes.
std::string SaveXMLToUTF8String(const Ref<IXMLDocument>& document, TOutputFormat format);
/// The same with encoding="utf-16", as UTF-16 text without a byte-order mark.
std::u16string SaveXMLToUTF16String(const Ref<IXMLDocument>& document, TOutputFormat format);
/// Writes SaveXMLToUTF8String atomically (temporary file in the same folder, flush, rename).
void SaveXMLDocumentToFile(const Ref<IXMLDocument>& document, const std::filesystem::path& fileName,
                           TOutputFormat format = ofIndent);

/// 1-based line and position (in characters) of a byte offset into UTF-8 text.
void LineAndPosition(const std::string& text, std::size_t offset, int& line, int& position);

}  // namespace kes
