/*
 * Initialises the base module, then registers the database REST plug-in's class with the factory
 * under the plug-in interface's IID.
 */
#include "remote/rest/DBServerModule.h"

#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"
#include "remote/rest/DBRESTPlugin.h"

namespace kes {

std::string TDBServerModule::GetDescription() {
  return Tr("KestrovaDB (REST) Server");
}

void TDBServerModule::Initialize() {
  TBaseModule::Initialize();
  RequireFactory()->RegisterClass(IRESTPlugin::IID, TDBRESTPlugin::ClassRef().GetFactoryClass(), 0);
}

}  // namespace kes
