/*
 * Hands the factory the classes that can be created by interface: three stores under the database
 * interface, one log under the log interface and one plugin under the script plugin interface.
 */
#include "DB/SQLDatabasesModule.h"

#include "DB/DatabaseLogInterface.h"
#include "DB/script/SQLDatabasesScriptPlugin.h"
#include "DB/vendors/EldoDBDatabase.h"
#include "DB/vendors/RadioDB2Database.h"
#include "DB/vendors/SAM4Database.h"
#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"

namespace kes {

std::string TSQLDatabasesModule::GetDescription() {
  return Tr("SQL Database Connections");
}

void TSQLDatabasesModule::Initialize() {
  TBaseModule::Initialize();
  Ref<IFactory> factory = RequireFactory();
  // The three stores share one interface ID, so the ID alone does not tell them apart; only the
  // class object passed with it does.
  factory->RegisterClass(IDatabase::IID, TEldoDBDatabase::ClassRef().GetFactoryClass(), 0);
  factory->RegisterClass(IDatabase::IID, TRadioDB2Database::ClassRef().GetFactoryClass(), 0);
  factory->RegisterClass(IDatabase::IID, TSAM4Database::ClassRef().GetFactoryClass(), 0);
  factory->RegisterClass(ILogInterface::IID, TDatabaseLogInterface::ClassRef().GetFactoryClass(), 0);
  factory->RegisterClass(IScriptPlugin::IID, TSQLDatabasesScriptPlugin::ClassRef().GetFactoryClass(), 0);
  // TODO(#62): the configuration forms of the three stores and of the log interface register here.
}

}  // namespace kes
