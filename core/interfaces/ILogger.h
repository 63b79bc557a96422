#pragma once

#include <string>

#include "core/object/Interface.h"
#include "core/types/KestrovaTypes.h"

namespace kes {

/// The system log and the logging of played items. Callable from any thread; the logger's own
/// lock is a leaf (nothing else is taken inside it).
struct ILogger : virtual IInterface {
  KES_IID("{2C0E5B1A-7F43-4C7E-9B0D-5E1A6C3F8D21}");
  virtual void SystemLog(TLogCategory category, const std::string& text) = 0;
};
KES_REGISTER_INTERFACE(ILogger);

}  // namespace kes
