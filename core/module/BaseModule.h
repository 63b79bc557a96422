#pragma once

#include <string>
#include <string_view>

#include "core/interfaces/IFactory.h"
#include "core/interfaces/IModule.h"
#include "core/model/UpdateObject.h"

namespace kes {

/// Base of every feature module: its ID comes from the class name ("TCoreModule" gives "Core");
/// subclasses call Initialize first and then register their classes in the factory. Created,
/// initialised and finalised in the main thread; holds the instance it was made with.
class TBaseModule : public TUpdateObject, public virtual IModule {
  KES_CLASS(TBaseModule, TUpdateObject)
 public:
  explicit TBaseModule(Ref<IInstanceData> instance);

  std::string GetID() override;
  std::string GetDescription() override;
  std::string GetAuthor() override;
  std::string GetVersion() override;
  void Initialize() override;
  void Finalize() override;

  /// "T" + ID + "Module" read greedily ("TAModuleBModule" gives "AModuleB"); Exception "Cannot
  /// determine module ID: %s" when the name has no such form.
  static std::string ModuleIDFromClassName(std::string_view className);

 protected:
  /// The instance's factory, where Initialize registers the module's classes; EMessage "No
  /// factory attached to instance." when the instance has none.
  Ref<IFactory> RequireFactory();
};
KES_DEFINE_CLASS(TBaseModule)

}  // namespace kes
