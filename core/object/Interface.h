#pragma once

#include <cstdint>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "core/object/Exceptions.h"
#include "core/object/Guid.h"

namespace kes {

/// Root of every interface. Interfaces derive from it virtually, so an object has exactly one
/// IInterface sub-object, which is its identity. QueryInterface answers the sub-object for an
/// interface id without taking a reference (Query<I> takes one); nullptr when not implemented.
struct IInterface {
  static constexpr Guid IID = Guid::Parse("{00000000-0000-0000-C000-000000000046}");
  virtual void* QueryInterface(const Guid& iid) noexcept = 0;
  virtual std::int32_t _AddRef() noexcept = 0;
  virtual std::int32_t _Release() noexcept = 0;

 protected:
  // Objects are freed through their reference count, never deleted through an interface.
  virtual ~IInterface() = default;
};

#define KES_IID(text) static constexpr ::kes::Guid IID = ::kes::Guid::Parse(text)

/// Maps interface ids to casts, so that interfaces can be asked for by an id known only at run
/// time (factory categories, scripts). Thread-safe; registration normally happens at start-up.
class InterfaceRegistry {
 public:
  using Caster = void* (*)(IInterface*);
  static void Register(const Guid& iid, Caster caster);
  /// The sub-object of `object` for `iid`, or nullptr when the id is unknown or not implemented.
  static void* Cast(IInterface* object, const Guid& iid) noexcept;
  /// Cast for an object whose most-derived class is `type` and whose construction has ended
  /// (no constructor or destructor of it is running): the layout of such an object is that of
  /// its class, so the answer is remembered per thread as an offset for the class and id.
  static void* CastWhole(IInterface* object, const std::type_info& type, const Guid& iid) noexcept;

  template <class I>
  static bool Add() {
    Register(I::IID, [](IInterface* p) -> void* { return static_cast<void*>(dynamic_cast<I*>(p)); });
    return true;
  }
  /// Registers I once (cheap after the first call).
  template <class I>
  static void Ensure() {
    static const bool registered = Add<I>();
    (void)registered;
  }
};

#define KES_REGISTER_INTERFACE(I) \
  inline const bool kes_interface_registered_##I = ::kes::InterfaceRegistry::Add<I>()

/// Intrusive strong reference: copying takes a reference, destruction drops it. For objects that
/// are not reference counted the calls do nothing and the reference does not keep them alive.
template <class T>
class Ref {
 public:
  Ref() noexcept = default;
  Ref(std::nullptr_t) noexcept {}
  Ref(T* p) noexcept : p_(p) {
    if (p_) p_->_AddRef();
  }
  Ref(const Ref& o) noexcept : Ref(o.p_) {}
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
  requires std::is_convertible_v<U*, T*> Ref(const Ref<U>& o)
  noexcept : Ref(static_cast<T*>(o.get())) {}
  template <class U>
  requires std::is_convertible_v<U*, T*> Ref(Ref<U>&& o)
  noexcept : p_(o.Detach()) {}
  ~Ref() { Reset(); }

  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  void Reset() noexcept {
    if (T* p = std::exchange(p_, nullptr)) p->_Release();
  }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  /// The object's identity: equal for two references to one object through any interface.
  IInterface* Identity() const noexcept { return p_ ? static_cast<IInterface*>(p_) : nullptr; }

  /// Takes over a reference already counted for the caller (used by Make).
  static Ref Adopt(T* p) noexcept {
    Ref r;
    r.p_ = p;
    return r;
  }
  /// Gives up the reference without dropping it.
  T* Detach() noexcept { return std::exchange(p_, nullptr); }

  friend bool operator==(const Ref& a, const Ref& b) noexcept { return a.p_ == b.p_; }
  friend bool operator==(const Ref& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }

 private:
  T* p_ = nullptr;
};

/// The interface I of the object behind `r`, or null when it does not implement I.
template <class I, class U>
Ref<I> Query(const Ref<U>& r) noexcept {
  if (!r) return nullptr;
  if constexpr (std::is_convertible_v<U*, I*>) {
    return Ref<I>(static_cast<I*>(r.get()));
  } else {
    InterfaceRegistry::Ensure<I>();
    // Through a reference: GCC cannot see the null test above across the virtual-base cast.
    IInterface& object = *r.get();
    return Ref<I>(static_cast<I*>(object.QueryInterface(I::IID)));
  }
}

template <class I, class U>
Ref<I> Query(U* p) noexcept {
  return Query<I>(Ref<U>(p));
}

/// Like Query, but a missing interface raises EIntfCastError.
template <class I, class U>
Ref<I> As(const Ref<U>& r) {
  Ref<I> result = Query<I>(r);
  if (!result && r) throw EIntfCastError("Interface not supported");
  return result;
}

/// True when both references reach the same object (or both are null).
template <class A, class B>
bool SameObject(const Ref<A>& a, const Ref<B>& b) noexcept {
  return a.Identity() == b.Identity();
}

}  // namespace kes
