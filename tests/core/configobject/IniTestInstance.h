#pragma once

#include <filesystem>
#include <string>

#include "core/config/IniFileConfiguration.h"
#include "tests/support/TestInstance.h"

namespace kes::test {

/// A test instance whose configuration is the real INI configuration in a folder of the test's
/// own (its secret key beside it), used where the files on disk matter. Same threading as
/// TestInstance.
class IniTestInstance final : public TestInstance {
 public:
  explicit IniTestInstance(const std::string& configFolder)
      : config_(Make<TIniFileConfiguration>(configFolder, Options(configFolder))) {
    config_->SetLogger(Ref<ILogger>(&Logger()));
    SetConfig(config_);
  }
  ~IniTestInstance() override { config_->SetLogger(nullptr); }

  TestInstance& Base() { return *this; }
  TIniFileConfiguration& Ini() { return *config_; }

 private:
  static IniConfigurationOptions Options(const std::string& configFolder) {
    IniConfigurationOptions options;
    options.secretKeyFile = std::filesystem::path(configFolder).parent_path() / "keys" / "secret.key";
    return options;
  }

  Ref<TIniFileConfiguration> config_;
};

}  // namespace kes::test
