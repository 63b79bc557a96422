#include "remote/portio/InpOut32Module.h"

#include "core/i18n/Translation.h"

namespace kes {

std::string TInpOut32Module::GetDescription() {
  return Tr("inpout32.dll");
}

void TInpOut32Module::Initialize() {
  TBaseModule::Initialize();
  // The script plug-in that makes TIOPort objects for scripts registers here.
}

}  // namespace kes
