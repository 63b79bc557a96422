#pragma once

#include <cstdint>
#include <string>

#include "core/factory/Factory.h"
#include "core/object/Exceptions.h"
#include "core/persistence/PersistentList.h"

namespace kes::test {

inline constexpr Guid kFakeItemCategory = Guid::Parse("{5A1C7E20-3D4B-4C8F-A9E6-1B2D3C4E5F60}");
inline constexpr Guid kFakeListGuid = Guid::Parse("{5A1C7E20-3D4B-4C8F-A9E6-1B2D3C4E5F61}");

/// The properties every fake item shares, so tests can compare them.
struct IFakeItem : virtual IInterface {
  KES_IID("{5A1C7E20-3D4B-4C8F-A9E6-1B2D3C4E5F62}");
  virtual std::string Describe() = 0;
};
KES_REGISTER_INTERFACE(IFakeItem);

/// A fake song: a title and a duration in milliseconds, written as attributes. A duration
/// that is not a number fails the reading. Any thread.
class TFakeSong : public TPersistentListItem, public virtual IFakeItem {
  KES_CLASS(TFakeSong, TPersistentListItem)
 public:
  explicit TFakeSong(Ref<IInstanceData> instance) : TPersistentListItem(std::move(instance)) {}
  void Set(std::string title, std::int64_t duration) {
    Updating(*this, [&] {
      SetStringValue(title_, title, 1);
      SetInt64Value(duration_, duration, 2);
    });
  }
  std::string Describe() override {
    ReadGuard<TFakeSong> read(*this);
    return "Song(" + title_ + "," + std::to_string(duration_) + ")";
  }
  /// Makes WriteToXML fail (to test that a failed save keeps the old file).
  void BreakWriting() { breakWriting_ = true; }

 protected:
  void AssignFrom(const Ref<IPersistentListItem>& item) override {
    TPersistentListItem::AssignFrom(item);
    if (auto* other = dynamic_cast<TFakeSong*>(item.get())) {
      title_ = other->title_;
      duration_ = other->duration_;
    }
  }
  void ReadFromXML(const XMLNode& xml) override {
    title_ = xml.GetAttribute("Title");
    const std::string text = xml.GetAttribute("Duration");
    try {
      std::size_t used = 0;
      duration_ = std::stoll(text, &used);
      if (used != text.size()) throw EConvertError("");
    } catch (const std::exception&) {
      throw EConvertError("'" + text + "' is not a valid duration");
    }
  }
  XMLNode WriteToXML(const Ref<IXMLDocument>& document) override {
    if (breakWriting_) throw Exception("cannot write this song");
    XMLNode element = document->CreateElement("Song");
    element.SetAttribute("Title", title_);
    element.SetAttribute("Duration", std::to_string(duration_));
    return element;
  }

 private:
  std::string title_;
  std::int64_t duration_ = 0;
  bool breakWriting_ = false;
};
KES_DEFINE_CLASS(TFakeSong)

/// A fake jingle: a name written as a child element's text. Any thread.
class TFakeJingle : public TPersistentListItem, public virtual IFakeItem {
  KES_CLASS(TFakeJingle, TPersistentListItem)
 public:
  explicit TFakeJingle(Ref<IInstanceData> instance) : TPersistentListItem(std::move(instance)) {}
  void Set(std::string name) { SetStringValue(name_, name, 1); }
  std::string Describe() override { return "Jingle(" + GetStringValue(name_) + ")"; }

 protected:
  void AssignFrom(const Ref<IPersistentListItem>& item) override {
    TPersistentListItem::AssignFrom(item);
    if (auto* other = dynamic_cast<TFakeJingle*>(item.get())) name_ = other->name_;
  }
  void ReadFromXML(const XMLNode& xml) override {
    const XMLNode name = xml.ChildByName("Name");
    name_ = name ? name.Text() : std::string();
  }
  XMLNode WriteToXML(const Ref<IXMLDocument>& document) override {
    XMLNode element = document->CreateElement("Jingle");
    AddXMLTextElement(element, "Name", name_);
    return element;
  }

 private:
  std::string name_;
};
KES_DEFINE_CLASS(TFakeJingle)

/// A persistent list of fake items, element "FakeList". Any thread.
class TFakeList : public TPersistentList {
  KES_CLASS(TFakeList, TPersistentList)
 public:
  explicit TFakeList(Ref<IInstanceData> instance) : TPersistentList(std::move(instance), kFakeItemCategory) {}

 protected:
  std::string ClassXMLNodeName() const override { return "FakeList"; }
  Guid ClassGUID() const override { return kFakeListGuid; }
};
KES_DEFINE_CLASS(TFakeList)

/// Registers the two fake item classes.
inline void RegisterFakeItems(TFactory& factory) {
  factory.RegisterClass(kFakeItemCategory, TFakeSong::ClassRef(), 0);
  factory.RegisterClass(kFakeItemCategory, TFakeJingle::ClassRef(), 0);
}

/// "Song(a,1) Jingle(b)": the classes and properties of a list's items in order.
inline std::string Describe(const Ref<IPersistentList>& list) {
  std::string out;
  for (std::int32_t i = 0; i < list->GetCount(); ++i) {
    if (!out.empty()) out += ' ';
    out += As<IFakeItem>(list->GetListItem(i))->Describe();
  }
  return out;
}

}  // namespace kes::test
