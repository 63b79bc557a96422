#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "DB/schema/SchemaSetup.h"
#include "core/object/Interface.h"

namespace kes {

struct IInstanceData;

namespace sql {
class Connection;
}

// What the database dialogs decide without a widget: the choices they offer, how their texts
// become settings, and the file work of the local setup dialog. No Qt here; the dialogs run the
// file work on a worker thread and show its results.

/// The synchronous modes offered for a local database, the empty one (SQLite's default) first.
const std::vector<std::string>& SynchronousModes();

/// The port a port field's text gives: a whole number from 0 to 65535 (blanks around it
/// allowed); any other text keeps `current`.
std::int32_t PortFromText(std::string_view text, std::int32_t current);

/// The local dialog's OK button is enabled only once a database file is chosen.
bool LiteOkEnabled(std::string_view filename);

/// Every protocol of every driver registered with the SQL layer's default driver manager,
/// drivers in registration order, each driver's protocols in its own order.
std::vector<std::string> RegisteredSqlProtocols();

/// The hour playlist name `pattern` gives for the instance's current time (its corrected clock).
std::string PlaylistPatternSample(std::string_view pattern, const Ref<IInstanceData>& instance);

/// What "Check now" reports for a stored schema version.
struct SchemaCheck {
  std::string message;
  bool upgradeEnabled = false;
};
SchemaCheck CheckSchemaVersion(int version);

/// Opens a setup connection of its own; called on the worker thread.
using TSetupConnectionMaker = std::function<std::shared_ptr<sql::Connection>()>;
/// Creates the tables and the database ID in a new, empty database; answers the ID (the
/// default is SetupDatabase with the variant "lite").
using TSetupRoutine = std::function<std::string(sql::Connection& connection)>;

/// The connection maker of a local database file ("zdbc:sqlite-3:" + the name, automatic commit).
TSetupConnectionMaker LiteConnectionMaker(std::string filename);

/// Sets up a new local database at `target` without touching an existing file until the new one
/// is complete: the setup runs in a temporary file ".<name>.XXXXXX" of the same folder, which is
/// renamed over `target` only after the setup succeeded (with the old file's leftover journal
/// removed, which SQLite would otherwise play into the new file). Any failure removes the
/// temporary file, leaves `target` as it was and passes the error on. Answers the new ID.
std::string CreateLiteDatabaseFile(const std::filesystem::path& target, const TSetupRoutine& setup = {});

/// The "dbid" stored in a database's `config` table; raises Exception "Database ID not found
/// in config table." when there is none.
std::string ReadDatabaseID(sql::Connection& connection);

}  // namespace kes
