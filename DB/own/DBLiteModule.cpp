/*
 * Registers the local-mode database with the factory, together with an action, two importers, an
 * exporter and a script plugin, each under the interface it is looked up by. The base module is
 * initialised first. The database class is registered with 99 as its last argument, the other
 * classes with 0.
 */
#include "DB/own/DBLiteModule.h"

#include "DB/formats/CSVStorage.h"
#include "DB/own/DBActions.h"
#include "DB/own/KestrovaDBLite.h"
#include "DB/script/DBLiteScriptPlugin.h"
#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"

namespace kes {

std::string TDBLiteModule::GetDescription() {
  return Tr("KestrovaDB (local mode)");
}

void TDBLiteModule::Initialize() {
  TBaseModule::Initialize();
  RequireFactory()->RegisterClass(IDatabase::IID, TKestrovaDBLite::ClassRef().GetFactoryClass(), 99);
  RequireFactory()->RegisterClass(IAction::IID, TDBGeneratePlaylistsAction::ClassRef().GetFactoryClass(), 0);
  RequireFactory()->RegisterClass(IDBImporter::IID, TCSVDBImporter::ClassRef().GetFactoryClass(), 0);
  RequireFactory()->RegisterClass(IDBExporter::IID, TCSVDBExporter::ClassRef().GetFactoryClass(), 0);
  RequireFactory()->RegisterClass(IDBImporter::IID, TSAM4DBImporter::ClassRef().GetFactoryClass(), 0);
  RequireFactory()->RegisterClass(IScriptPlugin::IID, TDBLiteScriptPlugin::ClassRef().GetFactoryClass(), 0);
}

}  // namespace kes
