/*
 * Registers the network-mode database with the factory, together with five exporters and one
 * playlist importer, each under the interface it is looked up by. The base module is initialised
 * first, then one factory reference serves the whole run of registrations. The database class is
 * registered with 100 as its last argument, the others with 0.
 */
#include "DB/own/DBProModule.h"

#include "DB/formats/HourPlanStorage.h"
#include "DB/own/KestrovaDBPro.h"
#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"

namespace kes {

std::string TDBProModule::GetDescription() {
  return Tr("KestrovaDB (network mode)");
}

void TDBProModule::Initialize() {
  TBaseModule::Initialize();
  Ref<IFactory> factory = RequireFactory();
  factory->RegisterClass(IDatabase::IID, TKestrovaDBPro::ClassRef().GetFactoryClass(), 100);
  factory->RegisterClass(IDBExporter::IID, TMusicGenDBExporter::ClassRef().GetFactoryClass(), 0);
  factory->RegisterClass(IPlaylistImporter::IID, TMusicGenPlaylistImporter::ClassRef().GetFactoryClass(), 0);
  factory->RegisterClass(IDBExporter::IID, TRadugaAlbumDBExporter::ClassRef().GetFactoryClass(), 0);
  factory->RegisterClass(IDBExporter::IID, TShuffledRadugaAlbumDBExporter::ClassRef().GetFactoryClass(), 0);
  factory->RegisterClass(IDBExporter::IID, TRadugaRotationDBExporter::ClassRef().GetFactoryClass(), 0);
  factory->RegisterClass(IDBExporter::IID, TShuffledRadugaRotationDBExporter::ClassRef().GetFactoryClass(),
                         0);
}

}  // namespace kes
