#include "core/object/Interface.h"

#include <array>
#include <cstddef>
#include <cstdint>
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

namespace {

InterfaceRegistry::Caster FindCaster(const Guid& iid) {
  auto& r = TheRegistry();
  std::shared_lock lock(r.mutex);
  auto it = r.casters.find(iid);
  return it != r.casters.end() ? it->second : nullptr;
}

/// One remembered answer: the interface `iid` of a whole object of class `type` lies `offset`
/// bytes from its IInterface sub-object (or the class does not implement it).
struct CastEntry {
  const std::type_info* type = nullptr;
  Guid iid;
  std::ptrdiff_t offset = 0;
  bool implemented = false;
};

/// Direct-mapped and per thread, so a look-up takes no lock and shares no cache line; a clash
/// only costs the cast again. The classes and interfaces in use are a few hundred pairs.
constexpr std::size_t kCastCacheSize = 512;
thread_local std::array<CastEntry, kCastCacheSize> tCastCache;

std::size_t CastSlot(const std::type_info* type, const Guid& iid) noexcept {
  const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(type));
  std::uint64_t h = (bits >> 4) * 0x9E3779B97F4A7C15ull ^ std::hash<Guid>{}(iid);
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 29;
  return static_cast<std::size_t>(h % kCastCacheSize);
}

}  // namespace

void* InterfaceRegistry::Cast(IInterface* object, const Guid& iid) noexcept {
  if (!object) return nullptr;
  if (iid == IInterface::IID) return object;
  Caster caster = FindCaster(iid);
  return caster ? caster(object) : nullptr;
}

void* InterfaceRegistry::CastWhole(IInterface* object, const std::type_info& type, const Guid& iid) noexcept {
  if (!object) return nullptr;
  if (iid == IInterface::IID) return object;
  char* const base = reinterpret_cast<char*>(object);
  CastEntry& entry = tCastCache[CastSlot(&type, iid)];
  if (entry.type == &type && entry.iid == iid) return entry.implemented ? base + entry.offset : nullptr;
  Caster caster = FindCaster(iid);
  // An id without a caster yet is not remembered: it may be registered later.
  if (!caster) return nullptr;
  void* result = caster(object);
  entry.type = &type;
  entry.iid = iid;
  entry.implemented = result != nullptr;
  entry.offset = result ? static_cast<char*>(result) - base : 0;
  return result;
}

}  // namespace kes
