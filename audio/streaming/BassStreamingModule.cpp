#include "audio/streaming/BassStreamingModule.h"

#include "audio/script/BassStreamingScriptPlugin.h"
#include "audio/streaming/AircheckEncoderConnection.h"
#include "audio/streaming/BassStreamingEncoder.h"
#include "audio/streaming/ShoutcastEncoderConnection.h"
#include "audio/streaming/StreamingLogInterface.h"
#include "core/i18n/Translation.h"
#include "core/interfaces/IAudio.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/ILogger.h"
#include "core/log/ILogInterfaces.h"
#include "core/tools/StringsAdapter.h"

namespace kes {

std::string TBassStreamingModule::GetDescription() {
  return Tr("Encoder");
}

void TBassStreamingModule::Initialize() {
  TBaseModule::Initialize();
  // The connection kinds: Shoutcast, Icecast, then the aircheck. The encoder's actions are
  // registered by the playout layer, which owns actions.
  if (Ref<IFactory> factory = Instance()->GetFactory()) {
    factory->RegisterClass(IEncoderConnection::IID, TShoutcastEncoderConnection::ClassRef().GetFactoryClass(),
                           0);
    factory->RegisterClass(IEncoderConnection::IID, TIcecastEncoderConnection::ClassRef().GetFactoryClass(),
                           0);
    factory->RegisterClass(IEncoderConnection::IID, TAircheckEncoderConnection::ClassRef().GetFactoryClass(),
                           0);
    // The stream-title log interfaces are the HTTP module's to register (behind its own two);
    // this layer offers them, as that module's layer may not name them.
    factory->RegisterClass(kHTTPLogInterfaceOffers, TShoutcastLogInterface::ClassRef().GetFactoryClass(), 0);
    factory->RegisterClass(kHTTPLogInterfaceOffers, TIcecast2LogInterface::ClassRef().GetFactoryClass(), 0);
    // Scripts reach the encoder through its plug-in (after the audio module's, which loads first).
    factory->RegisterClass(IScriptPlugin::IID, TBassStreamingScriptPlugin::ClassRef().GetFactoryClass(), 0);
  }
  Ref<TBassStreamingEncoder> encoder;
  try {
    encoder = Make<TBassStreamingEncoder>(Instance());
  } catch (const std::exception& e) {
    // Without an encoder the program still plays: nothing is streamed, and the log says why.
    if (Ref<ILogger> logger = Instance()->GetLogger())
      logger->SystemLog(lcError, TrFormat("Encoder: %s", {e.what()}));
    return;
  }
  Updating(*this, [&] { encoder_ = Ref<IBassStreamingEncoder>(encoder.get()); });
  if (Ref<IAudioDeviceList> devices = Instance()->GetAudioDevices())
    devices->Add(Ref<IInterface>(static_cast<IAudioDevice*>(encoder.get())));
}

void TBassStreamingModule::Finalize() {
  Ref<IBassStreamingEncoder> encoder = Updating(*this, [&] {
    Ref<IBassStreamingEncoder> held = encoder_;
    encoder_ = nullptr;
    return held;
  });
  if (encoder) {
    if (Ref<IAudioDeviceList> devices = Instance()->GetAudioDevices())
      devices->Remove(Ref<IInterface>(static_cast<IAudioDevice*>(encoder.get())));
  }
  encoder = nullptr;
  TBaseModule::Finalize();
}

Ref<IBassStreamingEncoder> TBassStreamingModule::GetEncoder() {
  return GetValue(encoder_);
}

Ref<IStrings> TBassStreamingModule::GetCommandList() {
  Ref<IStrings> list = TStringsAdapter::Create();
  for (const char* command : {"ENCODER LIVE ON", "ENCODER LIVE OFF", "ENCODER LIVE ON/OFF", "ENCODER CONNECT",
                              "ENCODER DISCONNECT", "ENCODER CONNECT/DISCONNECT"})
    list->Add(command);
  return list;
}

}  // namespace kes
