#pragma once

#include <cstdint>
#include <string>

#include "core/interfaces/IStrings.h"
#include "core/model/IModel.h"
#include "core/object/Interface.h"

namespace kes {

/// A feature module: loaded once at start, in a fixed order, registering its classes in the
/// factory; finalised in reverse load order. Callable from the main thread at start and end.
struct IModule : virtual IUpdateObject {
  KES_IID("{C288F77F-5697-49BA-8144-E156E999FCC3}");
  virtual std::string GetID() = 0;
  virtual std::string GetDescription() = 0;
  virtual std::string GetAuthor() = 0;
  virtual std::string GetVersion() = 0;
  virtual void Initialize() = 0;
  virtual void Finalize() = 0;
};
KES_REGISTER_INTERFACE(IModule);

/// The instance's loaded modules, in load order. Callable from any thread.
struct IModuleList : virtual IInterface {
  KES_IID("{F4B22B26-1FFF-46E4-BABA-4F642AB692DA}");
  virtual void Add(const Ref<IModule>& module) = 0;
  virtual std::int32_t GetCount() = 0;
  /// EListError outside 0 .. GetCount() - 1.
  virtual Ref<IModule> GetItem(std::int32_t index) = 0;
};
KES_REGISTER_INTERFACE(IModuleList);

/// A module whose remote commands belong in the command pick list. Callable from any thread.
struct IGetCommandList : virtual IInterface {
  KES_IID("{1E50EC7D-874C-4280-885D-98015CD8026D}");
  virtual Ref<IStrings> GetCommandList() = 0;
};
KES_REGISTER_INTERFACE(IGetCommandList);

}  // namespace kes
