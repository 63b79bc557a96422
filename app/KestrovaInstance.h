#pragma once

#include <string>

#include "core/config/IniFileConfiguration.h"
#include "core/instance/InstanceData.h"
#include "core/interfaces/IKestrovaInstance.h"

namespace kes {

/// The program's instance: its configuration is the INI files of <root>/config, and it loads the
/// program's fixed set of modules. Made once by the main block with Make<TKestrovaInstance>(root).
class TKestrovaInstance final : public TInstanceData, public virtual IKestrovaInstance {
 public:
  explicit TKestrovaInstance(std::string rootFolder) : TInstanceData(std::move(rootFolder)) {}

  std::string GetProductName() override { return "Kestrova"; }
  void Finalize() override;

 protected:
  std::string ClassName() const override { return "TKestrovaInstance"; }
  Ref<IConfiguration> CreateConfig() override;
  void LoadModules() override;

 private:
  Ref<TIniFileConfiguration> iniConfig_;
};

}  // namespace kes
