#include "core/tools/XmlTools.h"

#include <cstdio>

#include "core/i18n/Translation.h"
#include "core/tools/FileTools.h"
#include "core/tools/XmlChars.h"

namespace kes {

namespace {

constexpr const char* kStagingName = "_kes_staging_";
constexpr const char* kIndent = "  ";

// White space between elements and comments are dropped (every child the model reads is an
// element); entities, end-of-line normalisation and CDATA as usual.
constexpr unsigned kParseFlags = pugi::parse_default;

class TXMLDocument final : public TInterfacedObject, public virtual IXMLDocument {
 public:
  XMLNode CreateElement(const std::string& name) override {
    pugi::xml_node e = Staging().append_child(pugi::node_element);
    e.set_name(name.c_str());
    return XMLNode(Ref<IXMLDocument>(this), e);
  }
  XMLNode DocumentElement() override {
    for (pugi::xml_node n : doc_.children())
      if (n.type() == pugi::node_element && n != staging_) return XMLNode(Ref<IXMLDocument>(this), n);
    return XMLNode();
  }
  void SetDocumentElement(const XMLNode& element) override {
    if (!element) return;
    XMLNode old = DocumentElement();
    if (old == element) return;
    if (element.OwnerDocument().get() != this) throw EXMLError("The element belongs to another XML document");
    if (!doc_.append_move(element.Native())) throw EXMLError("The element cannot become the root element");
    if (old) Staging().append_move(old.Native());  // handles to the old root stay valid
  }
  pugi::xml_document& Native() override { return doc_; }
  pugi::xml_node Staging() override {
    if (!staging_) staging_ = doc_.append_child(kStagingName);
    return staging_;
  }

 private:
  pugi::xml_document doc_;
  pugi::xml_node staging_;
};

std::string FormatParseError(const pugi::xml_parse_result& result, const std::string& text) {
  int line = 1, position = 1;
  LineAndPosition(text, result.offset < 0 ? 0 : static_cast<std::size_t>(result.offset), line, position);
  char buffer[128];
  std::snprintf(buffer, sizeof buffer,
                "XML Error %d, Line %d, Position %d: ", static_cast<int>(result.status), line, position);
  return std::string(buffer) + result.description();
}

bool OnlyWhiteSpace(const std::string& text) {
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  return true;
}

/// At most this many dropped characters are reported one by one; the rest are counted.
constexpr std::size_t kMaxCharWarnings = 10;

/// The text without the characters XML does not allow, each dropped one reported to `warn` with
/// its place (`where` names the file, empty for text from elsewhere).
std::string WithoutDisallowedChars(std::string text, const std::string& where, const TXMLWarningSink& warn) {
  std::string cleaned;
  std::vector<TDroppedXmlChar> dropped;
  if (!DropDisallowedXmlChars(text, cleaned, dropped)) return text;
  if (warn) {
    const std::string prefix = where.empty() ? std::string("XML text") : "XML file \"" + where + "\"";
    for (std::size_t i = 0; i < dropped.size() && i < kMaxCharWarnings; ++i) {
      int line = 1, position = 1;
      LineAndPosition(text, dropped[i].offset, line, position);
      warn(TrFormat("%s, line %s, position %s: the character %s is not allowed in XML and is left out",
                    {prefix, std::to_string(line), std::to_string(position), dropped[i].written}));
    }
    if (dropped.size() > kMaxCharWarnings)
      warn(TrFormat("%s: %s more characters that XML does not allow are left out",
                    {prefix, std::to_string(dropped.size() - kMaxCharWarnings)}));
  }
  return cleaned;
}

Ref<IXMLDocument> Parse(const std::string& text, bool requireRoot) {
  auto document = Make<TXMLDocument>();
  pugi::xml_parse_result result = document->Native().load_buffer(text.data(), text.size(), kParseFlags);
  if (result.status == pugi::status_no_document_element && !OnlyWhiteSpace(text)) {
    if (requireRoot) throw EXMLError(Tr("Not a valid XML file."));
    return document;
  }
  if (!result) throw EXMLError(FormatParseError(result, text));
  if (requireRoot && !document->DocumentElement()) throw EXMLError(Tr("Not a valid XML file."));
  return document;
}

template <class Out>
struct Writer final : pugi::xml_writer {
  explicit Writer(Out& o) : out(o) {}
  void write(const void* data, size_t size) override {
    using Char = typename Out::value_type;
    const auto* p = static_cast<const Char*>(data);
    out.append(p, size / sizeof(Char));
  }
  Out& out;
};

template <class Out>
void Print(const Ref<IXMLDocument>& document, TOutputFormat format, const char* encodingName,
           pugi::xml_encoding encoding, Out& out) {
  if (!document) throw EInvalidPointer(kInvalidPointerText);
  const unsigned flags = format == ofIndent ? pugi::format_indent : pugi::format_raw;
  pugi::xml_document head;
  pugi::xml_node decl = head.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = encodingName;
  Writer<Out> writer(out);
  decl.print(writer, kIndent, flags, encoding);
  const pugi::xml_node staging = document->Staging();
  for (pugi::xml_node n : document->Native().children()) {
    if (n == staging || n.type() == pugi::node_declaration) continue;
    n.print(writer, kIndent, flags, encoding);
  }
}

}  // namespace

void LineAndPosition(const std::string& text, std::size_t offset, int& line, int& position) {
  if (offset > text.size()) offset = text.size();
  line = 1;
  position = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      position = 1;
    } else if ((c & 0xC0) != 0x80 && !(c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      ++position;  // a character starts here (continuation bytes and the CR of CR LF do not count)
    }
  }
}

XMLNode::XMLNode(Ref<IXMLDocument> document, pugi::xml_node node)
    : document_(std::move(document)), node_(node) {}

std::string XMLNode::NodeName() const {
  return node_.name();
}

std::string XMLNode::Text() const {
  std::string out;
  for (pugi::xml_node n : node_.children())
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) out += n.value();
  return out;
}

void XMLNode::SetText(const std::string& text) const {
  // A control character would be written as a reference no reader accepts, a NUL would cut the
  // text off: both are left out, the rest of the text is kept.
  if (HasDisallowedXmlControl(text)) return SetText(XmlAllowedText(text));
  // Old children go back to the staging element rather than being freed, so handles to them
  // stay valid (they are freed with the document).
  pugi::xml_node n = node_;
  pugi::xml_node staging = document_->Staging();
  while (pugi::xml_node c = n.first_child())
    staging.append_move(c);
  if (!text.empty()) n.append_child(pugi::node_pcdata).set_value(text.c_str());
}

bool XMLNode::HasAttribute(const std::string& name) const {
  return bool(node_.attribute(name.c_str()));
}

std::string XMLNode::GetAttribute(const std::string& name) const {
  return node_.attribute(name.c_str()).value();
}

void XMLNode::SetAttribute(const std::string& name, const std::string& value) const {
  if (HasDisallowedXmlControl(value)) return SetAttribute(name, XmlAllowedText(value));
  pugi::xml_node n = node_;
  pugi::xml_attribute a = n.attribute(name.c_str());
  if (!a) a = n.append_attribute(name.c_str());
  a.set_value(value.c_str());
}

XMLNode XMLNode::AppendChild(const XMLNode& child) const {
  if (!node_ || !child) throw EInvalidPointer(kInvalidPointerText);
  pugi::xml_node n = node_;
  if (child.document_.get() != document_.get()) {
    pugi::xml_node copy = n.append_copy(child.node_);
    if (!copy) throw EXMLError("The node cannot be attached here");
    return XMLNode(document_, copy);
  }
  if (!n.append_move(child.node_)) throw EXMLError("An element cannot be attached inside itself");
  return child;
}

void XMLNode::RemoveChild(const XMLNode& child) const {
  pugi::xml_node n = node_;
  if (child && child.node_.parent() == n) document_->Staging().append_move(child.node_);  // detached again
}

std::vector<XMLNode> XMLNode::ChildNodes() const {
  std::vector<XMLNode> out;
  for (pugi::xml_node n : node_.children())
    if (n.type() == pugi::node_element && n != document_->Staging()) out.emplace_back(document_, n);
  return out;
}

XMLNode XMLNode::ChildByName(const std::string& name) const {
  pugi::xml_node n = node_.child(name.c_str());
  return n ? XMLNode(document_, n) : XMLNode();
}

XMLNode XMLNode::LastChildByName(const std::string& name) const {
  for (pugi::xml_node n = node_.last_child(); n; n = n.previous_sibling())
    if (n.type() == pugi::node_element && name == n.name()) return XMLNode(document_, n);
  return XMLNode();
}

XMLNode XMLNode::Parent() const {
  pugi::xml_node p = node_.parent();
  if (!p || p.type() == pugi::node_document || (document_ && p == document_->Staging())) return XMLNode();
  return XMLNode(document_, p);
}

namespace {
bool Inside(pugi::xml_node node, pugi::xml_node ancestor) {
  for (; node; node = node.parent())
    if (node == ancestor) return true;
  return false;
}
}  // namespace

std::vector<XMLNode> XMLNode::SelectNodes(const std::string& path) const {
  std::vector<XMLNode> out;
  if (!node_) return out;
  // Elements not yet attached are invisible to queries from the attached tree.
  const pugi::xml_node staging = document_->Staging();
  const bool fromStaging = Inside(node_, staging);
  try {
    pugi::xpath_query query(path.c_str());
    for (const pugi::xpath_node& x : node_.select_nodes(query))
      if (x.node() && x.node() != staging && (fromStaging || !Inside(x.node(), staging)))
        out.emplace_back(document_, x.node());
  } catch (const pugi::xpath_exception& e) {
    throw EXMLError("Invalid XML path \"" + path + "\": " + e.what());
  }
  return out;
}

XMLNode XMLNode::SelectSingleNode(const std::string& path) const {
  auto nodes = SelectNodes(path);
  return nodes.empty() ? XMLNode() : nodes.front();
}

Ref<IXMLDocument> CreateXMLDocument() {
  return Make<TXMLDocument>();
}

Ref<IXMLDocument> LoadXMLDocument(const std::filesystem::path& fileName, const TXMLWarningSink& warn) {
  return Parse(WithoutDisallowedChars(ReadWholeFile(fileName), fileName.string(), warn), true);
}

Ref<IXMLDocument> LoadXMLDocumentFromString(const std::string& text, const TXMLWarningSink& warn) {
  std::string cleaned;
  std::vector<TDroppedXmlChar> dropped;
  // The common case parses the caller's text without a copy.
  if (!DropDisallowedXmlChars(text, cleaned, dropped)) return Parse(text, false);
  return Parse(WithoutDisallowedChars(text, {}, warn), false);
}

XMLNode AddXMLTextElement(const XMLNode& parent, const std::string& name, const std::string& text) {
  if (!parent) throw EInvalidPointer(kInvalidPointerText);
  XMLNode e = parent.OwnerDocument()->CreateElement(name);
  e.SetText(text);
  return parent.AppendChild(e);
}

std::string GetXMLAttribute(const XMLNode& node, const std::string& name) {
  return node ? node.GetAttribute(name) : std::string();
}

std::string SaveXMLToUTF8String(const Ref<IXMLDocument>& document, TOutputFormat format) {
  std::string out;
  Print(document, format, "utf-8", pugi::encoding_utf8, out);
  return out;
}

std::u16string SaveXMLToUTF16String(const Ref<IXMLDocument>& document, TOutputFormat format) {
  std::u16string out;
  Print(document, format, "utf-16", pugi::encoding_utf16, out);
  return out;
}

void SaveXMLDocumentToFile(const Ref<IXMLDocument>& document, const std::filesystem::path& fileName,
                           TOutputFormat format) {
  WriteFileAtomic(fileName, SaveXMLToUTF8String(document, format));
}

}  // namespace kes
