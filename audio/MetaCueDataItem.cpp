/*
 * Gives a container's cue item a second position, on an inner source's time line, without copying
 * the item. Description and parameters are delegated to the wrapped item, while the position is
 * kept here. Copying shares the wrapped item by reference, whereas a round trip through XML builds
 * a new one from the nested element.
 */
#include "audio/MetaCueDataItem.h"

#include <utility>
#include <vector>

#include "core/interfaces/IFactory.h"
#include "core/object/Exceptions.h"
#include "core/types/Numbers.h"

namespace kes {

namespace {

constexpr std::uint32_t kAllChangeFlags = 0xFFFFFFFFu;

}  // namespace

TMetaCueDataItem::TMetaCueDataItem(Ref<IInstanceData> instance, Ref<ICueDataItem> item, TTimeValue position)
    : TPersistentListItem(std::move(instance)), item_(std::move(item)), position_(position) {}

std::string TMetaCueDataItem::GetDescription() {
  Ref<ICueDataItem> item = GetItem();
  return item ? item->GetDescription() : ClassType().GetClassID();
}

void TMetaCueDataItem::SetPosition(TTimeValue value) {
  SetValue(position_, value, kAllChangeFlags);
}

std::string TMetaCueDataItem::GetParameters() {
  Ref<ICueDataItem> item = GetItem();
  return item ? item->GetParameters() : std::string();
}

// Any cue item supplies its position, but only another meta item supplies a wrapped item; after
// assigning from a plain cue item, the previous one stays.
void TMetaCueDataItem::AssignFrom(const Ref<IPersistentListItem>& item) {
  TPersistentListItem::AssignFrom(item);
  if (Ref<ICueDataItem> other = Query<ICueDataItem>(item)) position_ = other->GetPosition();
  if (Ref<IMetaCueDataItem> other = Query<IMetaCueDataItem>(item)) item_ = other->GetItem();
}

void TMetaCueDataItem::ReadFromXML(const XMLNode& xml) {
  const std::string text = xml.GetAttribute("Position");
  // A missing or empty attribute counts as position 0; other text must convert.
  const TTimeValue position = text.empty() ? 0 : StrToInt64(text);
  Ref<ICueDataItem> wrapped;
  const std::vector<XMLNode> children = xml.ChildNodes();
  if (!children.empty()) {
    Ref<IFactory> factory = Instance() ? Instance()->GetFactory() : nullptr;
    if (!factory) throw EInvalidPointer("No factory attached to instance.");
    const XMLNode& child = children.front();
    // The child's "Class" attribute picks the class among the factory's cue item classes.
    Ref<IPersistentListItem> read = As<IPersistentListItem>(CreateObjectByClassName(
        Instance(), factory->GetClasses(ICueDataItem::IID), GetXMLAttribute(child, "Class")));
    read->LoadFromXML(child);
    wrapped = As<ICueDataItem>(read);
  }
  // Both members are set only after everything has been read, so an exception above leaves them
  // unchanged.
  position_ = position;
  item_ = std::move(wrapped);
}

XMLNode TMetaCueDataItem::WriteToXML(const Ref<IXMLDocument>& document) {
  XMLNode element = document->CreateElement("CueDataItem");
  element.SetAttribute("Position", std::to_string(position_));
  if (item_) element.AppendChild(item_->SaveAsXML(document));
  return element;
}

}  // namespace kes
