#pragma once

#include <string>

#include "core/interfaces/IActionList.h"

namespace kes {

/// An ordered list of actions stored as an "ActionList" element (also the .kxa file). Items are
/// re-created by class ID from the IAction category. Callable from any thread, as every
/// persistent list; the list owns its actions. Takes the instance's factory unless one is set.
/// Lock order: the list's lock, then each action's own lock while it runs.
class TActionList : public TPersistentList, public virtual IActionList {
  KES_CLASS(TActionList, TPersistentList)
 public:
  explicit TActionList(Ref<IInstanceData> instance);

  void AfterConstruction() override;

  Ref<IAction> GetItem(std::int32_t index) override;
  /// Runs every action in the caller's thread under the list's read section, skipping emergency
  /// actions; a failing action is logged ("Error executing action %s: %s", lcError) and the next
  /// one runs.
  void Execute(std::int32_t playlist, std::int32_t timeOffset) override;
  /// Queues a deep copy of the list (nothing when it is empty) on the instance's asynchronous
  /// queue as one TActionRunner and returns at once; later edits of this list do not reach it.
  void ExecuteAsync(std::int32_t defaultPlaylist, std::int32_t timeOffset) override;

 protected:
  std::string ClassXMLNodeName() const override { return "ActionList"; }
  Guid ClassGUID() const override { return IActionList::IID; }
  /// The "Class" attribute of an "Action" element; the element's own name for the older form in
  /// which each element was named after its class ID.
  std::string GetItemClassName(const XMLNode& element) override;
};
KES_DEFINE_CLASS(TActionList)

}  // namespace kes
