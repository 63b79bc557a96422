// Reads a configuration file (Kestrova.ini in a config folder) through the INI configuration,
// and reads every key it holds in each of the value forms (text, integer, on/off, colour,
// font, XML, password), as the settings pages and the layers do.
#include <string_view>

#include "core/config/IniFileConfiguration.h"
#include "fuzz/FuzzSupport.h"

namespace {

using namespace kes;

bool IsPasswordKey(std::string_view key) {
  for (std::size_t i = 0; i + 8 <= key.size(); ++i)
    if (IniNameEquals(key.substr(i, 8), "password")) return true;
  return false;
}

void ReadEverything(TIniFileConfiguration& config) {
  for (const std::string& section : config.SectionNames(ccMain)) {
    config.ReadSectionValues(ccMain, section);
    for (const auto& line : config.SectionLines(ccMain, section)) {
      const std::string& key = line.first;
      config.ReadString(ccMain, section, key, "");
      config.ReadInteger(ccMain, section, key, -1);
      config.ReadOnOff(ccMain, section, key, false);
      config.ReadColor(ccMain, section, key, 0);
      FontDescription font;
      config.ReadFont(ccMain, section, key, font);
      fuzz::Expecting([&] { config.ReadXML(ccMain, section, key, "<Empty/>"); });
      // Passwords are read from their own keys only; a read may rewrite an older clear form
      // in the protected form.
      if (IsPasswordKey(key)) config.ReadPassword(ccMain, section, key, "");
      // The integer reader's own rule on the stored text.
      ParseIniInteger(line.second);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Environment& env = fuzz::Environment::Get();
  const std::filesystem::path folder = env.Folder() / "ini";
  env.WriteFile("ini/Kestrova.ini", fuzz::Bytes(data, size));
  IniConfigurationOptions options;
  // The secret store's key stays in the private folder, never in the user's home.
  options.secretKeyFile = env.Folder() / "ini-secret.key";
  const Ref<TIniFileConfiguration> config = Make<TIniFileConfiguration>(folder.string(), options);
  config->SetLogger(Ref<ILogger>(&env.Logger()));
  ReadEverything(*config);
  // A password read may have rewritten a value in its protected form: written here, as the
  // release would.
  config->Flush();
  config->SetLogger(nullptr);
  return 0;
}
