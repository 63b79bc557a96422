#include "DB/SQLDatabasesModule.h"

#include "DB/DatabaseLogInterface.h"
#include "core/interfaces/IFactory.h"

namespace kes {

void TSQLDatabasesModule::Initialize() {
  TBaseModule::Initialize();
  RequireFactory()->RegisterClass(ILogInterface::IID, TDatabaseLogInterface::ClassRef().GetFactoryClass(), 0);
}

}  // namespace kes
