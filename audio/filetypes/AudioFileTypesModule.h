#pragma once

#include <string>

#include "core/module/BaseModule.h"

namespace kes {

/// The module ("AudioFileTypes") of the standard audio file type handlers: registers the MP3 and
/// then the MP2 handler under IFileTypeHandler. Initialised on the main thread.
class TAudioFileTypesModule final : public TBaseModule {
  KES_CLASS(TAudioFileTypesModule, TBaseModule)
 public:
  using TBaseModule::TBaseModule;

  std::string GetDescription() override;
  void Initialize() override;
};
KES_DEFINE_CLASS(TAudioFileTypesModule)

}  // namespace kes
