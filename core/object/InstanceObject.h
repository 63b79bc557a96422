#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/interfaces/IInstanceData.h"
#include "core/object/InterfacedObject.h"
#include "core/object/Mutex.h"
#include "core/types/Variant.h"

namespace kes {

struct IBaseMessage;
class TMessageQueue;

/// Debug information about an object (its class name).
struct IDebugObject : virtual IInterface {
  KES_IID("{3E66E147-6DE4-4D16-A786-1519A88ED38A}");
  virtual std::string GetObjectInfo() = 0;
};
KES_REGISTER_INTERFACE(IDebugObject);

/// How the factory sees a class: its identity and its virtual constructors.
struct IFactoryClass : virtual IInterface {
  KES_IID("{34435683-11C6-4D53-9AEF-8CB3E4B00AA5}");
  virtual std::string GetClassID() = 0;
  virtual std::string GetClassDescription() = 0;
  virtual std::string GetClassCategory() = 0;
  virtual void InitializeClass(const Ref<IInstanceData>& instance) = 0;
  virtual Ref<IInterface> CreateInstance(const Ref<IInstanceData>& instance) = 0;
  virtual Ref<IInterface> CreateInstanceWithParameters(const Ref<IInstanceData>& instance,
                                                       const TVariantArray& parameters) = 0;
};
KES_REGISTER_INTERFACE(IFactoryClass);

/// The class-level side of a TInstanceObject class: identity, description, category and its
/// virtual constructors. One immutable descriptor object per class (a function-local static),
/// so it is safe from any thread. A class overrides the class-level operations in its own
/// nested `Class`; subclasses that do not inherit them, as class methods are inherited.
class InstanceClass {
 public:
  virtual ~InstanceClass() = default;
  virtual std::string_view ClassName() const noexcept = 0;
  /// The descriptor of the parent class; nullptr for the root.
  virtual const InstanceClass* Parent() const noexcept = 0;
  virtual bool IsAbstract() const noexcept = 0;

  virtual std::string GetClassID() const { return std::string(ClassName()); }
  virtual std::string GetClassDescription() const { return std::string(ClassName()); }
  virtual std::string GetClassCategory() const { return {}; }
  virtual Ref<IFactoryClass> GetFactoryClass() const;
  virtual void InitializeClass(const Ref<IInstanceData>&) const {}
  virtual bool IsReferenceCounted() const { return true; }

  /// The virtual constructor; EAbstractError for an abstract class.
  virtual Ref<IInterface> Create(const Ref<IInstanceData>& instance) const = 0;
  /// Classes that take parameters override this; the default ignores them and runs Create.
  virtual Ref<IInterface> CreateWithParameters(const Ref<IInstanceData>& instance,
                                               const TVariantArray&) const {
    return Create(instance);
  }

  bool InheritsFrom(const InstanceClass& other) const noexcept;
};

/// The descriptor that every class gets: its name, its parent and the virtual constructor.
template <class T, class ParentClass>
struct ClassOf : ParentClass {
  std::string_view ClassName() const noexcept override { return T::kClassName; }
  const InstanceClass* Parent() const noexcept override {
    if constexpr (std::is_same_v<ParentClass, InstanceClass>) {
      return nullptr;
    } else {
      return &T::Inherited::ClassRef();
    }
  }
  bool IsAbstract() const noexcept override { return std::is_abstract_v<T>; }
  Ref<IInterface> Create(const Ref<IInstanceData>& instance) const override;
};

/// Declares the class-level members inside a class derived from TInstanceObject. After the class
/// follows either KES_DEFINE_CLASS(T) or a custom `struct T::Class : ClassOf<T, Base::Class>`
/// with KES_CLASS_FUNCS(T).
#define KES_CLASS(T, Base)                                         \
 public:                                                           \
  using Inherited = Base;                                          \
  static constexpr std::string_view kClassName = #T;               \
  struct Class;                                                    \
  static const Class& ClassRef() noexcept;                         \
  const ::kes::InstanceClass& ClassType() const noexcept override; \
                                                                   \
 private:

#define KES_CLASS_FUNCS(T)                                           \
  inline const T::Class& T::ClassRef() noexcept {                    \
    static const Class descriptor;                                   \
    return descriptor;                                               \
  }                                                                  \
  inline const ::kes::InstanceClass& T::ClassType() const noexcept { \
    return ClassRef();                                               \
  }

#define KES_DEFINE_CLASS(T)                                    \
  struct T::Class : ::kes::ClassOf<T, T::Inherited::Class> {}; \
  KES_CLASS_FUNCS(T)

/// Base of nearly every class of the system: a counted interfaced object with a strong reference
/// to the application instance, class-level identity for the factory, and an optional message
/// queue whose messages run DispatchMessage in the queue's thread under the object's lock.
/// Thread-safe reference counting; subclasses guard their own fields.
class TInstanceObject : public TInterfacedObject, public virtual IDebugObject {
 public:
  static constexpr std::string_view kClassName = "TInstanceObject";
  struct Class;
  static const Class& ClassRef() noexcept;
  virtual const InstanceClass& ClassType() const noexcept;

  explicit TInstanceObject(Ref<IInstanceData> instance);
  ~TInstanceObject() override;

  std::string GetObjectInfo() override;
  /// The class's identifier (the class name unless the class says otherwise).
  std::string GetObjectClassID() const { return ClassType().GetClassID(); }

  void AfterConstruction() override;
  void BeforeDestruction() noexcept override;

  const Ref<IInstanceData>& Instance() const noexcept { return instance_; }
  TMessageQueue* MessageQueue() const noexcept { return messageQueue_.get(); }
  bool Destroying() const noexcept { return destroying_.load(std::memory_order_acquire); }

  /// Builds an object of `cls` through its virtual constructor.
  static Ref<IInterface> CreateAsInterface(const InstanceClass& cls, const Ref<IInstanceData>& instance);

  /// Objects of this kind alive now (leak checks at exit and in tests).
  static std::int64_t LiveCount() noexcept;

 protected:
  /// Makes the object's queue (none by default); runs in AfterConstruction.
  virtual void CreateMessageQueue() {}
  virtual void Lock() {}
  virtual void Unlock() {}
  virtual void HandleMessage(const Ref<IBaseMessage>& message);
  /// Lock; unless destroying, HandleMessage; Unlock in every case (the exception continues).
  void DispatchMessage(const Ref<IBaseMessage>& message);
  void SetDestroying() noexcept { destroying_.store(true, std::memory_order_release); }
  bool ComputeCounted() const noexcept override;

  std::unique_ptr<TMessageQueue> messageQueue_;

 private:
  Ref<IInstanceData> instance_;
  std::atomic<bool> destroying_{false};
};

struct TInstanceObject::Class : ClassOf<TInstanceObject, InstanceClass> {};
inline const TInstanceObject::Class& TInstanceObject::ClassRef() noexcept {
  static const Class descriptor;
  return descriptor;
}

template <class T, class ParentClass>
Ref<IInterface> ClassOf<T, ParentClass>::Create(const Ref<IInstanceData>& instance) const {
  if constexpr (std::is_abstract_v<T> || !std::is_constructible_v<T, Ref<IInstanceData>>) {
    throw EAbstractError(std::string("Abstract Error: ") + std::string(T::kClassName));
  } else {
    Ref<T> object = Make<T>(instance);
    return Ref<IInterface>(static_cast<IInterface*>(object.get()));
  }
}

/// The IFactoryClass of a class descriptor (reference counted; the descriptor lives forever).
class TFactoryClassAdapter : public TInterfacedObject, public virtual IFactoryClass {
 public:
  explicit TFactoryClassAdapter(const InstanceClass& cls) : class_(cls) {}
  std::string GetClassID() override { return class_.GetClassID(); }
  std::string GetClassDescription() override { return class_.GetClassDescription(); }
  std::string GetClassCategory() override { return class_.GetClassCategory(); }
  void InitializeClass(const Ref<IInstanceData>& instance) override { class_.InitializeClass(instance); }
  Ref<IInterface> CreateInstance(const Ref<IInstanceData>& instance) override {
    return class_.Create(instance);
  }
  Ref<IInterface> CreateInstanceWithParameters(const Ref<IInstanceData>& instance,
                                               const TVariantArray& parameters) override {
    return class_.CreateWithParameters(instance, parameters);
  }
  const InstanceClass& GetClass() const noexcept { return class_; }

 private:
  const InstanceClass& class_;
};

/// A TInstanceObject with an IMutex guarding its fields, shared with other objects when built with
/// CreateShared (they then lock together). Built plainly it has no mutex.
class TBaseMutexInstanceObject : public TInstanceObject {
  KES_CLASS(TBaseMutexInstanceObject, TInstanceObject)
 public:
  explicit TBaseMutexInstanceObject(Ref<IInstanceData> instance) : TInstanceObject(std::move(instance)) {}

  /// Builds a T whose lock is `mutex` (T's own lock, if it makes one, is dropped).
  template <class T>
  static Ref<T> CreateShared(Ref<IInstanceData> instance, Ref<IMutex> mutex) {
    Ref<T> object = Make<T>(std::move(instance));
    static_cast<TBaseMutexInstanceObject*>(object.get())->mutex_ = std::move(mutex);
    return object;
  }

  virtual void BeginRead() { mutex_->BeginRead(); }
  virtual void EndRead() { mutex_->EndRead(); }
  const Ref<IMutex>& Mutex() const noexcept { return mutex_; }

 protected:
  Ref<IMutex> mutex_;
};
KES_DEFINE_CLASS(TBaseMutexInstanceObject)

/// A TBaseMutexInstanceObject with a re-entrant TMutex of its own.
class TMutexInstanceObject : public TBaseMutexInstanceObject {
  KES_CLASS(TMutexInstanceObject, TBaseMutexInstanceObject)
 public:
  explicit TMutexInstanceObject(Ref<IInstanceData> instance);
};
KES_DEFINE_CLASS(TMutexInstanceObject)

}  // namespace kes
