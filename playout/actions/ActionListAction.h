#pragma once

#include <cstdint>
#include <string>

#include "core/i18n/Translation.h"
#include "core/interfaces/IActions.h"
#include "playout/actions/BaseAction.h"

namespace kes {

/// Runs a nested action list, made by the instance's factory and owned by the action, with the
/// action's TimeOffset added to the offset it is given. Callable from any thread; lock order:
/// the action's lock, then the nested list's, then each nested action's.
class TActionListAction : public TBaseAction, public virtual IActionListAction {
  KES_CLASS(TActionListAction, TBaseAction)
 public:
  /// EMessage when the instance has no factory to make the nested list with.
  explicit TActionListAction(Ref<IInstanceData> instance);

  Ref<IActionList> GetActionList() override { return list_; }

 protected:
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override;
  /// A deep copy of the other nested list into the own one.
  void AssignFrom(const Ref<IPersistentListItem>& item) override;
  /// The nested list is emptied, then every "Actions" child is loaded into it (the last wins).
  void ReadFromXML(const XMLNode& xml) override;
  /// The base's children, then the nested list as "Actions" (also when empty).
  XMLNode WriteToXML(const Ref<IXMLDocument>& document) override;

 private:
  const Ref<IActionList> list_;
};
struct TActionListAction::Class : ClassOf<TActionListAction, TBaseAction::Class> {
  std::string GetClassID() const override { return "ActionContainer"; }
  std::string GetClassDescription() const override { return Tr("Work an action list"); }
};
KES_CLASS_FUNCS(TActionListAction)

/// An action list action that list runs skip: it runs only when executed by itself. Any
/// thread, as TActionListAction.
class TEmergencyActionListAction : public TActionListAction, public virtual IEmergencyAction {
  KES_CLASS(TEmergencyActionListAction, TActionListAction)
 public:
  using TActionListAction::TActionListAction;
};
struct TEmergencyActionListAction::Class : ClassOf<TEmergencyActionListAction, TActionListAction::Class> {
  std::string GetClassID() const override { return "EmergencyActionContainer"; }
  std::string GetClassDescription() const override { return Tr("Emergency actions"); }
};
KES_CLASS_FUNCS(TEmergencyActionListAction)

/// The action that does nothing. Any thread.
class TDummyAction : public TBaseAction, public virtual IDummyAction {
  KES_CLASS(TDummyAction, TBaseAction)
 public:
  using TBaseAction::TBaseAction;

 protected:
  void DoExecute(std::int32_t, std::int32_t) override {}
};
struct TDummyAction::Class : ClassOf<TDummyAction, TBaseAction::Class> {
  std::string GetClassID() const override { return "DummyAction"; }
  std::string GetClassDescription() const override { return Tr("No action"); }
};
KES_CLASS_FUNCS(TDummyAction)

}  // namespace kes
