#include "DB/audimark/AudimarkModule.h"

#include "DB/audimark/AudimarkDatabase.h"
#include "DB/audimark/AudimarkPlaylistItem.h"
#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"

namespace kes {

std::string TaudimarkModule::GetDescription() {
  return Tr("audimark Interface");
}

void TaudimarkModule::Initialize() {
  TBaseModule::Initialize();
  Ref<IFactory> factory = RequireFactory();
  factory->RegisterClass(IPlaylistItem::IID, TAudimarkPlaylistItem::ClassRef().GetFactoryClass(), 0);
  factory->RegisterClass(IDatabase::IID, TaudimarkDatabase::ClassRef().GetFactoryClass(), 0);
  // TODO(#62): the account's configuration form registers here with the database forms.
}

}  // namespace kes
