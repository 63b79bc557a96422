/*
 * Registers the joystick remote with the factory as a remote once the base module has initialised,
 * and supplies the translated description of the module.
 */
#include "remote/joystick/JoystickModule.h"

#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/IRemoteController.h"
#include "remote/joystick/JoystickRemote.h"

namespace kes {

std::string TWindowsJoystickModule::GetDescription() {
  return Tr("Windows Joystick Interface");
}

void TWindowsJoystickModule::Initialize() {
  TBaseModule::Initialize();
  // The remote's dialog will register after the remote.
  RequireFactory()->RegisterClass(IRemote::IID, TJoystickRemote::ClassRef().GetFactoryClass(), 0);
}

}  // namespace kes
