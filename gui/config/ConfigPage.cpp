#include "gui/config/ConfigPage.h"

#include "core/object/Exceptions.h"

namespace kes::gui {

TBaseConfigPageForm::TBaseConfigPageForm(QWidget* owner, Ref<IInstanceData> instance, bool mode)
    : QWidget(owner), instance_(std::move(instance)), mode_(mode) {}

Ref<IFactoryClass> ConfigPageClass::GetFactoryClass() const {
  return Ref<IFactoryClass>(Make<TConfigPageAdapter>(*this).get());
}

Ref<IInterface> TConfigPageAdapter::CreateInstance(const Ref<IInstanceData>&) {
  throw Exception("Use CreatePage.");
}

Ref<IInterface> TConfigPageAdapter::CreateInstanceWithParameters(const Ref<IInstanceData>&,
                                                                 const TVariantArray&) {
  throw Exception("Use CreatePage.");
}

}  // namespace kes::gui
