#pragma once

#include "core/module/BaseModule.h"

namespace kes {

/// The "REST" module: registers the REST server remote, its command and status plug-ins (and
/// the encoder plug-in first when the streaming module is loaded), the REST action, and sends
/// "RPC <url> <command>" commands one at a time, in order, in its own thread, so that a station
/// that does not answer delays no other message. Initialised and finalised in the main thread.
class TRESTModule final : public TBaseModule {
  KES_CLASS(TRESTModule, TBaseModule)
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
  void Finalize() override;

 protected:
  void CreateMessageQueue() override;
  void HandleMessage(const Ref<IBaseMessage>& message) override;
};
KES_DEFINE_CLASS(TRESTModule)

}  // namespace kes
