#include "core/object/InterfacedObject.h"

namespace kes {

void* TInterfacedObject::QueryInterface(const Guid& iid) noexcept {
  IInterface* identity = static_cast<IInterface*>(this);
  if (whole_.load(std::memory_order_relaxed))
    return InterfaceRegistry::CastWhole(identity, typeid(*this), iid);
  return InterfaceRegistry::Cast(identity, iid);
}

std::int32_t TInterfacedObject::_AddRef() noexcept {
  if (!IsCounted()) return 0;
  return count_.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::int32_t TInterfacedObject::_Release() noexcept {
  if (!IsCounted()) return 0;
  std::int32_t c = count_.load(std::memory_order_acquire);
  for (;;) {
    // The last reference moves the count to the dying mark in one step, so that no other thread
    // can take a reference between "count reached 0" and the start of destruction.
    const bool last = c == 1;
    const std::int32_t next = last ? kDying : c - 1;
    if (count_.compare_exchange_weak(c, next, std::memory_order_acq_rel)) {
      if (last) {
        Destroy();
        return 0;
      }
      return next;
    }
  }
}

bool TInterfacedObject::TryAddRef() noexcept {
  if (!IsCounted()) return true;
  std::int32_t c = count_.load(std::memory_order_acquire);
  while (c >= 0) {
    if (count_.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel)) return true;
  }
  return false;
}

void TInterfacedObject::Free() {
  if (!IsCounted()) {
    count_.store(kDying, std::memory_order_release);
    Destroy();
    return;
  }
  std::int32_t expected = 0;
  if (!count_.compare_exchange_strong(expected, kDying, std::memory_order_acq_rel))
    throw EInvalidPointer(kInvalidPointerText);
  Destroy();
}

void TInterfacedObject::Destroy() noexcept {
  // The count stays far below 0 while the object is destroyed: references that the destruction
  // code takes and drops on the object itself never bring it to the last release again, so the
  // object cannot be destroyed twice.
  BeforeDestruction();
  whole_.store(false, std::memory_order_relaxed);
  delete this;
}

void* TSemiInterfacedObject::QueryInterface(const Guid& iid) noexcept {
  return InterfaceRegistry::Cast(static_cast<IInterface*>(this), iid);
}

}  // namespace kes
