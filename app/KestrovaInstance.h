#pragma once

#include <string>

#include "core/config/IniFileConfiguration.h"
#include "core/instance/InstanceData.h"

namespace kes {

/// Tells the product's instance apart from other instances; no operations of its own.
struct IKestrovaInstance : virtual IInterface {
  KES_IID("{DC133B57-0739-4F49-B619-CF25DDA3CB72}");
};
KES_REGISTER_INTERFACE(IKestrovaInstance);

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
