#pragma once

#include <cstdint>
#include <string>

#include "playout/actions/StringActions.h"

namespace kes {

/// Runs the script file Filename once (placeholders expanded when UseVariables is set) through
/// the instance's scripting module, in the thread that executes the action; the run's error
/// goes to that caller. Any thread, as TBaseStringAction.
class TRunScriptAction : public TBaseFileAction {
  KES_CLASS(TRunScriptAction, TBaseFileAction)
 public:
  using TBaseFileAction::TBaseFileAction;

  /// The file name is read under the action's read section; the script runs after it is left,
  /// so that a long script does not hold the action's lock (its editors read the action).
  void Execute(std::int32_t playlist, std::int32_t timeOffset) override;

 protected:
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override;

 private:
  std::string ScriptFile(std::int32_t timeOffset);
};
struct TRunScriptAction::Class : ClassOf<TRunScriptAction, TBaseFileAction::Class> {
  std::string GetClassDescription() const override { return Tr("Run script"); }
  std::string GetClassCategory() const override { return Tr("Miscellaneous"); }
  /// The script files.
  std::string GetFileFilter(const Ref<IInstanceData>& instance) const override;
};
KES_CLASS_FUNCS(TRunScriptAction)

}  // namespace kes
