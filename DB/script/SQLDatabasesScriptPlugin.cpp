/*
 * Adds three import components to a script host and binds one global function through which
 * scripts reach the SQL driver manager.
 */
#include "DB/script/SQLDatabasesScriptPlugin.h"

#include "DB/script/ZDbcImport.h"

namespace kes {

void TSQLDatabasesScriptPlugin::RegisterImports(IScriptHost& host) {
  host.AddPlugin(std::make_shared<TPSImport_fakeIZInterface>());
  host.AddPlugin(std::make_shared<TPSImport_ZDbcIntfs>());
  host.AddPlugin(std::make_shared<TPSImport_SQLInterface>());
}

void TSQLDatabasesScriptPlugin::RegisterFunctions(IScriptHost& host) {
  // The native is bound to a counted reference, so this plug-in stays alive with it.
  host.AddMethod(
      "function ZeosDriverManager: IZDriverManager;",
      bindNative<&TSQLDatabasesScriptPlugin::ZeosDriverManager>(Ref<TSQLDatabasesScriptPlugin>(this)));
}

Ref<IZDriverManager> TSQLDatabasesScriptPlugin::ZeosDriverManager() {
  return ScriptDriverManager();
}

}  // namespace kes
