#include "remote/http/HTTPModule.h"

#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"
#include "core/log/ILogInterfaces.h"
#include "remote/http/HTTPLogInterface.h"
#include "remote/script/HTTPScriptPlugin.h"

namespace kes {

std::string THTTPModule::GetDescription() {
  return Tr("HTTP-based Communication and Logging");
}

void THTTPModule::Initialize() {
  TBaseModule::Initialize();
  Ref<IFactory> factory = RequireFactory();
  factory->RegisterClass(ILogInterface::IID, THTTPGetLogInterface::ClassRef().GetFactoryClass(), 0);
  factory->RegisterClass(ILogInterface::IID, THTTPPostLogInterface::ClassRef().GetFactoryClass(), 0);
  // The stream-title log interfaces (Shoutcast, Icecast 2) are audio classes, which this layer
  // may not include: the streaming module, loaded before this one, offers them and they are
  // registered here behind these two. The configuration dialog registers from its own layer.
  for (const Ref<IFactoryClass>& offered : factory->GetClasses(kHTTPLogInterfaceOffers))
    factory->RegisterClass(ILogInterface::IID, offered, 0);
  factory->RegisterClass(IScriptPlugin::IID, THTTPScriptPlugin::ClassRef().GetFactoryClass(), 0);
}

}  // namespace kes
