#pragma once

#include <cstdint>
#include <string>

#include "core/i18n/Translation.h"
#include "playout/actions/BaseAction.h"

namespace kes {

/// Base of the actions that switch a playlist's automation; they have no parameters of their
/// own. Callable from any thread; the playlist's lock is taken after the action's.
class TBaseAutomationAction : public TBaseAction {
  KES_CLASS(TBaseAutomationAction, TBaseAction)
 public:
  using TBaseAction::TBaseAction;
};
struct TBaseAutomationAction::Class : ClassOf<TBaseAutomationAction, TBaseAction::Class> {
  std::string GetClassCategory() const override { return Tr("Automation"); }
};
KES_CLASS_FUNCS(TBaseAutomationAction)

/// Turns the playlist's automation on. Any thread.
class TAutomationOnAction : public TBaseAutomationAction {
  KES_CLASS(TAutomationOnAction, TBaseAutomationAction)
 public:
  using TBaseAutomationAction::TBaseAutomationAction;

 protected:
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override;
};
struct TAutomationOnAction::Class : ClassOf<TAutomationOnAction, TBaseAutomationAction::Class> {
  std::string GetClassDescription() const override { return Tr("Enable automation"); }
};
KES_CLASS_FUNCS(TAutomationOnAction)

/// Turns the playlist's automation off. Any thread.
class TAutomationOffAction : public TBaseAutomationAction {
  KES_CLASS(TAutomationOffAction, TBaseAutomationAction)
 public:
  using TBaseAutomationAction::TBaseAutomationAction;

 protected:
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override;
};
struct TAutomationOffAction::Class : ClassOf<TAutomationOffAction, TBaseAutomationAction::Class> {
  std::string GetClassDescription() const override { return Tr("Disable automation"); }
};
KES_CLASS_FUNCS(TAutomationOffAction)

/// Starts the playlist's automation playback. Any thread.
class TAutomationPlayAction : public TBaseAutomationAction {
  KES_CLASS(TAutomationPlayAction, TBaseAutomationAction)
 public:
  using TBaseAutomationAction::TBaseAutomationAction;

 protected:
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override;
};
struct TAutomationPlayAction::Class : ClassOf<TAutomationPlayAction, TBaseAutomationAction::Class> {
  std::string GetClassDescription() const override { return Tr("Start automation playback"); }
};
KES_CLASS_FUNCS(TAutomationPlayAction)

/// Fades the playlist to its next item. Any thread.
class TAutomationNextAction : public TBaseAutomationAction {
  KES_CLASS(TAutomationNextAction, TBaseAutomationAction)
 public:
  using TBaseAutomationAction::TBaseAutomationAction;

 protected:
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override;
};
struct TAutomationNextAction::Class : ClassOf<TAutomationNextAction, TBaseAutomationAction::Class> {
  std::string GetClassDescription() const override { return Tr("Fade to next item"); }
};
KES_CLASS_FUNCS(TAutomationNextAction)

/// Stops the playlist's automation playback. Any thread.
class TAutomationStopAction : public TBaseAutomationAction {
  KES_CLASS(TAutomationStopAction, TBaseAutomationAction)
 public:
  using TBaseAutomationAction::TBaseAutomationAction;

 protected:
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override;
};
struct TAutomationStopAction::Class : ClassOf<TAutomationStopAction, TBaseAutomationAction::Class> {
  std::string GetClassDescription() const override { return Tr("Stop automation playback"); }
};
KES_CLASS_FUNCS(TAutomationStopAction)

}  // namespace kes
