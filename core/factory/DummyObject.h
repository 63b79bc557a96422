#pragma once

#include <string>

#include "core/object/InstanceObject.h"

namespace kes {

/// The face of the placeholder that marks a separator among the classes of a factory category.
/// No operations; any thread.
struct IDummyObject : virtual IInterface {
  KES_IID("{95AE0641-A5DA-4198-887A-08646BFBA7B5}");
};
KES_REGISTER_INTERFACE(IDummyObject);

/// The separator placeholder (class ID "DummyObject"): modules register it into a category
/// between groups of real classes, and menus built from the category show "-" where they meet
/// it. Any thread; holds the instance only.
class TDummyObject final : public TInstanceObject, public virtual IDummyObject {
  KES_CLASS(TDummyObject, TInstanceObject)
 public:
  using TInstanceObject::TInstanceObject;
};
struct TDummyObject::Class : ClassOf<TDummyObject, TInstanceObject::Class> {
  std::string GetClassID() const override { return kDummyObjectClassID; }
  static constexpr const char* kDummyObjectClassID = "DummyObject";
};
KES_CLASS_FUNCS(TDummyObject)

/// Whether a class of a category is the separator placeholder.
inline bool IsDummyObjectClass(IFactoryClass& cls) {
  return cls.GetClassID() == TDummyObject::Class::kDummyObjectClassID;
}

}  // namespace kes
