#pragma once

#include <string>

#include "core/interfaces/IStreaming.h"
#include "core/module/BaseModule.h"

namespace kes {

/// The streaming module ("BassStreaming"): creates the process's one streaming encoder at
/// Initialize, offers it in the instance's device list and through IBassStreamingModule, and
/// lists the encoder's six remote commands. Initialise and finalise on the main thread; the
/// getters from any thread. Holds the encoder from Initialize to Finalize.
class TBassStreamingModule final : public TBaseModule,
                                   public virtual IBassStreamingModule,
                                   public virtual IGetCommandList {
  KES_CLASS(TBassStreamingModule, TBaseModule)
 public:
  using TBaseModule::TBaseModule;

  std::string GetDescription() override;
  /// When the encoder cannot be made ("Error creating BASS mixer channel: %s", no audio module)
  /// the error is logged and the module has no encoder; the program goes on without streaming.
  void Initialize() override;
  void Finalize() override;

  Ref<IBassStreamingEncoder> GetEncoder() override;
  /// The six command words, in the order of the command pick lists.
  Ref<IStrings> GetCommandList() override;

 private:
  Ref<IBassStreamingEncoder> encoder_;
};
KES_DEFINE_CLASS(TBassStreamingModule)

}  // namespace kes
