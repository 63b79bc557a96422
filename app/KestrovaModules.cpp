/*
 * Holds the table of module classes that make up the program and walks through it at start-up. For
 * each class in turn a module is created with the instance, handed to AddModule and then released
 * by the loop, so table order is load order. Some classes are empty ones defined here:
 * TRegionsModule in both kinds of build, and the three GUI classes when KES_HAVE_GUI is off. With
 * the GUI built, the configuration dialogs that belong to a module's ID enter the instance's
 * factory after the module has been added.
 */
#include "app/KestrovaModules.h"

#include "DB/SQLDatabasesModule.h"
#include "DB/audimark/AudimarkModule.h"
#include "DB/client/DBClientModule.h"
#include "DB/files/MiscDatabasesModule.h"
#include "DB/formats/VendorFormats.h"
#include "DB/own/DBLiteModule.h"
#include "DB/own/DBProModule.h"
#include "audio/BassAudioModule.h"
#include "audio/asio/BassASIOModule.h"
#include "audio/autocue/AutoCueModule.h"
#include "audio/dsp/BassVSTModule.h"
#include "audio/filetypes/AudioFileTypesModule.h"
#include "audio/mixdown/MixdownModule.h"
#include "audio/streaming/BassStreamingModule.h"
#include "core/interfaces/IModule.h"
#include "core/log/CoreLoggingModule.h"
#include "core/module/BaseModule.h"
#if KES_HAVE_GUI
#include "DB/GUI/DatabaseFormRegistration.h"
#include "gui/main/LayoutSkinModule.h"
#include "gui/main/PlayoutModule.h"
#include "gui/runtime/CoreGUIModule.h"
#endif
#include "playout/engine/CoreModule.h"
#include "playout/export/PlaylistExportModule.h"
#include "remote/CoreRemoteModule.h"
#include "remote/dhd/DHDModule.h"
#include "remote/dmax/DMAXModule.h"
#include "remote/http/HTTPModule.h"
#include "remote/iowarrior/IOWarriorModule.h"
#include "remote/joystick/JoystickModule.h"
#include "remote/midi/MidiModule.h"
#include "remote/mixer/WindowsMixerModule.h"
#include "remote/portio/InpOut32Module.h"
#include "remote/rest/DBServerModule.h"
#include "remote/rest/RESTModule.h"
#include "remote/sas/SASModule.h"
#include "remote/wmclient/WMClientModule.h"
#include "scripting/ScriptingModule.h"

namespace kes {

namespace {

// Modules of layers that are not built yet: they register nothing, so that the start-up log and
// the order of the factory stay the same as the layers arrive and take their module's place.
#define KES_LAYER_MODULE(T)            \
  class T final : public TBaseModule { \
    KES_CLASS(T, TBaseModule)          \
   public:                             \
    using TBaseModule::TBaseModule;    \
  };                                   \
  KES_DEFINE_CLASS(T)

#if KES_HAVE_GUI
using gui::TCoreGUIModule;
using gui::TLayoutSkinModule;
using gui::TPlayoutModule;
#else
// Empty classes under the GUI modules' names keep the table below free of conditions. The
// unqualified names resolve either to these or to the ones from gui, and the two branches exclude
// each other.
KES_LAYER_MODULE(TPlayoutModule)
KES_LAYER_MODULE(TCoreGUIModule)
KES_LAYER_MODULE(TLayoutSkinModule)
#endif
KES_LAYER_MODULE(TRegionsModule)

#undef KES_LAYER_MODULE

}  // namespace

const std::vector<const InstanceClass*>& KestrovaModuleClasses() {
  // The local static is built on the first call, and C++ lets that happen once even when several
  // threads call together. Moving an entry changes which modules are already added when another
  // one is created.
  static const std::vector<const InstanceClass*> classes{
      &TCoreModule::ClassRef(),
      &TPlayoutModule::ClassRef(),
      &TLayoutSkinModule::ClassRef(),
      &TScriptingModule::ClassRef(),
      &TCoreGUIModule::ClassRef(),
      &TCoreRemoteModule::ClassRef(),
      &TCoreLoggingModule::ClassRef(),
      &TBassAudioModule::ClassRef(),
      &TBassASIOModule::ClassRef(),
      &TBassVSTModule::ClassRef(),
      &TAutoCueModule::ClassRef(),
      &TMixdownModule::ClassRef(),
      &TBassStreamingModule::ClassRef(),
      &TSQLDatabasesModule::ClassRef(),
      &TDBLiteModule::ClassRef(),
      &TDBProModule::ClassRef(),
      &TWindowsMixerModule::ClassRef(),
      &TWindowsMidiModule::ClassRef(),
      &TWindowsJoystickModule::ClassRef(),
      &TIOWarriorModule::ClassRef(),
      &TMiscDatabasesModule::ClassRef(),
      &TDigASModule::ClassRef(),
      &TSASModule::ClassRef(),
      &TWMClientModule::ClassRef(),
      &TDMAXModule::ClassRef(),
      &THTTPModule::ClassRef(),
      &TInpOut32Module::ClassRef(),
      &TAudioFileTypesModule::ClassRef(),
      &TRegionsModule::ClassRef(),
      &TaudimarkModule::ClassRef(),
      &TPowergoldModule::ClassRef(),
      &TDHDModule::ClassRef(),
      &TRESTModule::ClassRef(),
      &TDRS2006Module::ClassRef(),
      &TDBClientModule::ClassRef(),
      &TDBServerModule::ClassRef(),
      &TPlaylistExportModule::ClassRef(),
  };
  return classes;
}

// Nothing is caught here: an exception from Create or AddModule leaves the loop, and the classes
// after it are not created.
void LoadKestrovaModules(const Ref<IInstanceData>& instance) {
  for (const InstanceClass* cls : KestrovaModuleClasses()) {
    // Create serves all instance classes alike, so its result is converted to the IModule
    // interface that AddModule and GetID need.
    Ref<IModule> module = As<IModule>(cls->Create(instance));
    // The module comes before its dialogs. When the instance has no factory the dialogs are
    // skipped and the loop goes on.
    instance->AddModule(module);
#if KES_HAVE_GUI
    // The database modules hold no Qt; their dialogs join the factory right behind them.
    if (Ref<IFactory> factory = instance->GetFactory())
      gui::RegisterDatabaseConfigForms(module->GetID(), *factory);
#endif
  }
}

}  // namespace kes
