#include "DB/script/DBLiteScriptPlugin.h"

#include "DB/script/DBImport.h"
#include "DB/script/SQLDatabasesScriptPlugin.h"
#include "core/interfaces/IFactory.h"

namespace kes {

namespace {

// Whether the SQL databases module's plug-in is among the host's plug-ins: it brings
// ISQLDatabase, the parent of IKestrovaDB.
bool SqlImportLoaded(const Ref<IInstanceData>& instance) {
  Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr;
  if (!factory) return false;
  const std::string id = TSQLDatabasesScriptPlugin::ClassRef().GetFactoryClass()->GetClassID();
  for (const Ref<IFactoryClass>& cls : factory->GetClasses(IScriptPlugin::IID))
    if (cls->GetClassID() == id) return true;
  return false;
}

}  // namespace

void TDBLiteScriptPlugin::RegisterImports(IScriptHost& host) {
  host.AddPlugin(std::make_shared<TPSImport_DBTypes>());
  // The engine takes an interface whose parent is unknown as one without a parent; without the
  // SQL import IKestrovaDB would compile as a database without ISQLDatabase's methods, so the
  // interfaces are left out and every script naming them fails to compile.
  if (SqlImportLoaded(Instance())) host.AddPlugin(std::make_shared<TPSImport_DBInterfaces>());
}

}  // namespace kes
