#include "remote/http/HTTPModule.h"

#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"
#include "remote/http/HTTPLogInterface.h"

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
  // may not include: the streaming module registers them behind these two. The configuration
  // dialog and the HTTP script plug-in register from their own layers.
}

}  // namespace kes
