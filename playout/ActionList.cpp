/*
 * Holds a typed list of actions and tells the base list which class to create for each XML
 * element.
 */
#include "playout/ActionList.h"

#include "core/object/Exceptions.h"

namespace kes {

TActionList::TActionList(Ref<IInstanceData> instance) : TPersistentList(std::move(instance), IAction::IID) {}

void TActionList::AfterConstruction() {
  TPersistentList::AfterConstruction();
  // A factory that is already set is kept; the instance's own is only the fallback.
  if (!Factory() && Instance())
    if (Ref<IFactory> factory = Instance()->GetFactory()) SetFactory(factory.get());
}

Ref<IAction> TActionList::GetItem(std::int32_t index) {
  ReadGuard<TActionList> read(*this);
  return As<IAction>(GetListItem(index));
}

void TActionList::Execute(std::int32_t, std::int32_t) {
  throw EMessage("Executing action lists is not available yet");
}

void TActionList::ExecuteAsync(std::int32_t, std::int32_t) {
  throw EMessage("Executing action lists is not available yet");
}

std::string TActionList::GetItemClassName(const XMLNode& element) {
  const std::string name = element.NodeName();
  // An "Action" element with the Class "Dummy" and an element named "Dummy" both give "Dummy".
  if (name == "Action") return element.GetAttribute("Class");
  return name;
}

}  // namespace kes
