#include "core/log/CoreLoggingModule.h"

#include "core/i18n/Translation.h"

namespace kes {

std::string TCoreLoggingModule::GetDescription() {
  return Tr("Core Logging Mechanisms");
}

}  // namespace kes
