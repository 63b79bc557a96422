/*
 * Saves lists of model objects as XML, builds them again from it, and clones them item by item. On
 * saving, each item writes its own element and SaveAsXML stamps it with the class ID; on loading,
 * ReadFromXML looks that ID up among the factory's classes, creates the item and lets it read its
 * element. Loading therefore needs SetFactory first, while saving works without it. Public methods
 * open the update or read section and the virtual hooks do the work inside it. Saving nests read
 * sections of the same list, so its lock must be re-entrant.
 */
#include "core/persistence/PersistentList.h"

#include <utility>
#include <vector>

#include "core/interfaces/IInstanceData.h"
#include "core/interfaces/ILogger.h"
#include "core/object/Exceptions.h"

namespace kes {

namespace {

constexpr std::uint32_t kAllChangeFlags = 0xFFFFFFFFu;

// Without a factory the plain CreateXMLDocument steps in, so a list that has none can still be
// saved.
Ref<IXMLDocument> NewDocument(IFactory* factory) {
  return factory ? factory->CreateXMLDocument() : CreateXMLDocument();
}

}  // namespace

// --- TPersistentListItem ---------------------------------------------------------------------

void TPersistentListItem::AssignFrom(const Ref<IPersistentListItem>&) {}

void TPersistentListItem::Assign(const Ref<IPersistentListItem>& item) {
  Updating(*this, [&] {
    if (item) {
      // The item's update is opened inside this object's own, so both are held during AssignFrom.
      // With a null item AssignFrom still runs, so overrides must cope with null.
      Updating(*item, [&] { AssignFrom(item); });
    } else {
      AssignFrom(item);
    }
    changeFlags_ = kAllChangeFlags;
  });
}

Ref<IPersistentListItem> TPersistentListItem::Clone() {
  // ClassType() gives the class to create, so subclasses need no Clone of their own; their
  // properties arrive through Assign and AssignFrom.
  Ref<IPersistentListItem> copy = As<IPersistentListItem>(ClassType().Create(Instance()));
  copy->Assign(Ref<IPersistentListItem>(this));
  return copy;
}

void TPersistentListItem::LoadFromXML(const XMLNode& xml) {
  Updating(*this, [&] {
    ReadFromXML(xml);
    // Reached only when ReadFromXML returns; an exception from it leaves the flags unset.
    changeFlags_ = kAllChangeFlags;
  });
}

XMLNode TPersistentListItem::SaveAsXML(const Ref<IXMLDocument>& document) {
  ReadGuard<TPersistentListItem> read(*this);
  XMLNode element = WriteToXML(document);
  // Set after WriteToXML, so it replaces a `Class` value that a subclass may have written.
  // GetItemClassName reads it back on loading.
  element.SetAttribute("Class", GetObjectClassID());
  return element;
}

std::string TPersistentListItem::GetXMLUTF8(TOutputFormat format) {
  Ref<IXMLDocument> document = CreateXMLDocument();
  document->SetDocumentElement(SaveAsXML(document));
  return SaveXMLToUTF8String(document, format);
}

std::u16string TPersistentListItem::GetXMLUTF16(TOutputFormat format) {
  Ref<IXMLDocument> document = CreateXMLDocument();
  document->SetDocumentElement(SaveAsXML(document));
  return SaveXMLToUTF16String(document, format);
}

// --- TPersistentList -------------------------------------------------------------------------

void TPersistentList::SetFactory(IFactory* factory) noexcept {
  // The release store pairs with the acquire load in Factory(): a thread that sees the pointer
  // also sees what was written to the factory before it was set.
  factory_.store(factory, std::memory_order_release);
}

IFactory* TPersistentList::Factory() const noexcept {
  return factory_.load(std::memory_order_acquire);
}

Ref<IBaseList> TPersistentList::CreateEmpty() {
  return Ref<IBaseList>(NewEmpty().get());
}

Ref<TPersistentList> TPersistentList::NewEmpty() {
  // The qualified call is essential: a virtual CreateEmpty() would land in this class's override,
  // which calls NewEmpty again without end.
  Ref<IBaseList> list = TFactoryObjectList::CreateEmpty();
  Ref<TPersistentList> persistent(dynamic_cast<TPersistentList*>(list.get()));
  if (!persistent) throw EIntfCastError("Interface not supported");
  // Without this the new list could be filled by Copy, but its ReadFromXML would throw.
  persistent->SetFactory(Factory());
  return persistent;
}

Ref<IPersistentListItem> TPersistentList::GetPersistentListItem(std::int32_t index) {
  ReadGuard<TPersistentList> read(*this);
  return As<IPersistentListItem>(GetListItem(index));
}

void TPersistentList::CopyItems(const Ref<IPersistentList>& source) {
  if (!source) return;
  ReadGuard<IUpdateObject> read(*source);
  // The count is read once before the first Add, so the loop has a fixed end even if `source` is
  // this list.
  const std::int32_t count = source->GetCount();
  for (std::int32_t i = 0; i < count; ++i)
    Add(source->GetPersistentListItem(i)->Clone());
}

void TPersistentList::Copy(const Ref<IPersistentList>& value) {
  // The clones are made first: copying a list into itself keeps its items, and a failing clone
  // leaves this list as it was. No temporary list is built (lists are far dearer than a vector).
  std::vector<Ref<IPersistentListItem>> clones;
  if (value) {
    // This read section ends with the enclosing block, before this list's own update opens. It
    // keeps the count and the indexes valid while the clones are made.
    ReadGuard<IUpdateObject> read(*value);
    const std::int32_t count = value->GetCount();
    clones.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i)
      clones.push_back(value->GetPersistentListItem(i)->Clone());
  }
  Updating(*this, [&] {
    Clear();
    for (const Ref<IPersistentListItem>& clone : clones)
      Add(clone);
    // Runs for a null `value` too, after the list was emptied, so overrides must accept null.
    CopyProperties(value);
  });
}

Ref<IPersistentList> TPersistentList::Clone() {
  Ref<TPersistentList> copy = NewEmpty();
  copy->Copy(Ref<IPersistentList>(this));
  return Ref<IPersistentList>(copy.get());
}

std::string TPersistentList::GetItemClassName(const XMLNode& element) {
  return element.GetAttribute("Class");
}

Ref<IPersistentListItem> TPersistentList::CreateItem(const std::vector<Ref<IFactoryClass>>& classes,
                                                     const std::string& className) {
  return As<IPersistentListItem>(CreateObjectByClassName(Instance(), classes, className));
}

void TPersistentList::ReadFromXML(const XMLNode& xml) {
  IFactory* factory = Factory();
  // Thrown before the contents are touched, as are the errors in the loop below.
  if (!factory) throw EInvalidPointer("Persistent list without a factory: " + ClassXMLNodeName());
  const std::vector<Ref<IFactoryClass>> classes = factory->GetClasses(ClassItemGUID());
  std::vector<Ref<IPersistentListItem>> items;
  std::int32_t position = 0;
  // Positions count from 1 and cover every child node: a text node as third child of <ActionList>
  // gives "Not an element (item 3 of <ActionList>)".
  auto place = [&] { return " (item " + std::to_string(position) + " of <" + xml.NodeName() + ">)"; };
  for (pugi::xml_node child = xml.Native().first_child(); child; child = child.next_sibling()) {
    ++position;
    if (child.type() != pugi::node_element) throw EXMLError("Not an element" + place());
    const XMLNode element(xml.OwnerDocument(), child);
    try {
      // An element without a `Class` attribute reaches CreateItem with an empty name.
      Ref<IPersistentListItem> item = CreateItem(classes, GetItemClassName(element));
      item->LoadFromXML(element);
      items.push_back(std::move(item));
    } catch (const Exception& e) {
      // Whatever kes exception the item raised, callers see EXMLError with the original message
      // first and the place after it. Exceptions not derived from Exception pass through
      // unchanged.
      throw EXMLError(e.Message() + place());
    }
  }
  // Every item was read: only now the contents are replaced.
  Clear();
  for (const auto& item : items)
    Add(item);
}

XMLNode TPersistentList::WriteToXML(const Ref<IXMLDocument>& document, const std::string& nodeName) {
  // One read section spans the count and the loop, so no other thread can remove an item between
  // them and make an index invalid.
  ReadGuard<TPersistentList> read(*this);
  XMLNode element = document->CreateElement(nodeName);
  const std::int32_t count = GetCount();
  for (std::int32_t i = 0; i < count; ++i)
    element.AppendChild(GetPersistentListItem(i)->SaveAsXML(document));
  return element;
}

void TPersistentList::LoadFromXML(const XMLNode& xml) {
  // Clearing and refilling happen within this single update, as ReadFromXML opens none itself.
  Updating(*this, [&] { ReadFromXML(xml); });
}

XMLNode TPersistentList::SaveAsXML(const Ref<IXMLDocument>& document) {
  ReadGuard<TPersistentList> read(*this);
  return WriteToXML(document, ClassXMLNodeName());
}

XMLNode TPersistentList::SaveAsXMLRenamed(const Ref<IXMLDocument>& document, const std::string& nodeName) {
  ReadGuard<TPersistentList> read(*this);
  return WriteToXML(document, nodeName);
}

void TPersistentList::LoadFromFile(const std::filesystem::path& fileName) {
  // The file is parsed before LoadFromXML opens the update, so slow reading does not hold the list
  // and a parse error never reaches it.
  Ref<IXMLDocument> document = LoadXMLDocument(fileName, SystemLogXMLWarnings(Instance()));
  LoadFromXML(document->DocumentElement());
}

void TPersistentList::SaveToFile(const std::filesystem::path& fileName) {
  // Held until the file is written, so writers to the list wait for the disk as well.
  ReadGuard<TPersistentList> read(*this);
  Ref<IXMLDocument> document = NewDocument(Factory());
  document->SetDocumentElement(SaveAsXML(document));
  // Declaration version 1.0, encoding utf-8; written to a temporary file and renamed.
  SaveXMLDocumentToFile(document, fileName, ofIndent);
}

std::string TPersistentList::GetXMLUTF8(TOutputFormat format) {
  Ref<IXMLDocument> document = NewDocument(Factory());
  document->SetDocumentElement(SaveAsXML(document));
  return SaveXMLToUTF8String(document, format);
}

std::u16string TPersistentList::GetXMLUTF16(TOutputFormat format) {
  Ref<IXMLDocument> document = NewDocument(Factory());
  document->SetDocumentElement(SaveAsXML(document));
  return SaveXMLToUTF16String(document, format);
}

TXMLWarningSink SystemLogXMLWarnings(const Ref<IInstanceData>& instance) {
  // The sink captures its own Ref to the instance, so it can be called after the caller's
  // reference has gone. The logger is fetched anew for each warning, and a warning is dropped when
  // there is none.
  return [instance](const std::string& warning) {
    if (!instance) return;
    if (Ref<ILogger> logger = instance->GetLogger()) logger->SystemLog(lcWarning, warning);
  };
}

}  // namespace kes
