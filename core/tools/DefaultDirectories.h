#pragma once

#include <string>
#include <string_view>

#include "core/object/Interface.h"

namespace kes {

struct IConfiguration;
struct IInstanceData;

/// The folder remembered under `key` in the configuration category "defaultdirectories"
/// (section "DefaultDirectories"), or `def`. Any thread.
std::string GetDefaultDirectory(const Ref<IConfiguration>& config, std::string_view key,
                                std::string_view def);
/// Makes the remembered folder the process's current directory when one is set; a failure to
/// change is ignored. Never raises.
void ChDirToDefaultDirectory(const Ref<IInstanceData>& instance, std::string_view key);

}  // namespace kes
