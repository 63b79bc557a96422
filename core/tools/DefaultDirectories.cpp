#include "core/tools/DefaultDirectories.h"

#include <unistd.h>

#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IInstanceData.h"

namespace kes {

std::string GetDefaultDirectory(const Ref<IConfiguration>& config, std::string_view key,
                                std::string_view def) {
  if (!config) return std::string(def);
  return config->ReadString(ccDefaultDirectories, "DefaultDirectories", key, def);
}

void ChDirToDefaultDirectory(const Ref<IInstanceData>& instance, std::string_view key) {
  try {
    if (!instance) return;
    const std::string folder = GetDefaultDirectory(instance->GetConfig(), key, "");
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) {
      // The folder may be gone (a removed drive); the current directory stays.
    }
  } catch (const std::exception&) {
    // Reading the configuration failed: the current directory stays.
  }
}

}  // namespace kes
