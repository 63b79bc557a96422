#include "DB/client/DBClientModule.h"

#include "DB/client/DBClientDatabase.h"
#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"

namespace kes {

std::string TDBClientModule::GetDescription() {
  return Tr("KestrovaDB (REST) Client");
}

void TDBClientModule::Initialize() {
  TBaseModule::Initialize();
  RequireFactory()->RegisterClass(IDatabase::IID, TDBClientDatabase::ClassRef().GetFactoryClass(), 0);
  // TODO(#62): the connection's configuration form registers here with the database forms.
}

}  // namespace kes
