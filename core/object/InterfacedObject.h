#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/object/Interface.h"

namespace kes {

/// A reference-counted interfaced object. Made with Make<T>(...): allocation (count 1, so
/// references taken during construction cannot free it), constructor, AfterConstruction(), then
/// the count passes to the caller's Ref. When the last reference goes, BeforeDestruction() runs
/// and then the destructor. Counts are atomic; _AddRef/_Release may come from any thread.
class TInterfacedObject : public virtual IInterface {
 public:
  TInterfacedObject() = default;
  TInterfacedObject(const TInterfacedObject&) = delete;
  TInterfacedObject& operator=(const TInterfacedObject&) = delete;

  void* QueryInterface(const Guid& iid) noexcept override;
  std::int32_t _AddRef() noexcept override;
  std::int32_t _Release() noexcept override;

  /// The owner's explicit destruction. A counted object that still has references raises
  /// EInvalidPointer "Invalid pointer operation." and stays alive.
  void Free();

  std::int32_t RefCount() const noexcept { return count_.load(std::memory_order_acquire); }
  bool IsCounted() const noexcept { return counted_.load(std::memory_order_acquire); }

  /// Second construction phase: virtual hooks work here (queues, observation).
  virtual void AfterConstruction() {}
  /// First destruction phase, before any destructor runs: stop reacting, withdraw queues.
  virtual void BeforeDestruction() noexcept {}

 protected:
  virtual ~TInterfacedObject() = default;
  /// Takes a reference unless the object is already being destroyed.
  bool TryAddRef() noexcept;
  /// Decides after construction whether the object is reference counted.
  virtual bool ComputeCounted() const noexcept { return true; }

 private:
  void Destroy() noexcept;
  template <class T, class... A>
  friend Ref<T> Make(A&&... args);
  template <class T, class... A>
  friend T* MakeUnreferenced(A&&... args);
  template <class T>
  friend T* ConstructAndFinish(T* p);

  static constexpr std::int32_t kDying = -(1 << 30);
  std::atomic<std::int32_t> count_{1};
  // Set when the most-derived constructor has returned and cleared before the destructors
  // run: only in between is the object's layout that of its class, as the cast cache needs.
  // Objects made without Make (owned by value or by a plain unique_ptr) never set it.
  std::atomic<bool> whole_{false};
  // Atomic: a queue that observes the object from AfterConstruction may already take references
  // in the dispatch thread while the constructing thread settles the flag.
  std::atomic<bool> counted_{true};
};

/// An object that answers interface queries but is not reference counted: its owner frees it
/// (usually through std::unique_ptr); references to it do not keep it alive.
class TSemiInterfacedObject : public virtual IInterface {
 public:
  TSemiInterfacedObject() = default;
  TSemiInterfacedObject(const TSemiInterfacedObject&) = delete;
  TSemiInterfacedObject& operator=(const TSemiInterfacedObject&) = delete;
  virtual ~TSemiInterfacedObject() = default;

  void* QueryInterface(const Guid& iid) noexcept override;
  std::int32_t _AddRef() noexcept override { return 0; }
  std::int32_t _Release() noexcept override { return 0; }
};

template <class T>
T* ConstructAndFinish(T* object) {
  TInterfacedObject* p = object;
  p->whole_.store(true, std::memory_order_relaxed);
  try {
    p->AfterConstruction();
  } catch (...) {
    p->counted_.store(false, std::memory_order_release);
    p->count_.store(TInterfacedObject::kDying, std::memory_order_release);
    p->Destroy();
    throw;
  }
  p->counted_.store(p->ComputeCounted(), std::memory_order_release);
  return object;
}

/// Makes a counted object and hands its construction reference to the caller.
template <class T, class... A>
Ref<T> Make(A&&... args) {
  return Ref<T>::Adopt(ConstructAndFinish(new T(std::forward<A>(args)...)));
}

/// Makes an object that no interface references yet (count 0): it lives until a reference comes
/// and goes, or until its owner calls Free().
template <class T, class... A>
T* MakeUnreferenced(A&&... args) {
  T* object = ConstructAndFinish(new T(std::forward<A>(args)...));
  static_cast<TInterfacedObject*>(object)->count_.fetch_sub(1, std::memory_order_acq_rel);
  return object;
}

/// Deleter for objects that are not reference counted: their owner frees them.
struct FreeDeleter {
  void operator()(TInterfacedObject* p) const { p->Free(); }
};
template <class T>
using Owned = std::unique_ptr<T, FreeDeleter>;

/// Makes an object owned by one owner (for classes that are not reference counted).
template <class T, class... A>
Owned<T> MakeOwned(A&&... args) {
  T* p = MakeUnreferenced<T>(std::forward<A>(args)...);
  return Owned<T>(p);
}

}  // namespace kes
