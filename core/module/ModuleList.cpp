/*
 * Keeps the loaded modules and drives their start and end. AddAndInitializeModule logs, appends
 * and then initialises a module; FinalizeModules walks the list backwards through GetCount and
 * GetItem, which lock separately, so no module code runs under the list's mutex.
 */
#include "core/module/ModuleList.h"

#include "core/i18n/Translation.h"
#include "core/interfaces/ILogger.h"
#include "core/types/Numbers.h"

namespace kes {

void TModuleList::Add(const Ref<IModule>& module) {
  if (!module) throw EInvalidPointer(kInvalidPointerText);
  std::lock_guard lock(mutex_);
  modules_.push_back(module);
}

std::int32_t TModuleList::GetCount() {
  std::lock_guard lock(mutex_);
  return static_cast<std::int32_t>(modules_.size());
}

Ref<IModule> TModuleList::GetItem(std::int32_t index) {
  std::lock_guard lock(mutex_);
  if (index < 0 || static_cast<std::size_t>(index) >= modules_.size())
    throw EListError("List index out of bounds (" + FormatInt64(index) + ")");
  return modules_[static_cast<std::size_t>(index)];
}

void AddAndInitializeModule(IInstanceData& instance, IModuleList& modules, const Ref<IModule>& module) {
  if (!module) throw EInvalidPointer(kInvalidPointerText);
  const std::string id = module->GetID();
  if (Ref<ILogger> logger = instance.GetLogger())
    logger->SystemLog(lcStatus, TrFormat("Loading module %s...", {id}));
  // Appended before Initialize, so a module whose Initialize raises is still in the list for
  // FinalizeModules.
  modules.Add(module);
  module->Initialize();
}

void FinalizeModules(IModuleList& modules) {
  // With three modules the order is 2, 1, 0.
  for (std::int32_t i = modules.GetCount() - 1; i >= 0; --i)
    modules.GetItem(i)->Finalize();
}

}  // namespace kes
