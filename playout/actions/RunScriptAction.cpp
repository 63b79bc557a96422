/*
 * Resolves the script's file name and then runs it through RunScript; ScriptFile returns a copy of
 * the expanded name, so its read guard has ended by the time the script starts.
 */
#include "playout/actions/RunScriptAction.h"

#include "core/object/Mutex.h"
#include "core/tools/ModelTools.h"

namespace kes {

std::string TRunScriptAction::Class::GetFileFilter(const Ref<IInstanceData>&) const {
  return GetScriptFileFilter();
}

std::string TRunScriptAction::ScriptFile(std::int32_t timeOffset) {
  ReadGuard read(*this);
  return ExpandVariables(StoredValue(), timeOffset);
}

void TRunScriptAction::Execute(std::int32_t, std::int32_t timeOffset) {
  RunScript(Instance(), ScriptFile(timeOffset));
}

void TRunScriptAction::DoExecute(std::int32_t, std::int32_t timeOffset) {
  RunScript(Instance(), ScriptFile(timeOffset));
}

}  // namespace kes
