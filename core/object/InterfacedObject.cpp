#include "core/object/InterfacedObject.h"

namespace kes {

void* TInterfacedObject::QueryInterface(const Guid& iid) noexcept {
  return InterfaceRegistry::Cast(static_cast<IInterface*>(this), iid);
}

std::int32_t TInterfacedObject::_AddRef() noexcept {
  if (!counted_) return 0;
  return count_.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::int32_t TInterfacedObject::_Release() noexcept {
  if (!counted_) return 0;
  const std::int32_t left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) Destroy();
  return left;
}

bool TInterfacedObject::TryAddRef() noexcept {
  if (!counted_) return true;
  std::int32_t c = count_.load(std::memory_order_acquire);
  while (c > 0) {
    if (count_.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel)) return true;
  }
  return false;
}

void TInterfacedObject::Free() {
  if (counted_ && count_.load(std::memory_order_acquire) != 0) throw EInvalidPointer(kInvalidPointerText);
  Destroy();
}

void TInterfacedObject::Destroy() noexcept {
  // References that the destruction code takes and drops on the object itself then never bring
  // the count to 0 again, so the object cannot be destroyed twice.
  count_.store(1, std::memory_order_release);
  BeforeDestruction();
  delete this;
}

void* TSemiInterfacedObject::QueryInterface(const Guid& iid) noexcept {
  return InterfaceRegistry::Cast(static_cast<IInterface*>(this), iid);
}

}  // namespace kes
