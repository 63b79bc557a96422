/*
 * Builds the tree paths of configuration pages and wraps a page class in an adapter that the
 * factory can hold.
 */
#include "gui/config/ConfigPage.h"

#include "core/i18n/Translation.h"
#include "core/object/Exceptions.h"

namespace kes::gui {

std::string ConfigPagePath(std::string_view parent, std::string_view name) {
  // "Modules" and "Audio" give "Modules\Audio"; an empty parent adds no leading backslash.
  if (parent.empty()) return std::string(name);
  return std::string(parent) + "\\" + std::string(name);
}

std::string ModuleConfigPagePath(std::string_view name) {
  return ConfigPagePath(Tr("Modules"), name);
}

TBaseConfigPageForm::TBaseConfigPageForm(QWidget* owner, Ref<IInstanceData> instance, bool mode)
    : QWidget(owner), instance_(std::move(instance)), mode_(mode) {}

Ref<IFactoryClass> ConfigPageClass::GetFactoryClass() const {
  // The adapter keeps a reference to this descriptor, not a copy, so the descriptor must outlive
  // it.
  return Ref<IFactoryClass>(Make<TConfigPageAdapter>(*this).get());
}

Ref<IInterface> TConfigPageAdapter::CreateInstance(const Ref<IInstanceData>&) {
  // A page needs an owner and a mode, which this signature cannot pass.
  throw Exception("Use CreatePage.");
}

Ref<IInterface> TConfigPageAdapter::CreateInstanceWithParameters(const Ref<IInstanceData>&,
                                                                 const TVariantArray&) {
  throw Exception("Use CreatePage.");
}

}  // namespace kes::gui
