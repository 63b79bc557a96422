/*
 * Lets a whole list act as a single action. The nested list is created in the constructor and
 * never replaced; assigning and loading only change its contents.
 */
#include "playout/actions/ActionListAction.h"

#include <algorithm>
#include <limits>

#include "core/interfaces/IFactory.h"
#include "core/object/Exceptions.h"

namespace kes {

namespace {

Ref<IActionList> CreateNestedList(const Ref<IInstanceData>& instance) {
  Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr;
  if (!factory) throw EMessage("No factory attached to instance.");
  return factory->CreateActionList();
}

}  // namespace

// The list is made from Instance(), because the parameter has already been moved into the base by
// then.
TActionListAction::TActionListAction(Ref<IInstanceData> instance)
    : TBaseAction(std::move(instance)), list_(CreateNestedList(Instance())) {}

void TActionListAction::DoExecute(std::int32_t playlist, std::int32_t timeOffset) {
  // Offsets come from files: their sum is kept inside the 32-bit range instead of wrapping.
  const std::int64_t sum = static_cast<std::int64_t>(timeOffset) + GetTimeOffset();
  // For example, 2147483000 plus an own offset of 1000 gives 2147483647.
  const auto offset = static_cast<std::int32_t>(std::clamp<std::int64_t>(
      sum, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
  list_->Execute(playlist, offset);
}

void TActionListAction::AssignFrom(const Ref<IPersistentListItem>& item) {
  TBaseAction::AssignFrom(item);
  if (Ref<IActionListAction> other = Query<IActionListAction>(item)) {
    Ref<IActionList> source = other->GetActionList();
    // Skips the copy when both sides share one list, as when an action is assigned to itself.
    if (source && source.get() != list_.get()) list_->Copy(source);
  }
}

void TActionListAction::ReadFromXML(const XMLNode& xml) {
  TBaseAction::ReadFromXML(xml);
  // Without this, XML that has no "Actions" child would leave the old actions in place.
  list_->Clear();
  for (const XMLNode& child : xml.ChildNodes())
    if (child.NodeName() == "Actions") list_->LoadFromXML(child);
}

XMLNode TActionListAction::WriteToXML(const Ref<IXMLDocument>& document) {
  XMLNode element = TBaseAction::WriteToXML(document);
  // The name must match the one ReadFromXML looks for.
  element.AppendChild(list_->SaveAsXMLRenamed(document, "Actions"));
  return element;
}

}  // namespace kes
