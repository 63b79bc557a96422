/*
 * Describes the XML interfaces, their members and three global functions to the script compiler
 * and ties the members to C++ methods. DeclareInto holds the declarations and has two users:
 * Declare runs it on the host's context, while Refused runs it on a throwaway one to collect the
 * method headings that were not accepted. Interfaces lists the names and parents a second time, so
 * a new interface has to be entered in both places. The Base64 functions read their arguments from
 * the call frame by position, which ties them to their headings at the end of DeclareInto.
 */
#include "scripting/api/XMLInterfaceImport.h"

#include "core/tools/TextTools.h"
#include "core/tools/XmlTools.h"
#include "scripting/ScriptBinding.h"
#include "scripting/api/ClassesImport.h"
#include "scripting/api/ScriptXML.h"

namespace kes {
namespace {

// The script's enumeration numbers its members from 0 as written, so ofIndent is 2 on both sides.
// A reordered C++ enum would otherwise change what a script's value means without any error.
static_assert(ofNone == 0 && ofFlat == 1 && ofIndent == 2,
              "TOutputFormat's script text lists its members in order");

Ref<IScriptXMLDocument> CreateXMLDoc() {
  return ScriptXMLDocument(CreateXMLDocument());
}

XMLNode NodeArg(kpascal::CallFrame& f) {
  const XMLNode node = script_detail::FromVal<XMLNode>(f.Arg(0));
  if (!node) kpascal::Raise(kpascal::rt::kNilInterface);
  return node;
}

// The stream is argument 2 in both functions that use this. The dereference relies on Raise not
// returning.
TScriptStream& StreamArg(kpascal::CallFrame& f) {
  TScriptStream* stream = ScriptStreamOf(f.Arg(2));
  if (stream == nullptr) kpascal::Raise(kpascal::rt::kNullPointer);
  return *stream;
}

// The child element's Base64 text, decoded, written to the stream at its position; false
// (nothing written) without such a child.
void GetNodeTextBinary(kpascal::CallFrame& f) {
  const XMLNode child = NodeArg(f).ChildByName(std::string(f.Str(1)));
  // This comes before StreamArg, so without the child a nil stream goes unnoticed and the result
  // is False, not an error.
  if (!child) return f.SetBool(false);
  StreamArg(f).WriteAll(Base64Decode(child.Text()));
  f.SetBool(true);
}

// The whole stream as the Base64 text of the child element (made when there is none).
void SetNodeTextBinary(kpascal::CallFrame& f) {
  const XMLNode parent = NodeArg(f);
  TScriptStream& stream = StreamArg(f);
  const std::string tag(f.Str(1));
  // The read starts at the beginning wherever the script left the position, and that position is
  // not put back afterwards.
  stream.Seek(0, 0);
  // Reading ends before the tree is touched, so a stream that raises leaves the document
  // unchanged.
  const std::string bytes = stream.ReadRest();
  XMLNode child = parent.ChildByName(tag);
  // An existing child is reused, so a second call replaces its text and adds no second child. The
  // three bytes of "Man" are stored as TWFu.
  if (child)
    child.SetText(Base64Encode(bytes, false));
  else
    child = AddXMLTextElement(parent, tag, Base64Encode(bytes, false));
  script_detail::SetResult(f, child);
}

// Each property reads (and writes) through the Get (and Set) method of its name.
void Property(kpascal::ImportType& type, std::string_view declaration, const ScriptNative& get,
              const ScriptNative& set = {}) {
  // Read-only properties leave set at its default; those with a setter say "read write" in the
  // declaration, and the two have to agree.
  type.Property(declaration, get.fn, set.fn);
}

}  // namespace

// Pairs of name and parent, in the order DeclareInto adds them; a parent from this list stands
// ahead of the interfaces built on it. Built once, on the first call.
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

const std::vector<std::string>& TPSImport_XMLInterface::Refused() {
  // The lambda runs once, at the first call; later calls return the same list. The scratch context
  // only receives the declarations and is then dropped, so no host context is changed.
  static const std::vector<std::string> refused = [] {
    std::vector<std::string> r;
    kpascal::ImportContext scratch;
    DeclareInto(scratch, &r);
    return r;
  }();
  return refused;
}

void TPSImport_XMLInterface::Declare(kpascal::ImportContext& context) const {
  DeclareInto(context, nullptr);
}

void TPSImport_XMLInterface::DeclareInto(kpascal::ImportContext& context, std::vector<std::string>* refused) {
  // This local name hides kes::DeclareMethod, which is why the call inside is qualified. A refused
  // heading is recorded if a list was given, and the declarations after it still go ahead.
  const auto DeclareMethod = [refused](kpascal::ImportType& type, std::string_view heading,
                                       const ScriptNative& native) {
    if (!kes::DeclareMethod(type, heading, native) && refused != nullptr) refused->emplace_back(heading);
  };
  // A plain integer, not an enumeration: a script compares it with the W3C numbers, such as 1 for
  // an element, 2 for an attribute and 3 for text.
  context.AddType("TNodeType", "Integer");
  context.AddType("XmlString", "WideString");
  context.AddType("XmlChar", "WideChar");
  context.AddType("TOutputFormat", "( ofNone, ofFlat, ofIndent )");
  // TStream is the class library's (TPSImport_Classes), which hosts add before this import.

  // The GUIDs are those of the C++ interfaces behind the objects, so that `as` finds them.
  const auto add = [&](std::string_view name, std::string_view parent,
                       const Guid& iid) -> kpascal::ImportType& {
    // The callers below use the returned reference only until they add the next interface; keep to
    // that, unless AddInterface is known to leave earlier references valid.
    return context.AddInterface(name, parent, iid.ToString());
  };
  context.AddInterface("IUnicodeStream", "IInterface", "");
  kpascal::ImportType& error = add("IXMLParseError", "IInterface", IScriptXMLParseError::IID);
  // Heading and C++ method describe the same call in two type systems: Integer stands for
  // std::int32_t and XmlString for the UTF-8 std::string, converted by the adapters. Changing one
  // side means changing the other.
  DeclareMethod(error, "Function GetErrorCode : Integer", bindNative<&IScriptXMLParseError::GetErrorCode>());
  DeclareMethod(error, "Function GetReason : XmlString", bindNative<&IScriptXMLParseError::GetReason>());
  DeclareMethod(error, "Function GetLine : Integer", bindNative<&IScriptXMLParseError::GetLine>());
  DeclareMethod(error, "Function GetLinePos : Integer", bindNative<&IScriptXMLParseError::GetLinePos>());
  Property(error, "property ErrorCode : Integer read", bindNative<&IScriptXMLParseError::GetErrorCode>());
  Property(error, "property Reason : XmlString read", bindNative<&IScriptXMLParseError::GetReason>());

  using N = IScriptXMLNode;
  // Document and element are declared with this interface as their parent, so the members here
  // serve them as well and are not listed again there.
  kpascal::ImportType& node = add("IXMLNode", "IInterface", N::IID);
  DeclareMethod(node, "Function GetNodeName : XmlString", bindNative<&N::GetNodeName>());
  DeclareMethod(node, "Function GetNodeValue : XmlString", bindNative<&N::GetNodeValue>());
  DeclareMethod(node, "Procedure SetNodeValue( const value : XmlString)", bindNative<&N::SetNodeValue>());
  DeclareMethod(node, "Function GetNodeType : TNodeType", bindNative<&N::GetNodeType>());
  DeclareMethod(node, "Function GetParentNode : IXMLNode", bindNative<&N::GetParentNode>());
  DeclareMethod(node, "Function GetChildNodes : IXMLNodeList", bindNative<&N::GetChildNodes>());
  DeclareMethod(node, "Function GetFirstChild : IXMLNode", bindNative<&N::GetFirstChild>());
  DeclareMethod(node, "Function GetLastChild : IXMLNode", bindNative<&N::GetLastChild>());
  DeclareMethod(node, "Function GetPreviousSibling : IXMLNode", bindNative<&N::GetPreviousSibling>());
  DeclareMethod(node, "Function GetNextSibling : IXMLNode", bindNative<&N::GetNextSibling>());
  DeclareMethod(node, "Function GetAttributes : IXMLNamedNodeMap", bindNative<&N::GetAttributes>());
  DeclareMethod(node, "Function GetOwnerDocument : IXMLDocument", bindNative<&N::GetOwnerDocument>());
  DeclareMethod(node, "Function GetText : XmlString", bindNative<&N::GetText>());
  DeclareMethod(node, "Procedure SetText( const value : XmlString)", bindNative<&N::SetText>());
  DeclareMethod(node, "Function GetXML : XmlString", bindNative<&N::GetXML>());
  DeclareMethod(node, "Function AppendChild( const newChild : IXMLNode) : IXMLNode",
                bindNative<&N::AppendChild>());
  // Passing nil as refChild appends the new node at the end; nil as newChild raises.
  DeclareMethod(node,
                "Function InsertBefore( const newChild : IXMLNode; const refChild : IXMLNode) : IXMLNode",
                bindNative<&N::InsertBefore>());
  DeclareMethod(node, "Function RemoveChild( const childNode : IXMLNode) : IXMLNode",
                bindNative<&N::RemoveChild>());
  DeclareMethod(node,
                "Function ReplaceChild( const newChild : IXMLNode; const oldChild : IXMLNode) : IXMLNode",
                bindNative<&N::ReplaceChild>());
  DeclareMethod(node, "Function CloneNode( deep : Boolean) : IXMLNode", bindNative<&N::CloneNode>());
  DeclareMethod(node, "Function HasChildNodes : Boolean", bindNative<&N::HasChildNodes>());
  DeclareMethod(node, "Function SelectNodes( queryString : XmlString) : IXMLNodeList",
                bindNative<&N::SelectNodes>());
  DeclareMethod(node, "Function SelectSingleNode( queryString : XmlString) : IXMLNode",
                bindNative<&N::SelectSingleNode>());
  // The text stops at "read" or "write" without naming an accessor, because the accessors are
  // passed as natives. They are the ones bound to the methods above, so NodeName and GetNodeName
  // run the same code.
  Property(node, "property NodeName : XmlString read", bindNative<&N::GetNodeName>());
  Property(node, "property NodeValue : XmlString read write", bindNative<&N::GetNodeValue>(),
           bindNative<&N::SetNodeValue>());
  Property(node, "property NodeType : TNodeType read", bindNative<&N::GetNodeType>());
  Property(node, "property ParentNode : IXMLNode read", bindNative<&N::GetParentNode>());
  Property(node, "property ChildNodes : IXMLNodeList read", bindNative<&N::GetChildNodes>());
  Property(node, "property FirstChild : IXMLNode read", bindNative<&N::GetFirstChild>());
  Property(node, "property LastChild : IXMLNode read", bindNative<&N::GetLastChild>());
  Property(node, "property PreviousSibling : IXMLNode read", bindNative<&N::GetPreviousSibling>());
  Property(node, "property NextSibling : IXMLNode read", bindNative<&N::GetNextSibling>());
  Property(node, "property Attributes : IXMLNamedNodeMap read", bindNative<&N::GetAttributes>());
  Property(node, "property OwnerDocument : IXMLDocument read", bindNative<&N::GetOwnerDocument>());
  Property(node, "property Text : XmlString read write", bindNative<&N::GetText>(),
           bindNative<&N::SetText>());
  Property(node, "property XML : XmlString read", bindNative<&N::GetXML>());

  // Indexes run from 0 to Length - 1, and Item gives nil outside that range. Item is declared as a
  // method, so a script writes List.Item(0).
  kpascal::ImportType& list = add("IXMLCustomList", "IInterface", IScriptXMLCustomList::IID);
  DeclareMethod(list, "Function GetLength : Integer", bindNative<&IScriptXMLCustomList::GetLength>());
  DeclareMethod(list, "Function Item( index : Integer) : IXMLNode",
                bindNative<&IScriptXMLCustomList::Item>());
  Property(list, "property Length : Integer read", bindNative<&IScriptXMLCustomList::GetLength>());
  add("IXMLNodeList", "IXMLCustomList", IScriptXMLNodeList::IID);
  kpascal::ImportType& map = add("IXMLNamedNodeMap", "IXMLCustomList", IScriptXMLNamedNodeMap::IID);
  DeclareMethod(map, "Function GetNamedItem( const name : XmlString) : IXMLNode",
                bindNative<&IScriptXMLNamedNodeMap::GetNamedItem>());
  // Node kinds without objects of their own here: text, comments and the like are IXMLNode.
  context.AddInterface("IXMLDocumentFragment", "IXMLNode", "");
  context.AddInterface("IXMLCharacterData", "IXMLNode", "");
  context.AddInterface("IXMLText", "IXMLCharacterData", "");
  context.AddInterface("IXMLComment", "IXMLCharacterData", "");
  context.AddInterface("IXMLCDATASection", "IXMLText", "");
  context.AddInterface("IXMLDocumentType", "IXMLNode", "");
  context.AddInterface("IXMLProcessingInstruction", "IXMLNode", "");
  context.AddInterface("IXMLAttr", "IXMLNode", "");
  context.AddInterface("IXMLEntityReference", "IXMLNode", "");

  using D = IScriptXMLDocument;
  kpascal::ImportType& document = add("IXMLDocument", "IXMLNode", D::IID);
  DeclareMethod(document, "Function GetDocumentElement : IXMLElement", bindNative<&D::GetDocumentElement>());
  DeclareMethod(document, "Procedure SetDocumentElement( const value : IXMLElement)",
                bindNative<&D::SetDocumentElement>());
  DeclareMethod(document, "Function CreateElement( const tagName : XmlString) : IXMLElement",
                bindNative<&D::CreateElement>());
  // This and the next two only create: the node shows up in the tree once AppendChild or
  // InsertBefore has placed it.
  DeclareMethod(document, "Function CreateTextNode( const data : XmlString) : IXMLNode",
                bindNative<&D::CreateTextNode>());
  DeclareMethod(document, "Function CreateComment( const data : XmlString) : IXMLNode",
                bindNative<&D::CreateComment>());
  DeclareMethod(document, "Function CreateCDATASection( const data : XmlString) : IXMLNode",
                bindNative<&D::CreateCDATASection>());
  // The result is True whenever the call returns, because text that does not parse raises. A
  // script has to catch the exception, not test for False.
  DeclareMethod(document, "Function Load( const fileName : string) : Boolean", bindNative<&D::Load>());
  DeclareMethod(document, "Function LoadXML( const xml : XmlString) : Boolean", bindNative<&D::LoadXML>());
  DeclareMethod(document, "Procedure Save( const fileName : string)", bindNative<&D::Save>());
  DeclareMethod(document, "Function GetParseError : IXMLParseError", bindNative<&D::GetParseError>());
  Property(document, "property DocumentElement : IXMLElement read write",
           bindNative<&D::GetDocumentElement>(), bindNative<&D::SetDocumentElement>());
  Property(document, "property ParseError : IXMLParseError read", bindNative<&D::GetParseError>());

  using E = IScriptXMLElement;
  kpascal::ImportType& element = add("IXMLElement", "IXMLNode", E::IID);
  DeclareMethod(element, "Function GetTagName : XmlString", bindNative<&E::GetTagName>());
  DeclareMethod(element, "Function GetAttribute( const name : XmlString) : XmlString",
                bindNative<&E::GetAttribute>());
  DeclareMethod(element, "Procedure SetAttribute( const name : XmlString; const value : XmlString)",
                bindNative<&E::SetAttribute>());
  DeclareMethod(element, "Procedure RemoveAttribute( const name : XmlString)",
                bindNative<&E::RemoveAttribute>());
  // Finds descendants at any depth, not just children; the name * matches each of them.
  DeclareMethod(element, "Function GetElementsByTagName( const name : XmlString) : IXMLNodeList",
                bindNative<&E::GetElementsByTagName>());
  Property(element, "property TagName : XmlString read", bindNative<&E::GetTagName>());

  context.AddFunction("Function CreateXMLDoc : IXMLDocument", bindFunction<&CreateXMLDoc>().fn);
  // The order of the parameters is fixed by the code above: node 0, tag 1, stream 2. Decoded bytes
  // go in at the stream's current position, so a script that wants to read them has to seek back
  // first.
  context.AddFunction(
      "Function GetNodeTextBinary( parentNode : IXMLNode; nodeTag : string; value : TStream) : boolean",
      &GetNodeTextBinary);
  // The same positions apply. The result is the child element holding the text, found or new, so
  // the script need not look it up.
  context.AddFunction(
      "Function SetNodeTextBinary( parentNode : IXMLNode; nodeTag : string; const value : TStream) : "
      "IXMLNode",
      &SetNodeTextBinary);
}

}  // namespace kes
