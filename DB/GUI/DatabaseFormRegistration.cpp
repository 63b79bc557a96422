/*
 * Links each database module to its dialogs: an exact, case-sensitive match of the module ID
 * selects the form types, and the Register template hands each one's factory class to the given
 * factory.
 */
#include "DB/GUI/DatabaseFormRegistration.h"

#include "DB/GUI/DatabaseConfigForms.h"
#include "DB/GUI/OtherDatabaseConfigForms.h"

namespace kes::gui {

namespace {

template <class Form>
void Register(IFactory& factory) {
  factory.RegisterClass(IConfigFormAdapter::IID, ConfigFormClassOf<Form>::Get().GetFactoryClass(), 0);
}

}  // namespace

void RegisterDatabaseConfigForms(std::string_view moduleID, IFactory& factory) {
  if (moduleID == "DBLite") {
    Register<TDBLiteConfigForm>(factory);
  } else if (moduleID == "SQLDatabases") {
    // The log interface's dialog of this module comes with the core GUI module.
    Register<TEldoDBDatabaseConfigForm>(factory);
    Register<TRadioDB2DatabaseConfigForm>(factory);
    // The general form joins its two subclasses here; its SupportsObject answers 1 where theirs
    // answer 2, which sets the special dialogs apart for a store that offers both interfaces.
    Register<TBaseConfigurableZeosDatabaseConfigForm>(factory);
  } else if (moduleID == "MiscDatabases") {
    Register<TOnTheFlyDatabaseConfigForm>(factory);
    Register<TiTunesDatabaseConfigForm>(factory);
  } else if (moduleID == "audimark") {
    Register<TaudimarkDatabaseConfigForm>(factory);
  } else if (moduleID == "DBClient") {
    Register<TDBClientDatabaseConfigForm>(factory);
  }
}

}  // namespace kes::gui
