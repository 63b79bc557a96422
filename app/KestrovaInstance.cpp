#include "app/KestrovaInstance.h"

#include "app/KestrovaModules.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/ILogger.h"
#include "core/interfaces/IREST.h"
#include "remote/rest/RESTPlugins.h"

namespace kes {

Ref<IConfiguration> TKestrovaInstance::CreateConfig() {
  iniConfig_ = Make<TIniFileConfiguration>(GetRootFolder() + "config");
  return iniConfig_;
}

void TKestrovaInstance::LoadModules() {
  // Unreadable or unwritable settings files are reported in the system log from now on.
  iniConfig_->SetLogger(GetLogger());
  TInstanceData::LoadModules();
  LoadKestrovaModules(Ref<IInstanceData>(this));
  // Playlist reading needs the playout layer's classes, which every module has registered by now.
  GetFactory()->RegisterClass(IRESTPlugin::IID, TPlaylistReadRESTPlugin::ClassRef().GetFactoryClass(), 0);
}

void TKestrovaInstance::Finalize() {
  TInstanceData::Finalize();
  // The logger holds the configuration: the configuration lets go of the logger last.
  if (iniConfig_) iniConfig_->SetLogger(nullptr);
  iniConfig_ = nullptr;
}

}  // namespace kes
