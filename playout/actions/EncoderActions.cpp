/*
 * Looks up the streaming encoder through the instance's module list and makes one call on it per
 * action. The lookup is repeated at each execution and no encoder is kept between runs. Playlist
 * and time offset are ignored, so an invalid playlist number does not stop these actions.
 */
#include "playout/actions/EncoderActions.h"

#include "core/interfaces/IModule.h"

namespace kes {

Ref<IBassStreamingEncoder> TBaseEncoderAction::GetEncoder() {
  if (Ref<IModuleList> modules = Instance()->GetModules()) {
    const std::int32_t count = modules->GetCount();
    for (std::int32_t i = 0; i < count; ++i) {
      if (Ref<IBassStreamingModule> module = Query<IBassStreamingModule>(modules->GetItem(i))) {
        // A module found before its Initialize or after its Finalize has no encoder to drive.
        if (Ref<IBassStreamingEncoder> encoder = module->GetEncoder()) return encoder;
        // Only the first streaming module counts. If it has no encoder, the search ends and the
        // error below is thrown, even if another streaming module follows.
        break;
      }
    }
  }
  throw Exception("BassStreaming module not found.");
}

void TEncoderConnectAction::DoExecute(std::int32_t, std::int32_t) {
  GetEncoder()->Connect(true);
}

void TEncoderDisconnectAction::DoExecute(std::int32_t, std::int32_t) {
  GetEncoder()->Disconnect();
}

void TEncoderLiveFeedEnableAction::DoExecute(std::int32_t, std::int32_t) {
  GetEncoder()->SetLiveFeedEnabled(true);
}

void TEncoderLiveFeedDisableAction::DoExecute(std::int32_t, std::int32_t) {
  GetEncoder()->SetLiveFeedEnabled(false);
}

void TEncoderLocalOutputEnableAction::DoExecute(std::int32_t, std::int32_t) {
  GetEncoder()->SetLocalOutputEnabled(true);
}

void TEncoderLocalOutputDisableAction::DoExecute(std::int32_t, std::int32_t) {
  GetEncoder()->SetLocalOutputEnabled(false);
}

}  // namespace kes
