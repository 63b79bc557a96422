#include "playout/CoreModule.h"

#include "core/i18n/Translation.h"

namespace kes {

std::string TCoreModule::GetDescription() {
  return Tr("Kestrova Core Module");
}

}  // namespace kes
