#include "playout/CoreModule.h"

#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"
#include "playout/ActionList.h"
#include "playout/CueDataItem.h"

namespace kes {

std::string TCoreModule::GetDescription() {
  return Tr("Kestrova Core Module");
}

void TCoreModule::Initialize() {
  TBaseModule::Initialize();
  Ref<IFactory> factory = RequireFactory();
  factory->RegisterClass(ICueDataItem::IID, TTrackCueDataItem::ClassRef().GetFactoryClass(), 0);
  factory->RegisterClass(IAddableCueDataItem::IID, TTrackCueDataItem::ClassRef().GetFactoryClass(), 0);
  factory->RegisterClass(ICueDataItem::IID, TMarkerCueDataItem::ClassRef().GetFactoryClass(), 0);
  factory->RegisterClass(ICueDataItem::IID, TAlternativeMarkerCueDataItem::ClassRef().GetFactoryClass(), 0);
  factory->RegisterClass(IActionList::IID, TActionList::ClassRef().GetFactoryClass(), 0);
}

}  // namespace kes
