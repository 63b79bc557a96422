/*
 * Registers the KXPE playlist exporter and importer with the factory when the module is
 * initialized, after the base module's own initialization. Each class goes in under the interface
 * it serves, exporting or importing.
 */
#include "playout/export/PlaylistExportModule.h"

#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/IPlaylistStorage.h"
#include "playout/storage/KXPEStorage.h"

namespace kes {

std::string TPlaylistExportModule::GetDescription() {
  return Tr("KXPE Playlist Export");
}

void TPlaylistExportModule::Initialize() {
  TBaseModule::Initialize();
  Ref<IFactory> factory = RequireFactory();
  factory->RegisterClass(IPlaylistExporter::IID, TKXPEPlaylistExporter::ClassRef().GetFactoryClass(), 0);
  factory->RegisterClass(IPlaylistImporter::IID, TKXPEPlaylistImporter::ClassRef().GetFactoryClass(), 0);
}

}  // namespace kes
