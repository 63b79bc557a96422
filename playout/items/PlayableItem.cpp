#include "playout/items/PlayableItem.h"

#include <string>
#include <utility>

#include "playout/actions/ActionList.h"
#include "playout/model/ModelValues.h"

namespace kes {

namespace {

Ref<IActionList> NewActionList(const Ref<IInstanceData>& instance) {
  if (instance) {
    if (Ref<IFactory> factory = instance->GetFactory()) return factory->CreateActionList();
  }
  Ref<TActionList> list = Make<TActionList>(instance);
  return Ref<IActionList>(static_cast<IActionList*>(list.get()));
}

bool HasItems(const Ref<IActionList>& list) {
  return list && list->GetCount() > 0;
}

}  // namespace

TPlayablePlaylistItem::TPlayablePlaylistItem(Ref<IInstanceData> instance)
    : TPlaylistItem(instance),
      startActions_(NewActionList(instance)),
      stopActions_(NewActionList(instance)) {}

TPlaylistItemCapabilities TPlayablePlaylistItem::GetCapabilities() {
  TPlaylistItemCapabilities capabilities = TPlaylistItem::GetCapabilities();
  capabilities.Include(picPlayable);
  return capabilities;
}

void TPlayablePlaylistItem::SetAmplification(float value) {
  Updating(*this, [&] {
    if (amplification_.load(std::memory_order_relaxed) == value) return;
    amplification_.store(value, std::memory_order_relaxed);
    changeFlags_ |= cdPIItemData;
  });
}

void TPlayablePlaylistItem::AssignFrom(const Ref<IPersistentListItem>& item) {
  TPlaylistItem::AssignFrom(item);
  Ref<IPlaylistItem> other = Query<IPlaylistItem>(item);
  if (!other) return;
  // Raises the other item's "Item is not playable" before anything of this level changes.
  const TTimeValue fadeDuration = other->GetFadeDuration();
  Ref<IAmplifyable> amplifyable = Query<IAmplifyable>(item);
  const float amplification = amplifyable ? amplifyable->GetAmplification() : other->GetAmplification();
  startActions_->Copy(other->GetStartActions());
  stopActions_->Copy(other->GetStopActions());
  fadeDuration_ = fadeDuration;
  amplification_.store(amplification, std::memory_order_relaxed);
}

void TPlayablePlaylistItem::ReadFromXML(const XMLNode& xml) {
  TPlaylistItem::ReadFromXML(xml);
  startActions_->Clear();
  stopActions_->Clear();
  for (const XMLNode& child : xml.ChildNodes()) {
    const std::string name = child.NodeName();
    if (name == "FadeDuration") {
      TTimeValue value = 0;
      if (ReadModelTimeValue(Instance(), "<FadeDuration> of a playlist item", child.Text(), value))
        fadeDuration_ = value;
    } else if (name == "Amplification") {
      float value = 0.0f;
      if (ReadModelFloat(Instance(), "<Amplification> of a playlist item", child.Text(), value))
        amplification_.store(value, std::memory_order_relaxed);
    } else if (name == "StartActions") {
      startActions_->LoadFromXML(child);
    } else if (name == "StopActions") {
      stopActions_->LoadFromXML(child);
    }
  }
}

XMLNode TPlayablePlaylistItem::WriteFilteredXML(const Ref<IXMLDocument>& document,
                                                TPlaylistItemDataFilter filter) {
  XMLNode element = TPlaylistItem::WriteFilteredXML(document, filter);
  if (fadeDuration_ > 0 && !filter.Contains(pidFadeDuration))
    AddXMLTextElement(element, "FadeDuration", std::to_string(fadeDuration_));
  const float amplification = amplification_.load(std::memory_order_relaxed);
  if (amplification != 0.0f && !filter.Contains(pidAmplification))
    AddXMLTextElement(element, "Amplification", ModelFloatToStr(amplification));
  if (HasItems(startActions_)) element.AppendChild(startActions_->SaveAsXMLRenamed(document, "StartActions"));
  if (HasItems(stopActions_)) element.AppendChild(stopActions_->SaveAsXMLRenamed(document, "StopActions"));
  return element;
}

}  // namespace kes
