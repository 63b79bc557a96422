#include "DB/schema/SchemaSetup.h"

#include <set>

#include "DB/schema/SqlResources.h"
#include "core/i18n/Translation.h"
#include "core/object/Exceptions.h"
#include "core/tools/RandomText.h"
#include "core/tools/RegExpr.h"
#include "core/tools/StringList.h"
#include "core/types/Numbers.h"
#include "core/types/Trim.h"
#include "platform/sql/Sql.h"

namespace kes {

namespace {

constexpr std::string_view kPermissionsResource = "db_permissions";

void CheckVariant(std::string_view variant) {
  if (variant != "lite" && variant != "pro")
    throw Exception("Unknown database schema variant \"" + std::string(variant) + "\"");
}

// "%d" is replaced in the translated pattern first and "%s" after it, so that neither the
// catalogue nor the message is ever used as a format.
std::string UpgradeErrorText(int version, const std::string& message) {
  std::string text = Tr("Error upgrading to version %d: %s");
  if (const std::size_t at = text.find("%d"); at != std::string::npos)
    text.replace(at, 2, std::to_string(version));
  if (const std::size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, message);
  return text;
}

// The object names of the permission line `key` ("kestrova_dj_ALL"); empty when the line is
// missing or lists nothing.
std::vector<std::string> PermissionObjects(std::string_view permissions, std::string_view key) {
  std::vector<std::string> objects;
  std::size_t start = 0;
  while (start < permissions.size()) {
    std::size_t end = permissions.find('\n', start);
    if (end == std::string_view::npos) end = permissions.size();
    const std::string_view line = TrimBlanks(permissions.substr(start, end - start));
    start = end + 1;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || !SameTextAscii(TrimBlanks(line.substr(0, eq)), key)) continue;
    std::string_view rest = line.substr(eq + 1);
    while (!rest.empty()) {
      rest = TrimBlanks(rest);
      const std::size_t blank = rest.find(' ');
      const std::string_view name = rest.substr(0, blank);
      if (!name.empty()) objects.emplace_back(name);
      rest = blank == std::string_view::npos ? std::string_view{} : rest.substr(blank + 1);
    }
  }
  return objects;
}

}  // namespace

std::string QuoteIdentifier(std::string_view name) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

void RunSQLText(sql::Connection& connection, std::string_view text) {
  std::string flat;
  flat.reserve(text.size());
  for (char c : text) {
    if (c == '\r') continue;
    flat += c == '\n' ? ' ' : c;
  }
  TRegExpr separator("\\s*;\\s*");
  TStringList pieces;
  separator.Split(std::move(flat), pieces);
  for (int i = 0; i < pieces.Count(); ++i) {
    const std::string& piece = pieces.Get(i);
    if (TrimBlanks(piece).empty()) continue;
    try {
      connection.PrepareStatement(piece)->ExecutePrepared();
    } catch (const std::exception& e) {
      throw Exception(TrFormat("SQL Error: \"%s\". Query: \"%s\"", {e.what(), piece}));
    }
  }
}

void RunSQLScript(sql::Connection& connection, std::string_view resourceName) {
  RunSQLText(connection, GetSqlResource(resourceName));
}

int GetSchemaVersion(sql::Connection& connection) {
  sql::ResultSet rs =
      connection.CreateStatement()->ExecuteQuery("SELECT value FROM config WHERE name='schemaversion'");
  if (!rs.Next()) throw Exception(Tr("Cannot retrieve schema version."));
  const std::string stored = rs.GetString(1);
  std::int32_t version = 0;
  if (!TryStrToInt(stored, version))
    throw Exception(Tr("Cannot retrieve schema version.") + " \"" + stored + "\"");
  return version;
}

std::string NewDatabaseID() {
  return RandomHexText(16);
}

std::string SetupDatabase(sql::Connection& connection, std::string_view variant) {
  CheckVariant(variant);
  RunSQLScript(connection, "sql_schema_" + std::string(variant));
  const std::string id = NewDatabaseID();
  auto insert = connection.PrepareStatement("INSERT INTO config VALUES(?, ?)");
  insert->SetString(1, "dbid");
  insert->SetString(2, id);
  insert->ExecuteUpdatePrepared();
  insert->SetString(1, "schemaversion");
  insert->SetString(2, std::to_string(kRequiredSchemaVersion));
  insert->ExecuteUpdatePrepared();
  return id;
}

int UpgradeDatabase(sql::Connection& connection, std::string_view variant, const TUpgradeProgress& progress) {
  CheckVariant(variant);
  // Each step rolls back on failure: inside a caller's transaction that would take the caller's
  // work with it.
  if (connection.InTransaction())
    throw Exception("The database upgrade needs a connection without an open transaction.");
  int version = GetSchemaVersion(connection);
  while (version < kRequiredSchemaVersion) {
    const int next = version + 1;
    // A step is one transaction: a script that fails halfway would otherwise leave a database
    // that neither the old nor the new version describes, and that the same step can never run
    // on again (its first statements would fail the second time).
    try {
      connection.CreateStatement()->Execute("BEGIN");
      RunSQLScript(connection, "db_upgrade_" + std::to_string(next) + "_" + std::string(variant));
      auto update = connection.PrepareStatement("UPDATE config SET value=? WHERE name=?");
      update->SetString(1, std::to_string(next));
      update->SetString(2, "schemaversion");
      update->ExecuteUpdatePrepared();
      // Commit() raises for a transaction that an error has aborted; a COMMIT statement would
      // silently roll it back.
      connection.Commit();
    } catch (const std::exception& e) {
      try {
        connection.Rollback();
      } catch (const std::exception&) {
        // The step's own error is the one to report; a connection that cannot even roll back
        // has lost the transaction with the session.
      }
      throw Exception(UpgradeErrorText(next, e.what()));
    }
    version = next;
    if (progress) progress(version);
  }
  return version;
}

void Vacuum(sql::Connection& connection) {
  connection.CreateStatement()->Execute("VACUUM");
}

std::vector<std::string> CreateSecurityRoles(sql::Connection& connection) {
  // Every role of the cluster counts, not only the group roles: a login role of the same name
  // would make CREATE ROLE fail, and granting to it works all the same.
  std::set<std::string> existing;
  sql::ResultSet rs = connection.CreateStatement()->ExecuteQuery("SELECT rolname FROM pg_roles");
  while (rs.Next())
    existing.insert(rs.GetString(1));
  std::vector<std::string> report;
  for (TDBUserLevel level : kDBUserLevels) {
    const std::string role = DBUserLevelToRoleName(level);
    if (existing.count(role) != 0) {
      report.push_back(TrFormat("%s: already exists", {role}));
      continue;
    }
    connection.CreateStatement()->Execute("CREATE ROLE " + QuoteIdentifier(role) + " NOLOGIN");
    report.push_back(TrFormat("%s: created", {role}));
  }
  return report;
}

std::vector<std::string> RolePermissionStatements() {
  const std::string_view permissions = GetSqlResource(kPermissionsResource);
  std::vector<std::string> statements;
  for (TDBUserLevel level : kDBUserLevels) {
    const std::string role = DBUserLevelToRoleName(level);
    for (const std::string& object : PermissionObjects(permissions, role + "_ALL"))
      statements.push_back("GRANT ALL ON " + QuoteIdentifier(object) + " TO " + QuoteIdentifier(role));
    for (const std::string& object : PermissionObjects(permissions, role + "_SELECT"))
      statements.push_back("GRANT SELECT ON " + QuoteIdentifier(object) + " TO " + QuoteIdentifier(role));
  }
  return statements;
}

void SetRolePermissions(sql::Connection& connection) {
  for (const std::string& statement : RolePermissionStatements()) {
    try {
      connection.CreateStatement()->Execute(statement);
    } catch (const std::exception& e) {
      throw Exception(TrFormat("SQL Error: \"%s\". Query: \"%s\"", {e.what(), statement}));
    }
  }
}

}  // namespace kes
