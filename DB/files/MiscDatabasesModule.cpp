/*
 * Makes the folder database and the iTunes database known to the factory when the module is
 * initialised.
 */
#include "DB/files/MiscDatabasesModule.h"

#include "DB/files/OnTheFlyDatabase.h"
#include "DB/files/iTunesDatabase.h"
#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"

namespace kes {

std::string TMiscDatabasesModule::GetDescription() {
  return Tr("Miscellaneous Database Connections");
}

void TMiscDatabasesModule::Initialize() {
  TBaseModule::Initialize();
  Ref<IFactory> factory = RequireFactory();
  // Both classes register under the same interface ID, IDatabase::IID, so the class itself is what
  // tells them apart.
  factory->RegisterClass(IDatabase::IID, TOnTheFlyDatabase::ClassRef().GetFactoryClass(), 0);
  factory->RegisterClass(IDatabase::IID, TiTunesDatabase::ClassRef().GetFactoryClass(), 0);
  // TODO(#62): the configuration forms of both databases register here.
}

}  // namespace kes
