#include "core/factory/Factory.h"

#include <utility>

#include "core/object/Exceptions.h"

namespace kes {

Ref<IInterface> CreateObjectByClassName(const Ref<IInstanceData>& instance,
                                        const std::vector<Ref<IFactoryClass>>& classes,
                                        const std::string& className) {
  for (const auto& cls : classes) {
    if (cls && cls->GetClassID() == className) return cls->CreateInstance(instance);
  }
  throw Exception("Unknown class: " + className);
}

TFactory::TFactory(Ref<IInstanceData> instance) : instance_(std::move(instance)), lock_(Make<TRWMutex>()) {}

std::vector<Ref<IFactoryClass>> TFactory::GetClasses(const Guid& category) {
  ReadGuard<TRWMutex> read(*lock_);
  std::vector<Ref<IFactoryClass>> result;
  for (const auto& info : classes_) {
    if (info.category == category) result.push_back(info.cls);
  }
  return result;
}

Ref<IInterface> TFactory::CreateObject(const Guid& category, std::int32_t index) {
  Ref<IFactoryClass> found;
  {
    ReadGuard<TRWMutex> read(*lock_);
    std::int32_t n = 0;
    for (const auto& info : classes_) {
      if (!(info.category == category)) continue;
      if (n == index) {
        found = info.cls;
        break;
      }
      ++n;
    }
  }
  if (!found) throw EListError("Factory: List index out of bounds.");
  return found->CreateInstance(instance_);
}

Ref<IXMLDocument> TFactory::CreateXMLDocument() {
  return ::kes::CreateXMLDocument();
}

Ref<IXMLDocument> TFactory::CreateXMLDocumentFromString(const std::string& text) {
  return LoadXMLDocumentFromString(text);
}

void TFactory::RegisterClass(const Guid& category, const Ref<IFactoryClass>& cls, std::int32_t priority) {
  if (!cls) throw EInvalidPointer("Factory: no class to register");
  WriteGuard write(*lock_);
  cls->InitializeClass(instance_);
  TClassInfo info{category, cls, priority};
  auto at = classes_.end();
  if (priority != 0) {
    at = classes_.begin();
    while (at != classes_.end() && at->priority >= priority)
      ++at;
  }
  classes_.insert(at, std::move(info));
}

void TFactory::RegisterClass(const Guid& category, const InstanceClass& cls, std::int32_t priority) {
  RegisterClass(category, cls.GetFactoryClass(), priority);
}

}  // namespace kes
