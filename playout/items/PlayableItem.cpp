/*
 * Adds what audio-producing items share on top of the general playlist item: a fade duration, a
 * gain in dB and two action lists that come into being on the first Get. Copying, reading and
 * writing each run the base class's step first and then handle this level's fields. They peek at
 * the item's own lists where there is nothing to put in, so an item without actions stays without
 * list objects. The gain is an atomic beside the locked fields, because it is read without the
 * item's lock.
 */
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

bool HasItems(IActionList* list) {
  return list && list->GetCount() > 0;
}

/// `into` becomes a deep copy of `source`; a list that is not there yet is made only when there
/// is something to copy.
void CopyActions(TLazyActionList& into, IActionList* source, const Ref<IInstanceData>& instance) {
  // A null or empty source empties a list that exists but does not make one: copying an item
  // without actions over one with two start actions leaves the same list object with a count of 0.
  if (HasItems(source)) {
    into.Get(instance)->Copy(Ref<IActionList>(source));
  } else if (IActionList* list = into.Peek()) {
    list->Clear();
  }
}

}  // namespace

TLazyActionList::~TLazyActionList() {
  if (IActionList* list = list_.load(std::memory_order_acquire)) list->_Release();
}

Ref<IActionList> TLazyActionList::Get(const Ref<IInstanceData>& instance) {
  if (IActionList* list = Peek()) return Ref<IActionList>(list);
  std::lock_guard lock(mutex_);
  // Two threads can both have seen null above; the one that waited for the mutex must find the
  // first one's list here, or it would make a second and overwrite the pointer.
  if (IActionList* list = Peek()) return Ref<IActionList>(list);
  Ref<IActionList> made = NewActionList(instance);
  // The caller's reference is taken before Detach hands the reference of `made` over to list_,
  // where it stays until the destructor releases it.
  Ref<IActionList> result = made;
  // The release store pairs with the acquire load in Peek: a thread that sees the pointer without
  // the mutex also sees the finished list.
  list_.store(made.Detach(), std::memory_order_release);
  return result;
}

TPlayablePlaylistItem::TPlayablePlaylistItem(Ref<IInstanceData> instance)
    : TPlaylistItem(std::move(instance)) {}

TPlaylistItemCapabilities TPlayablePlaylistItem::GetCapabilities() {
  TPlaylistItemCapabilities capabilities = TPlaylistItem::GetCapabilities();
  capabilities.Include(picPlayable);
  return capabilities;
}

void TPlayablePlaylistItem::SetAmplification(float value) {
  // Written out instead of using SetValue because the field is atomic. Setting the value it
  // already has raises no change flag.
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
  // Another kind's lists are peeked at where it can, so that copying does not make them there.
  Ref<IActionList> start;
  Ref<IActionList> stop;
  if (Ref<IItemActionLists> lists = Query<IItemActionLists>(item)) {
    start = lists->PeekStartActions();
    stop = lists->PeekStopActions();
  } else {
    start = other->GetStartActions();
    stop = other->GetStopActions();
  }
  CopyActions(startActions_, start.get(), Instance());
  CopyActions(stopActions_, stop.get(), Instance());
  // Plain assignments are enough here, without the setters: Assign has the update open and adds
  // the change flags itself.
  fadeDuration_ = fadeDuration;
  amplification_.store(amplification, std::memory_order_relaxed);
}

void TPlayablePlaylistItem::ReadFromXML(const XMLNode& xml) {
  TPlaylistItem::ReadFromXML(xml);
  for (TLazyActionList* lists : {&startActions_, &stopActions_})
    if (IActionList* list = lists->Peek()) list->Clear();
  for (const XMLNode& child : xml.ChildNodes()) {
    const std::string name = child.NodeName();
    if (name == "FadeDuration") {
      // Read into a local first, so that an unreadable text leaves the former value in place; the
      // amplification below is treated the same way.
      TTimeValue value = 0;
      if (ReadModelTimeValue(Instance(), "<FadeDuration> of a playlist item", child.Text(), value))
        fadeDuration_ = value;
    } else if (name == "Amplification") {
      float value = 0.0f;
      if (ReadModelFloat(Instance(), "<Amplification> of a playlist item", child.Text(), value))
        amplification_.store(value, std::memory_order_relaxed);
    } else if (name == "StartActions") {
      startActions_.Get(Instance())->LoadFromXML(child);
    } else if (name == "StopActions") {
      stopActions_.Get(Instance())->LoadFromXML(child);
    }
  }
}

XMLNode TPlayablePlaylistItem::WriteFilteredXML(const Ref<IXMLDocument>& document,
                                                TPlaylistItemDataFilter filter) {
  XMLNode element = TPlaylistItem::WriteFilteredXML(document, filter);
  // 0 is the starting value and is left out, so a newly made item that reads this element has 0
  // again.
  if (fadeDuration_ > 0 && !filter.Contains(pidFadeDuration))
    AddXMLTextElement(element, "FadeDuration", std::to_string(fadeDuration_));
  const float amplification = amplification_.load(std::memory_order_relaxed);
  if (amplification != 0.0f && !filter.Contains(pidAmplification))
    AddXMLTextElement(element, "Amplification", ModelFloatToStr(amplification));
  // The action lists are written whatever the filter holds. Both are saved under a name of their
  // own, by which ReadFromXML tells them apart.
  if (IActionList* list = startActions_.Peek(); HasItems(list))
    element.AppendChild(list->SaveAsXMLRenamed(document, "StartActions"));
  if (IActionList* list = stopActions_.Peek(); HasItems(list))
    element.AppendChild(list->SaveAsXMLRenamed(document, "StopActions"));
  return element;
}

}  // namespace kes
