#include "DB/own/DBProModule.h"

#include "DB/own/KestrovaDBPro.h"
#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"

namespace kes {

std::string TDBProModule::GetDescription() {
  return Tr("KestrovaDB (network mode)");
}

void TDBProModule::Initialize() {
  TBaseModule::Initialize();
  RequireFactory()->RegisterClass(IDatabase::IID, TKestrovaDBPro::ClassRef().GetFactoryClass(), 100);
}

}  // namespace kes
