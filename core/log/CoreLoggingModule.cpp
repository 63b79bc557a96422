/*
 * Registers the file log interface's class in the factory under ILogInterface, once the base
 * module's own initialization has run.
 */
#include "core/log/CoreLoggingModule.h"

#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"
#include "core/log/FileLogInterface.h"

namespace kes {

std::string TCoreLoggingModule::GetDescription() {
  return Tr("Core Logging Mechanisms");
}

void TCoreLoggingModule::Initialize() {
  TBaseModule::Initialize();
  RequireFactory()->RegisterClass(ILogInterface::IID, TFileLogInterface::ClassRef().GetFactoryClass(), 0);
}

}  // namespace kes
