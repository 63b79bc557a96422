#pragma once

#include <cstdint>
#include <string>

#include "core/persistence/PersistentList.h"

namespace kes {

/// One step of an action list (start a player, load a playlist, run a script, ...). Callable
/// from any thread: getters read under the action's read lock, setters and Execute run inside
/// its update.
struct IAction : virtual IPersistentListItem {
  KES_IID("{9B7C20A6-80BC-43AB-8508-B1F6ED98E38B}");
  virtual std::string GetCaption() = 0;
  /// Runs the action for `playlist` (0-based) with the clock shifted by `timeOffset` seconds;
  /// its errors pass to the caller.
  virtual void Execute(std::int32_t playlist, std::int32_t timeOffset) = 0;
  virtual std::string GetTitle() = 0;
  virtual void SetTitle(const std::string& value) = 0;
  /// Seconds added to the clock the action works with.
  virtual std::int32_t GetTimeOffset() = 0;
  virtual void SetTimeOffset(std::int32_t value) = 0;
  virtual bool GetUseVariables() = 0;
  virtual void SetUseVariables(bool value) = 0;
  /// The playlist the action works on, 0-based; -1 for the caller's.
  virtual std::int32_t GetPlaylist() = 0;
  virtual void SetPlaylist(std::int32_t value) = 0;
  /// A deep copy.
  virtual Ref<IAction> CloneAsAction() = 0;
};
KES_REGISTER_INTERFACE(IAction);

/// An ordered list of actions, run at once in the caller's thread or queued on the instance's
/// asynchronous queue. Callable from any thread, as every persistent list.
struct IActionList : virtual IPersistentList {
  KES_IID("{FAD87D2D-108D-4C0F-87EA-B949DB7DB0A6}");
  virtual Ref<IAction> GetItem(std::int32_t index) = 0;
  /// Runs every action in order; an action's error is logged and the next one runs.
  virtual void Execute(std::int32_t playlist, std::int32_t timeOffset) = 0;
  /// Queues a copy of the list on the instance's asynchronous queue and returns at once.
  virtual void ExecuteAsync(std::int32_t defaultPlaylist, std::int32_t timeOffset) = 0;
};
KES_REGISTER_INTERFACE(IActionList);

/// Marks an action that a list run skips: it runs only when something asks for it by itself.
/// Implemented by action classes; callable from any thread (it has no operations).
struct IEmergencyAction : virtual IAction {
  KES_IID("{F0306F96-7B62-4BDF-BC57-AEB9A859DEBE}");
};
KES_REGISTER_INTERFACE(IEmergencyAction);

}  // namespace kes
