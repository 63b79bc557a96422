#pragma once

#include <string>

#include "core/interfaces/IMainWindowClass.h"
#include "core/object/InterfacedObject.h"

namespace kes::gui {

/// The base of the run modes registered in the main-window category: the class ID is the mode
/// name, the description and category are empty, and the factory never makes an instance of it
/// ("Call Run() instead."). Main thread; reference counted, held by the factory.
class TBaseMainWindowClass : public TInterfacedObject, public virtual IMainWindowClass {
 public:
  std::string GetClassID() override = 0;
  std::string GetClassDescription() override { return {}; }
  std::string GetClassCategory() override { return {}; }
  void InitializeClass(const Ref<IInstanceData>&) override {}
  Ref<IInterface> CreateInstance(const Ref<IInstanceData>& instance) override;
  Ref<IInterface> CreateInstanceWithParameters(const Ref<IInstanceData>& instance,
                                               const TVariantArray& parameters) override;
  void Run(const Ref<IInstanceData>& instance) override = 0;

 protected:
  /// Makes the mode's main window; nothing in the base.
  virtual void CreateMainForm() {}
};

}  // namespace kes::gui
