#pragma once

#include <string>

#include "core/object/Interface.h"
#include "core/types/DateTime.h"

namespace kes {

struct IConfiguration;
struct ILogger;
struct IMessageDispatcher;

/// The application instance's services. Every object receives it at creation and reaches each
/// service through it; callable from any thread.
struct IInstanceData : virtual IInterface {
  KES_IID("{9B5D7E21-3C4A-4F18-A6B2-0D8E7F6C5B43}");
  virtual std::string GetProductName() = 0;
  /// The root folder, ending with a path separator.
  virtual std::string GetRootFolder() = 0;
  virtual Ref<IConfiguration> GetConfig() = 0;
  virtual Ref<ILogger> GetLogger() = 0;
  virtual Ref<IMessageDispatcher> GetMessageDispatcher() = 0;
  /// The local time plus the instance's time correction.
  virtual TDateTime FakeNow() = 0;
};
KES_REGISTER_INTERFACE(IInstanceData);

}  // namespace kes
