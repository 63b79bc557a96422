#include "gui/runtime/CoreGUIModule.h"

#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"
#include "gui/log/LogInterfaceConfigForms.h"

namespace kes::gui {

std::string TCoreGUIModule::GetDescription() {
  return Tr("Kestrova Core GUI Module");
}

void TCoreGUIModule::Initialize() {
  TBaseModule::Initialize();
  Ref<IFactory> factory = RequireFactory();
  // The dialogs of the file log interface (core logging) and of the SQL log interface (SQL
  // databases module): their scores (2 each, for different interfaces) choose the same dialog
  // whichever module registers it.
  factory->RegisterClass(IConfigFormAdapter::IID,
                         ConfigFormClassOf<TFileLogInterfaceConfigForm>::Get().GetFactoryClass(), 0);
  factory->RegisterClass(IConfigFormAdapter::IID,
                         ConfigFormClassOf<TDatabaseLogInterfaceConfigForm>::Get().GetFactoryClass(), 0);
}

}  // namespace kes::gui
