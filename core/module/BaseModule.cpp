#include "core/module/BaseModule.h"

#include "core/i18n/Translation.h"

namespace kes {

TBaseModule::TBaseModule(Ref<IInstanceData> instance) : TUpdateObject(std::move(instance)) {}

std::string TBaseModule::ModuleIDFromClassName(std::string_view className) {
  const std::size_t end = className.rfind("Module");
  if (className.empty() || className.front() != 'T' || end == std::string_view::npos || end < 1)
    throw Exception(TrFormat("Cannot determine module ID: %s", {className}));
  return std::string(className.substr(1, end - 1));
}

std::string TBaseModule::GetID() {
  return ModuleIDFromClassName(ClassType().ClassName());
}

std::string TBaseModule::GetDescription() {
  return GetID();
}

std::string TBaseModule::GetAuthor() {
  return "The Kestrova developers";
}

std::string TBaseModule::GetVersion() {
  return Tr("built-in");
}

void TBaseModule::Initialize() {}

// The instance reference of TInstanceObject lives as long as the module; the instance breaks
// the cycle by releasing its module list right after finalising the modules.
void TBaseModule::Finalize() {}

Ref<IFactory> TBaseModule::RequireFactory() {
  Ref<IFactory> factory = Instance()->GetFactory();
  if (!factory) throw EMessage("No factory attached to instance.");
  return factory;
}

}  // namespace kes
