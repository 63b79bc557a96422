#pragma once

#include <string_view>

#include "core/interfaces/IFactory.h"

namespace kes::gui {

/// The GUI half of the database modules, which hold no Qt: puts the dialogs that belong to the
/// module `moduleID` ("DBLite", "SQLDatabases", "MiscDatabases", "audimark", "DBClient") into the
/// configuration-form category, priority 0. The program calls it right after each module's
/// Initialize, so the dialogs follow their module's own classes; other IDs register nothing.
/// Main thread only.
void RegisterDatabaseConfigForms(std::string_view moduleID, IFactory& factory);

}  // namespace kes::gui
