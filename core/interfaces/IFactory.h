#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/interfaces/IInstanceData.h"
#include "core/object/Guid.h"
#include "core/object/InstanceObject.h"
#include "core/object/Interface.h"
#include "core/tools/XmlTools.h"

namespace kes {

/// The application instance's class registry and object maker: modules register their classes
/// per category (the GUID of the interface that names the category) with a priority; everybody
/// else lists a category's classes, in priority order, and creates objects from them. Callable
/// from any thread. The factory is not reference counted: its owner frees it, and references to
/// it do not keep it alive.
struct IFactory : virtual IInterface {
  KES_IID("{A541E681-9795-469C-8303-E40C637A923E}");
  /// The classes of `category` in registry order (higher priority first).
  virtual std::vector<Ref<IFactoryClass>> GetClasses(const Guid& category) = 0;
  /// The index-th class (from 0) of `category`, created for the instance; EListError
  /// "Factory: List index out of bounds." when there is no such class.
  virtual Ref<IInterface> CreateObject(const Guid& category, std::int32_t index) = 0;
  /// A new, empty XML document.
  virtual Ref<IXMLDocument> CreateXMLDocument() = 0;
  /// The document of `text`; EXMLError with the place when it does not parse.
  virtual Ref<IXMLDocument> CreateXMLDocumentFromString(const std::string& text) = 0;
  /// Registers `cls` under `category`: priority 0 appends; any other goes before the first entry of
  /// lower priority (after every entry of the same or higher priority).
  virtual void RegisterClass(const Guid& category, const Ref<IFactoryClass>& cls, std::int32_t priority) = 0;
};
KES_REGISTER_INTERFACE(IFactory);

/// Creates, for `instance`, the first class of `classes` whose class ID equals `className`
/// exactly (case-sensitive); Exception "Unknown class: %s" with the name when none does.
Ref<IInterface> CreateObjectByClassName(const Ref<IInstanceData>& instance,
                                        const std::vector<Ref<IFactoryClass>>& classes,
                                        const std::string& className);

}  // namespace kes
