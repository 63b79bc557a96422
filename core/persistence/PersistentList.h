#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/interfaces/IFactory.h"
#include "core/model/BaseList.h"
#include "core/model/UpdateObject.h"
#include "core/tools/XmlTools.h"

namespace kes {

/// A model object that reads and writes one XML element of its own. Callable from any thread:
/// reading runs inside the object's update, writing under its read section.
struct IPersistentListItem : virtual IUpdateObject {
  KES_IID("{6175847B-B04D-4EC4-B6EC-D4E33179141D}");
  /// Copies `item`'s properties (same or related class) and announces all change flags.
  virtual void Assign(const Ref<IPersistentListItem>& item) = 0;
  /// A new object of the same class with the same properties.
  virtual Ref<IPersistentListItem> Clone() = 0;
  virtual void LoadFromXML(const XMLNode& xml) = 0;
  /// The item's element, created in `document` and not attached.
  virtual XMLNode SaveAsXML(const Ref<IXMLDocument>& document) = 0;
  virtual std::string GetXMLUTF8(TOutputFormat format) = 0;
  virtual std::u16string GetXMLUTF16(TOutputFormat format) = 0;
};
KES_REGISTER_INTERFACE(IPersistentListItem);

/// A list that is one XML element whose children are its items' elements; items are created
/// again on reading from the class ID in their `Class` attribute. Callable from any thread.
struct IPersistentList : virtual IFactoryObjectList {
  KES_IID("{A84FE685-6D72-4429-948C-CDB6691CFC15}");
  virtual Ref<IPersistentListItem> GetPersistentListItem(std::int32_t index) = 0;
  /// Replaces the items by clones of `value`'s items.
  virtual void Copy(const Ref<IPersistentList>& value) = 0;
  virtual Ref<IPersistentList> Clone() = 0;
  /// Replaces the items by those of `xml`; on any error the list stays as it was.
  virtual void LoadFromXML(const XMLNode& xml) = 0;
  virtual XMLNode SaveAsXML(const Ref<IXMLDocument>& document) = 0;
  virtual XMLNode SaveAsXMLRenamed(const Ref<IXMLDocument>& document, const std::string& nodeName) = 0;
  /// Replaces the items by those of the file; on any error the list stays as it was.
  virtual void LoadFromFile(const std::filesystem::path& fileName) = 0;
  /// Writes the list atomically; on failure an existing file stays as it was.
  virtual void SaveToFile(const std::filesystem::path& fileName) = 0;
  virtual std::string GetXMLUTF8(TOutputFormat format) = 0;
  virtual std::u16string GetXMLUTF16(TOutputFormat format) = 0;
  virtual std::string GetXMLNodeName() = 0;
  virtual Guid GetGUID() = 0;
};
KES_REGISTER_INTERFACE(IPersistentList);

/// Base of every item of a persistent list. A subclass reads and writes its properties in
/// ReadFromXML/WriteToXML and copies them in AssignFrom (calling the inherited one first).
/// SaveAsXML always sets the element's `Class` attribute to the item's class ID. Callable from
/// any thread, as TUpdateObject.
class TPersistentListItem : public TUpdateObject, public virtual IPersistentListItem {
  KES_CLASS(TPersistentListItem, TUpdateObject)
 public:
  explicit TPersistentListItem(Ref<IInstanceData> instance) : TUpdateObject(std::move(instance)) {}

  void Assign(const Ref<IPersistentListItem>& item) override;
  Ref<IPersistentListItem> Clone() override;
  void LoadFromXML(const XMLNode& xml) override;
  XMLNode SaveAsXML(const Ref<IXMLDocument>& document) override;
  std::string GetXMLUTF8(TOutputFormat format) override;
  std::u16string GetXMLUTF16(TOutputFormat format) override;

 protected:
  /// Copies `item`'s properties; runs with both items in their write sections.
  virtual void AssignFrom(const Ref<IPersistentListItem>& item);
  /// Reads the properties from the item's element; runs inside the item's update.
  virtual void ReadFromXML(const XMLNode& xml) = 0;
  /// Builds the item's element in `document`, not attached; runs under the read section.
  virtual XMLNode WriteToXML(const Ref<IXMLDocument>& document) = 0;
};
KES_DEFINE_CLASS(TPersistentListItem)

/// Base of every persistent list (playlists, action lists, event lists, ...). Its items are
/// created through the factory given with SetFactory, from the classes registered under the
/// list's item category. The factory is not owned: its owner keeps it alive as long as the list
/// reads (TODO(#6): the instance hands out its factory once it has one; lists then take it from
/// there). Reading builds every item first and replaces the contents only when all of them were
/// read, so a failed load changes nothing. Callable from any thread, as TFactoryObjectList.
class TPersistentList : public TFactoryObjectList, public virtual IPersistentList {
  KES_CLASS(TPersistentList, TFactoryObjectList)
 public:
  TPersistentList(Ref<IInstanceData> instance, const Guid& itemGuid)
      : TFactoryObjectList(std::move(instance), itemGuid) {}

  /// The factory the list creates its items with (not owned; null until set).
  void SetFactory(IFactory* factory) noexcept;
  IFactory* Factory() const noexcept;

  Ref<IBaseList> CreateEmpty() override;
  Ref<IPersistentListItem> GetPersistentListItem(std::int32_t index) override;
  void Copy(const Ref<IPersistentList>& value) override;
  Ref<IPersistentList> Clone() override;
  void LoadFromXML(const XMLNode& xml) override;
  XMLNode SaveAsXML(const Ref<IXMLDocument>& document) override;
  XMLNode SaveAsXMLRenamed(const Ref<IXMLDocument>& document, const std::string& nodeName) override;
  void LoadFromFile(const std::filesystem::path& fileName) override;
  void SaveToFile(const std::filesystem::path& fileName) override;
  std::string GetXMLUTF8(TOutputFormat format) override;
  std::u16string GetXMLUTF16(TOutputFormat format) override;
  std::string GetXMLNodeName() override { return ClassXMLNodeName(); }
  Guid GetGUID() override { return ClassGUID(); }

 protected:
  /// The name of the list's element (for example "ActionList").
  virtual std::string ClassXMLNodeName() const = 0;
  /// The GUID of the list's own interface.
  virtual Guid ClassGUID() const = 0;
  /// The element's `Class` attribute, empty when it has none.
  virtual std::string GetItemClassName(const XMLNode& element);
  /// The item of `className` among `classes`; "Unknown class: %s" when none has that ID.
  virtual Ref<IPersistentListItem> CreateItem(const std::vector<Ref<IFactoryClass>>& classes,
                                              const std::string& className);
  /// Builds every item of `xml`, then replaces the items; runs inside the list's update.
  virtual void ReadFromXML(const XMLNode& xml);
  /// The list's element named `nodeName` with its items' elements, not attached.
  virtual XMLNode WriteToXML(const Ref<IXMLDocument>& document, const std::string& nodeName);
  /// Adds a clone of each of `source`'s items, in order.
  virtual void CopyItems(const Ref<IPersistentList>& source);
  /// Copy's last step: the list's own properties from `source` (may be null); none in the base.
  virtual void CopyProperties(const Ref<IPersistentList>&) {}

 private:
  /// A new empty list of the same class with the same factory.
  Ref<TPersistentList> NewEmpty();

  std::atomic<IFactory*> factory_{nullptr};
};
KES_DEFINE_CLASS(TPersistentList)

/// A sink for the warnings of an XML reading that writes each to the instance's system log as a
/// warning (nothing when there is no instance or logger). Any thread.
TXMLWarningSink SystemLogXMLWarnings(const Ref<IInstanceData>& instance);

}  // namespace kes
