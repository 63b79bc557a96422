/*
 * Publishes the BASS audio layer to the script engine in two import components. The types import
 * declares constants, the channel id type, the device option set and an exception class; the
 * interfaces import then lists the methods scripts may call and ties each to a C++ member. Both
 * are added per host by the plug-in at the bottom, types first, because the method headings name
 * those types. The interface list is written once, in DeclareAll, and serves both a real import
 * and the static record that Interfaces() hands out. Mixers are the special case: a script gets a
 * channel number, not the shared pointer.
 */
#include "audio/script/BassScriptPlugin.h"

#include <cstdint>
#include <memory>

#include "audio/BassAudioDevice.h"
#include "audio/BassAudioModule.h"
#include "audio/BassHTTPSharedStream.h"
#include "audio/BassMixSources.h"
#include "audio/IBassManager.h"
#include "audio/dsp/IBassDSPPlugin.h"
#include "scripting/api/KestrovaTypesImport.h"
#include "scripting/api/ScriptDeclaration.h"

namespace kes {
namespace {

using Declaration = ScriptDeclaration;

// Scripts know a mixer by its channel id: the one a connection or an effect is given.
std::uint32_t MixerChannel(IBassMixer& mixer) {
  // The shared pointer is held in a local so that the null test and id() look at the same channel,
  // which stays alive in between. A mixer without a channel gives 0.
  const std::shared_ptr<kaudio::Mixer> channel = mixer.GetChannel();
  return channel ? channel->id() : 0;
}

// The hold stays counted in the manager until ReleaseMixer; the script gets the mixer's id.
std::uint32_t AcquireMixerChannel(IBassManager& manager, std::int32_t device, std::int32_t speakers) {
  // This pointer ends with the call, so the script is left with a bare number that keeps nothing
  // alive. The matching ReleaseMixer takes the device and speakers pair again, not the returned
  // id.
  const std::shared_ptr<kaudio::Mixer> mixer = manager.AcquireMixer(device, speakers);
  return mixer ? mixer->id() : 0;
}

// Builds the whole interface list into the given context and returns the records. Parents are
// given by name and come before the interfaces that extend them, as IBaseBassAudioDevice does
// before IBassAudioDevice. The order of the M calls is the order of the method slots, so a new
// method belongs where its C++ header has it, not simply at the end.
std::vector<ScriptInterfaceInfo> DeclareAll(kpascal::ImportContext* context) {
  ScriptDeclarations all(context);
  all.Add<IBassMixer>("IBassMixer", "IInterface", [](Declaration& d) {
    // Bound through an adapter because the C++ GetChannel returns a shared pointer, while the
    // heading promises the number MixerChannel makes of it.
    d.M(bindAdapted<&MixerChannel>(), "Function GetChannel : HSTREAM");
  });
  // Scripts see the device settings as an update object; the calls reach the object through
  // the interface the C++ has, so inherited methods need the object to be one too.
  all.Add<IBaseBassAudioDevice>("IBaseBassAudioDevice", "IUpdateObject", [](Declaration& d) {
    d.M(bindNative<&IBaseBassAudioDevice::GetDevice>(), "Function GetDevice : integer");
    d.M(bindNative<&IBaseBassAudioDevice::SetDevice>(), "Procedure SetDevice( iDevice : integer)");
    d.M(bindNative<&IBaseBassAudioDevice::GetSpeakers>(), "Function GetSpeakers : integer");
    d.M(bindNative<&IBaseBassAudioDevice::SetSpeakers>(), "Procedure SetSpeakers( iSpeakers : integer)");
  });
  // Adds no methods of its own: scripts reach the four getters and setters through the parent.
  all.Add<IBassAudioDevice>("IBassAudioDevice", "IBaseBassAudioDevice", [](Declaration&) {});
  // Only the name is declared, so a script can hold and pass on such a reference but finds no
  // method here to call.
  all.Add<IDeviceLocker>("IDeviceLocker", "IInterface", [](Declaration&) {});
  all.Add<IBassAudioModule>("IBassAudioModule", "IModule", [](Declaration& d) {
    d.M(bindNative<&IBassAudioModule::GetMaxDevice>(), "Function GetMaxDevice : integer");
    d.M(bindNative<&IBassAudioModule::GetDeviceSamplerate>(),
        "Function GetDeviceSamplerate( iDevice : integer) : integer");
    d.M(bindNative<&IBassAudioModule::SetDeviceSamplerate>(),
        "Procedure SetDeviceSamplerate( iDevice : integer; iSamplerate : integer)");
    d.M(bindNative<&IBassAudioModule::GetDeviceBufferSize>(),
        "Function GetDeviceBufferSize( iDevice : integer) : integer");
    d.M(bindNative<&IBassAudioModule::SetDeviceBufferSize>(),
        "Procedure SetDeviceBufferSize( iDevice : integer; iBufferSize : integer)");
    // The set type in this heading comes from the types import, which is why that one must be
    // added to the host first.
    d.M(bindNative<&IBassAudioModule::GetDeviceOptions>(),
        "Function GetDeviceOptions( iDevice : integer) : TBassDeviceOptions");
    d.M(bindNative<&IBassAudioModule::SetDeviceOptions>(),
        "Procedure SetDeviceOptions( iDevice : integer; iOptions : TBassDeviceOptions)");
    d.M(bindNative<&IBassAudioModule::GetPlugins>(), "Function GetPlugins : IStrings");
    d.M(bindNative<&IBassAudioModule::AcquireDevice>(),
        "Procedure AcquireDevice( iDevice : integer; iExtraFlags : cardinal)");
    d.M(bindNative<&IBassAudioModule::ReleaseDevice>(), "Procedure ReleaseDevice( iDevice : integer)");
  });
  all.Add<IBassManager>("IBassManager", "IInterface", [](Declaration& d) {
    d.M(bindNative<&IBassManager::GetDeviceList>(), "Function GetDeviceList : IStrings");
    d.M(bindNative<&IBassManager::GetDeviceOptions>(),
        "Function GetDeviceOptions( iDevice : integer) : TBassDeviceOptions");
    d.M(bindNative<&IBassManager::GetDeviceSamplerate>(),
        "Function GetDeviceSamplerate( iDevice : integer) : integer");
    d.M(bindNative<&IBassManager::GetDeviceBufferSize>(),
        "Function GetDeviceBufferSize( iDevice : integer) : integer");
    d.M(bindNative<&IBassManager::AcquireDevice>(),
        "Procedure AcquireDevice( iDevice : integer; iExtraFlags : cardinal)");
    d.M(bindNative<&IBassManager::ReleaseDevice>(), "Procedure ReleaseDevice( iDevice : integer)");
    d.M(bindNative<&IBassManager::AcquireRecordDevice>(),
        "Procedure AcquireRecordDevice( iDevice : integer)");
    d.M(bindNative<&IBassManager::ReleaseRecordDevice>(),
        "Procedure ReleaseRecordDevice( iDevice : integer)");
    // The heading says cardinal where IBassMixer says HSTREAM. Both are the same type to a script,
    // so the result can go straight into Attach below.
    d.M(bindAdapted<&AcquireMixerChannel>(),
        "Function AcquireMixer( iDevice : integer; iSpeakers : integer) : cardinal");
    d.M(bindNative<&IBassManager::ReleaseMixer>(),
        "Procedure ReleaseMixer( iDevice : integer; iSpeakers : integer)");
  });
  all.Add<IBassHTTPSharedStream>("IBassHTTPSharedStream", "IUpdateObject", [](Declaration& d) {
    d.M(bindNative<&IBassHTTPSharedStream::RegisterClientStream>(),
        "Procedure RegisterClientStream( iStream : cardinal)");
    d.M(bindNative<&IBassHTTPSharedStream::UnregisterClientStream>(),
        "Procedure UnregisterClientStream( iStream : cardinal)");
    d.M(bindNative<&IBassHTTPSharedStream::GetURL>(), "Function GetURL : string");
    d.M(bindNative<&IBassHTTPSharedStream::GetChannels>(), "Function GetChannels : integer");
    d.M(bindNative<&IBassHTTPSharedStream::GetSampleRate>(), "Function GetSampleRate : integer");
    d.M(bindNative<&IBassHTTPSharedStream::GetIsFloat>(), "Function GetIsFloat : boolean");
    d.M(bindNative<&IBassHTTPSharedStream::GetStreamTitle>(), "Function GetStreamTitle : string");
    d.M(bindNative<&IBassHTTPSharedStream::GetSongTitle>(), "Function GetSongTitle : string");
  });
  all.Add<IBassDSPPlugin>("IBassDSPPlugin", "IUpdateObject", [](Declaration& d) {
    d.M(bindNative<&IBassDSPPlugin::GetCaption>(), "Function GetCaption : string");
    d.M(bindNative<&IBassDSPPlugin::LoadConfig>(), "Procedure LoadConfig( iCategory, iSection : string)");
    d.M(bindNative<&IBassDSPPlugin::SaveConfig>(), "Procedure SaveConfig( iCategory, iSection : string)");
    d.M(bindNative<&IBassDSPPlugin::GetPriority>(), "Function GetPriority : integer");
    d.M(bindNative<&IBassDSPPlugin::SetPriority>(), "Procedure SetPriority( iPriority : integer)");
    d.M(bindNative<&IBassDSPPlugin::Attach>(), "Procedure Attach( iChannel : cardinal)");
    d.M(bindNative<&IBassDSPPlugin::Reattach>(), "Procedure Reattach");
    d.M(bindNative<&IBassDSPPlugin::Detach>(), "Procedure Detach");
  });
  // The C++ list also saves its effects (the configuration page needs it); scripts get that slot
  // too, in the header's order.
  all.Add<IBassDSPPluginList>("IBassDSPPluginList", "IBaseList", [](Declaration& d) {
    // The result type is the interface declared just above, so the list has to follow the effect.
    d.M(bindNative<&IBassDSPPluginList::GetItem>(), "Function GetItem( iIndex : integer) : IBassDSPPlugin");
    d.M(bindNative<&IBassDSPPluginList::LoadConfig>(), "Procedure LoadConfig( iCategory : string)");
    d.M(bindNative<&IBassDSPPluginList::SaveConfig>(), "Procedure SaveConfig( iCategory : string)");
    d.M(bindNative<&IBassDSPPluginList::Attach>(), "Procedure Attach( iChannel : cardinal)");
    d.M(bindNative<&IBassDSPPluginList::Detach>(), "Procedure Detach");
  });
  return all.Take();
}

}  // namespace

// Everything declared here can be named by the interface headings, so a type used in a new heading
// must be declared here or by another import of the host.
void TPSImport_BassTypes::Declare(kpascal::ImportContext& context) const {
  // The number travels as 64 bits in the value's integer field while scripts see a LongInt; keep
  // new constants within 32 bits.
  const auto constant = [&](std::string_view name, std::int64_t number) {
    kpascal::Value value;
    value.i = number;
    context.AddConstant(name, "LongInt", value);
  };
  // The numbers are written out because they are not consecutive: 2 has no name here.
  constant("BASS_FILE_CLOSE", 0);
  constant("BASS_FILE_READ", 1);
  constant("BASS_FILE_LEN", 3);
  constant("BASS_FILE_SEEK", 4);
  // A channel id; the streaming types declare it too, for a host without this import (a name's
  // first declaration wins).
  context.AddType("HSTREAM", "cardinal");
  // The member names come from the C++ enumeration's own information, so the list needs no second
  // copy here. The set in the next line names this type and must follow it.
  context.AddType("TBassDeviceOption", EnumTypeText(EnumInfo<TBassDeviceOption>()));
  context.AddType("TBassDeviceOptions", "set of TBassDeviceOption");
  // The engine reports a host's exception by its text; the class lets scripts name it.
  context.AddClass("EBassAudio", "TObject");
  // The bits of the default options as a plain number: comparing it with a set does not compile.
  constant("DefaultBassDeviceOptions",
           static_cast<std::int64_t>(TBassDeviceOptions{bdoForceMultichannel, bdoSampleSoftware}.Bits()));
}

// Only the entries made in the context matter here; the returned records are dropped.
void TPSImport_BassInterfaces::Declare(kpascal::ImportContext& context) const {
  DeclareAll(&context);
}

// Built on the first call and kept for the life of the program, so the reference stays valid. C++
// guards the initialization of a function's static, so threads that arrive together build it once;
// if building throws, the next call tries again.
const std::vector<ScriptInterfaceInfo>& TPSImport_BassInterfaces::Interfaces() {
  static const std::vector<ScriptInterfaceInfo> all = [] {
    // A real though throwaway context, so that the records come from the same path a host's import
    // takes. It is gone once the lambda returns, and only the records remain.
    kpascal::ImportContext scratch;
    return DeclareAll(&scratch);
  }();
  return all;
}

// Each host gets its own pair of components. The order is fixed: the interface headings use
// HSTREAM and TBassDeviceOptions from the first.
void TBassScriptPlugin::RegisterImports(IScriptHost& host) {
  host.AddPlugin(std::make_shared<TPSImport_BassTypes>());
  host.AddPlugin(std::make_shared<TPSImport_BassInterfaces>());
}

}  // namespace kes
