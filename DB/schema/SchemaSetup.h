#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/types/DBUserLevel.h"

namespace kes {

namespace sql {
class Connection;
}

/// The schema version this program reads and writes; a database of another version is refused
/// until it is upgraded.
inline constexpr int kRequiredSchemaVersion = 16;

// Creating, upgrading and securing the own database on a setup connection (SQLite for the
// variant "lite", PostgreSQL for "pro"). No widgets: the setup dialogs and the database
// application call these on their worker thread and show the results. Every function runs on
// the calling thread with the connection's lock; scripts never open a transaction of their own.

/// Runs the statements of the built-in resource `resourceName` in order (see RunSQLText).
/// Raises EResNotFound for an unknown resource.
void RunSQLScript(sql::Connection& connection, std::string_view resourceName);

/// Carriage returns removed and line feeds made blanks, `text` is split at the regular
/// expression "\s*;\s*" and every non-empty piece is prepared and executed in order. A failing
/// piece raises Exception "SQL Error: "%s". Query: "%s"" (the database's message, the piece);
/// the pieces before it stay executed. Statements therefore never hold a ";" of their own.
void RunSQLText(sql::Connection& connection, std::string_view text);

/// The number stored as "schemaversion" in `config`. Raises Exception "Cannot retrieve schema
/// version." when the row is missing, with the stored text added when it is no number.
int GetSchemaVersion(sql::Connection& connection);

/// A new database ID: 32 upper-case hexadecimal digits from the kernel's random source.
std::string NewDatabaseID();

/// Creates the tables of schema version 16 in an empty database (variant "lite" or "pro") and
/// stores a new database ID and the version in `config`; answers the ID. A setup that fails
/// midway leaves what it created and raises the error of RunSQLText.
std::string SetupDatabase(sql::Connection& connection, std::string_view variant);

/// Called after each upgrade step with the version the database now has.
using TUpgradeProgress = std::function<void(int version)>;

/// Upgrades the database step by step from its stored version to kRequiredSchemaVersion with the
/// scripts "db_upgrade_<n>_<variant>", writing each step's number after its script; a database
/// at or above that version is left alone. Each step (script and version) runs in one
/// transaction, so a failing step leaves the database as the previous step left it; it raises
/// Exception "Error upgrading to version %d: %s". Answers the version reached.
int UpgradeDatabase(sql::Connection& connection, std::string_view variant,
                    const TUpgradeProgress& progress = {});

/// Compacts an SQLite database file ("VACUUM"); must run outside a transaction.
void Vacuum(sql::Connection& connection);

/// Creates the NOLOGIN group role of every user level that the PostgreSQL cluster does not have
/// yet, lowest level first; answers one line per role, "%s: already exists" or "%s: created".
std::vector<std::string> CreateSecurityRoles(sql::Connection& connection);

/// The GRANT statements of "db_permissions" for every user level from ulReadOnly to ulAdmin:
/// "GRANT ALL ON %s TO %s" for each object of the role's "_ALL" line, then "GRANT SELECT ON %s
/// TO %s" for each object of its "_SELECT" line, names quoted as identifiers. An empty or
/// missing line gives no statement.
std::vector<std::string> RolePermissionStatements();

/// Runs RolePermissionStatements in order on a PostgreSQL connection; the first failing grant
/// raises the error of RunSQLText and the grants before it stay.
void SetRolePermissions(sql::Connection& connection);

/// `name` as an SQL identifier in double quotes (inner quotes doubled).
std::string QuoteIdentifier(std::string_view name);

}  // namespace kes
