#include "core/object/Interface.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace kes {

namespace {
struct Registry {
  std::shared_mutex mutex;
  std::unordered_map<Guid, InterfaceRegistry::Caster> casters;
};
Registry& TheRegistry() {
  static Registry r;
  return r;
}
}  // namespace

void InterfaceRegistry::Register(const Guid& iid, Caster caster) {
  auto& r = TheRegistry();
  std::unique_lock lock(r.mutex);
  r.casters.emplace(iid, caster);
}

void* InterfaceRegistry::Cast(IInterface* object, const Guid& iid) noexcept {
  if (!object) return nullptr;
  if (iid == IInterface::IID) return object;
  auto& r = TheRegistry();
  Caster caster = nullptr;
  {
    std::shared_lock lock(r.mutex);
    auto it = r.casters.find(iid);
    if (it != r.casters.end()) caster = it->second;
  }
  return caster ? caster(object) : nullptr;
}

}  // namespace kes
