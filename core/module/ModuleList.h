#pragma once

#include <mutex>
#include <vector>

#include "core/interfaces/IInstanceData.h"
#include "core/interfaces/IModule.h"
#include "core/object/InterfacedObject.h"

namespace kes {

/// The loaded modules in load order, held strongly. Any thread; one lock per operation.
class TModuleList final : public TInterfacedObject, public virtual IModuleList {
 public:
  void Add(const Ref<IModule>& module) override;
  std::int32_t GetCount() override;
  Ref<IModule> GetItem(std::int32_t index) override;

 private:
  std::mutex mutex_;
  std::vector<Ref<IModule>> modules_;
};

/// What IInstanceData::AddModule does (the instance calls it under its write lock): an lcStatus
/// entry "Loading module %s..." with the module's ID, the module appended to `modules`, then its
/// Initialize. An error passes to the caller, which ends the instance's construction.
void AddAndInitializeModule(IInstanceData& instance, IModuleList& modules, const Ref<IModule>& module);

/// Finalises the modules of `modules` in reverse load order.
void FinalizeModules(IModuleList& modules);

}  // namespace kes
