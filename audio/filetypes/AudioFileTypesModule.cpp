/*
 * Start-up code that hands two handler classes to the factory once the base class has initialised,
 * so that both can be found through the interface id of IFileTypeHandler.
 */
#include "audio/filetypes/AudioFileTypesModule.h"

#include "audio/filetypes/MP3FileTypeHandler.h"
#include "core/interfaces/IAudio.h"

namespace kes {

std::string TAudioFileTypesModule::GetDescription() {
  return "Standard audio file type handlers";
}

void TAudioFileTypesModule::Initialize() {
  TBaseModule::Initialize();
  Ref<IFactory> factory = RequireFactory();
  factory->RegisterClass(IFileTypeHandler::IID, TMP3FileTypeHandler::ClassRef().GetFactoryClass(), 0);
  factory->RegisterClass(IFileTypeHandler::IID, TMP2FileTypeHandler::ClassRef().GetFactoryClass(), 0);
}

}  // namespace kes
