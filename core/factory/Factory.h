#pragma once

#include <cstdint>
#include <vector>

#include "core/interfaces/IFactory.h"
#include "core/object/InterfacedObject.h"
#include "core/object/Mutex.h"

namespace kes {

/// The class registry of one application instance (the registry part of the factory; the
/// makers of playlists and playlist items come with the playlist model). One list of
/// registrations for every category, guarded by a multi-reader lock: RegisterClass writes,
/// the lookups read, and objects are created after the lock is released (their constructors
/// may call the factory again). Callable from any thread. Not reference counted: its owner
/// (the instance, later; the tests now) frees it and must keep it alive while objects made with
/// it use it. It holds a strong reference to the instance it creates objects for.
class TFactory final : public TSemiInterfacedObject, public virtual IFactory {
 public:
  explicit TFactory(Ref<IInstanceData> instance);

  std::vector<Ref<IFactoryClass>> GetClasses(const Guid& category) override;
  Ref<IInterface> CreateObject(const Guid& category, std::int32_t index) override;
  Ref<IXMLDocument> CreateXMLDocument() override;
  Ref<IXMLDocument> CreateXMLDocumentFromString(const std::string& text) override;
  void RegisterClass(const Guid& category, const Ref<IFactoryClass>& cls, std::int32_t priority) override;

  /// Registers the class of a descriptor (through its IFactoryClass).
  void RegisterClass(const Guid& category, const InstanceClass& cls, std::int32_t priority);

 private:
  /// One registration; owned by the list.
  struct TClassInfo {
    Guid category;
    Ref<IFactoryClass> cls;
    std::int32_t priority;
  };

  Ref<IInstanceData> instance_;
  Ref<TRWMutex> lock_;
  std::vector<TClassInfo> classes_;  // under lock_
};

}  // namespace kes
