/*
 * Runs the own database on a single SQLite file: reads and writes its path and synchronous mode,
 * opens the file, and supplies the sequence, transaction, search and configuration statements for
 * the base class. DoConnect publishes the new connection before the base check runs, since the
 * statements here reach it through Conn(). Transactions are SQL statements on that one connection,
 * and NextVal counts keys in an ordinary table, so it has to be called between BeginTransaction
 * and CommitTransaction.
 */
#include "DB/own/KestrovaDBLite.h"

#include <filesystem>
#include <utility>

#include "DB/base/SQLDatabaseSearchHandler.h"
#include "core/interfaces/IConfiguration.h"
#include "platform/sql/Sql.h"

namespace kes {

void TKestrovaDBLite::DoLoadConfig(const std::string& category, const std::string& section) {
  TKestrovaDB::DoLoadConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  SetFilename(config->ReadString(category, section, "Filename", ""));
  SetSynchronousMode(config->ReadString(category, section, "Synchronous", ""));
  // From here on RunTransactionStatement and RollbackTransaction act; until then both do nothing.
  configLoaded_ = true;
}

void TKestrovaDBLite::DoSaveConfig(const std::string& category, const std::string& section) {
  TKestrovaDB::DoSaveConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  config->WriteString(category, section, "Filename", filename_);
  if (!synchronousMode_.empty()) config->WriteString(category, section, "Synchronous", synchronousMode_);
}

void TKestrovaDBLite::DoConnect() {
  std::error_code error;
  // SQLite would create a missing file on opening, so a wrong path is refused here instead of
  // yielding a new, empty database.
  if (filename_.empty() || !std::filesystem::is_regular_file(filename_, error))
    throw EMessage(Tr("File not found."));
  std::shared_ptr<sql::Connection> connection =
      sql::DriverManager::Default().GetConnection("zdbc:sqlite-3:" + filename_);
  connection->SetAutoCommit(false);
  // A pragma takes no parameter: the layer writes only a whitelisted mode into the text.
  if (!synchronousMode_.empty())
    connection->CreateStatement()->Execute(sql::SynchronousPragma(synchronousMode_));
  SetConnection(connection);
  try {
    TKestrovaDB::DoConnect();
  } catch (...) {
    // A file that fails the check must not stay behind as the current connection; the error still
    // reaches the caller.
    SetConnection(nullptr);
    throw;
  }
}

std::int32_t TKestrovaDBLite::NextVal(const std::string& sequence) {
  return Updating(*this, [&] {
    sql::Connection& connection = *Conn();
    auto select = connection.PrepareStatement("SELECT value FROM sequences WHERE name=?");
    select->SetString(1, sequence);
    sql::ResultSet rows = select->ExecuteQueryPrepared();
    if (rows.Next()) {
      // The row holds the last key handed out: with 41 stored, 42 is written back and returned.
      // Read and write are two statements, so the write lock of the surrounding transaction is
      // what keeps two programs from drawing the same key.
      const std::int32_t result = rows.GetInt(1) + 1;
      auto update = connection.PrepareStatement("UPDATE sequences SET value=? WHERE name=?");
      update->SetInt(1, result);
      update->SetString(2, sequence);
      update->ExecuteUpdatePrepared();
      return result;
    }
    // A sequence without a row starts here: 1 is stored and returned, and the next call gives 2.
    auto insert = connection.PrepareStatement("INSERT INTO sequences (name, value) VALUES(?, ?)");
    insert->SetString(1, sequence);
    insert->SetInt(2, 1);
    insert->ExecuteUpdatePrepared();
    return std::int32_t{1};
  });
}

void TKestrovaDBLite::RunTransactionStatement(const char* statement) {
  Updating(*this, [&] {
    if (configLoaded_) Conn()->CreateStatement()->Execute(statement);
  });
}

void TKestrovaDBLite::BeginTransaction() {
  // IMMEDIATE takes the write lock at once, waiting up to the busy time-out: a deferred
  // transaction that reads the sequence first would fail at once on the lock upgrade when
  // another program writes the same file.
  RunTransactionStatement("BEGIN IMMEDIATE TRANSACTION");
}

void TKestrovaDBLite::CommitTransaction() {
  RunTransactionStatement("COMMIT TRANSACTION");
}

void TKestrovaDBLite::RollbackTransaction() {
  Updating(*this, [&] {
    // Does nothing without a connection or an open transaction, so it can follow a BEGIN that
    // failed.
    if (configLoaded_ && Connection() && Connection()->InTransaction()) Connection()->Rollback();
  });
}

Ref<IDatabaseSearchHandler> TKestrovaDBLite::DoSearchItems(const std::string& searchString,
                                                           const Ref<IPlaylist>& resultPlaylist) {
  // "%" and "_" in the text stay wildcards of LIKE; the text is bound, never part of the SQL.
  auto statement = Conn()->PrepareStatement(
      "SELECT idx, title, artists, duration FROM items WHERE title LIKE ? OR artists LIKE ?");
  // The text may stand anywhere: "abc" becomes "%abc%". An empty text becomes "%%", which matches
  // any title or artists value that is not NULL.
  const std::string pattern = "%" + searchString + "%";
  statement->SetString(1, pattern);
  statement->SetString(2, pattern);
  sql::ResultSet rows = statement->ExecuteQueryPrepared();
  return Ref<IDatabaseSearchHandler>(
      Make<TSQLDatabaseSearchHandler>(Instance(), std::move(rows),
                                      Ref<IDatabase>(static_cast<IDatabase*>(this)), resultPlaylist)
          .get());
}

void TKestrovaDBLite::DoSetConfigValue(const std::string& name, const std::string& value) {
  // REPLACE takes the place of an old row only through a uniqueness constraint on the name;
  // without one, each call would add another row.
  auto statement = Conn()->PrepareStatement("INSERT OR REPLACE INTO config (name, value) VALUES (?,?)");
  statement->SetString(1, name);
  statement->SetString(2, value);
  statement->ExecuteUpdatePrepared();
}

}  // namespace kes
