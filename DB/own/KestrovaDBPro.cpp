#include "DB/own/KestrovaDBPro.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>
#include <utility>

#include "DB/base/SQLDatabaseSearchHandler.h"
#include "core/interfaces/IConfiguration.h"
#include "platform/sql/Sql.h"

namespace kes {

namespace {

bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

/// Whether `error` (or the SQL error it is) asks for the transaction to be run again.
bool IsRetryableConflict(const std::exception& error) {
  const auto* sqlError = dynamic_cast<const sql::SqlError*>(&error);
  return sqlError != nullptr && (sqlError->IsSerializationFailure() || sqlError->IsDeadlock());
}

}  // namespace

TKestrovaDBPro::TKestrovaDBPro(Ref<IInstanceData> instance)
    : TKestrovaDB(std::move(instance)),
      jitter_(static_cast<std::minstd_rand::result_type>(
          std::chrono::steady_clock::now().time_since_epoch().count())) {
  SetPingConnection(true);
}

void TKestrovaDBPro::DoLoadConfig(const std::string& category, const std::string& section) {
  TKestrovaDB::DoLoadConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  SetProtocol(config->ReadString(category, section, "Protocol", protocol_));
  SetHost(config->ReadString(category, section, "Host", host_));
  SetDatabase(config->ReadString(category, section, "Database", database_));
  SetUser(config->ReadString(category, section, "User", user_));
  SetPassword(config->ReadPassword(category, section, "Password", password_));
  SetManagementLogin(config->ReadOnOff(category, section, "ManagementLogin", managementLogin_));
  SetEncoding(config->ReadString(category, section, "Encoding", encoding_));
  SetPlaylistCacheInterval(config->ReadInteger(category, section, "PlaylistCacheInterval", 5));
  SetPlaylistCacheHours(config->ReadInteger(category, section, "PlaylistCacheHours", 24));
}

void TKestrovaDBPro::DoSaveConfig(const std::string& category, const std::string& section) {
  TKestrovaDB::DoSaveConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  config->WriteString(category, section, "Protocol", protocol_);
  config->WriteString(category, section, "Host", host_);
  config->WriteString(category, section, "Database", database_);
  config->WriteString(category, section, "User", user_);
  config->WritePassword(category, section, "Password", password_);
  config->WriteOnOff(category, section, "ManagementLogin", managementLogin_);
  if (!encoding_.empty()) config->WriteString(category, section, "Encoding", encoding_);
  config->WriteInteger(category, section, "PlaylistCacheInterval", cacheInterval_);
  config->WriteInteger(category, section, "PlaylistCacheHours", cacheHours_);
}

void TKestrovaDBPro::OpenConnection(const std::string& user, const std::string& password) {
  std::shared_ptr<sql::Connection> connection = sql::DriverManager::Default().GetConnectionWithLogin(
      "zdbc:" + protocol_ + "://" + host_ + "/" + database_, user, password);
  connection->SetAutoCommit(false);
  // Strings are UTF-8 here and the layer keeps the session on UTF8; another configured encoding
  // (a setting from a Windows workstation) is reported instead of garbling the texts.
  if (!encoding_.empty()) {
    try {
      connection->SetClientEncoding(encoding_);
    } catch (const sql::SqlError&) {
      LogWarning(
          TrFormat("Client encoding %s of %s is not used: strings are UTF-8", {encoding_, CaptionNoLock()}));
    }
  }
  connection->CreateStatement()->Execute("SET standard_conforming_strings TO off");
  SetConnection(connection);
  try {
    ReadUserLevel();
    TKestrovaDB::DoConnect();
  } catch (...) {
    SetConnection(nullptr);
    throw;
  }
}

void TKestrovaDBPro::ReadUserLevel() {
  sql::ResultSet rows = Conn()->CreateStatement()->ExecuteQuery(
      "SELECT r1.rolname FROM pg_roles r1, pg_roles r2, pg_auth_members am WHERE am.roleid=r1.oid AND "
      "am.member=r2.oid AND r2.rolname=USER");
  std::vector<std::string> roles;
  while (rows.Next())
    roles.push_back(rows.GetString(1));
  TDBUserLevel level = ulAdmin;
  // Highest level first: a login in several roles gets the highest of them.
  for (auto it = kDBUserLevels.rbegin(); it != kDBUserLevels.rend(); ++it) {
    const std::string name = DBUserLevelToRoleName(*it);
    if (std::any_of(roles.begin(), roles.end(),
                    [&](const std::string& role) { return SameTextIgnoringCase(role, name); })) {
      level = *it;
      break;
    }
  }
  SetUserLevelNoLock(level);
}

void TKestrovaDBPro::DoConnect() {
  if (sessionLogin_)
    OpenConnection(sessionLogin_->user, sessionLogin_->password);
  else
    OpenConnection(user_, password_);
}

void TKestrovaDBPro::ConnectWithLogin(const std::string& user, const std::string& password) {
  Updating(*this, [&] {
    try {
      OpenConnection(user, password);
      sessionLogin_ = Login{user, password};
      SetState(dsConnected);
      SendMessage(kDatabaseConnectedMessage);
    } catch (const std::exception& e) {
      SetErrorMessage(e.what());
      SetState(dsDisconnected);
      throw;
    }
  });
}

void TKestrovaDBPro::Deactivate() {
  TKestrovaDB::Deactivate();
  sessionLogin_.reset();
}

std::int32_t TKestrovaDBPro::NextVal(const std::string& sequence) {
  return Updating(*this, [&] {
    auto statement = Conn()->PrepareStatement("SELECT NEXTVAL(?)");
    statement->SetString(1, sequence);
    sql::ResultSet rows = statement->ExecuteQueryPrepared();
    if (!rows.Next()) throw EMessage(TrFormat("Sequence %s gave no value", {sequence}));
    return rows.GetInt(1);
  });
}

void TKestrovaDBPro::BeginTransaction() {
  Updating(*this,
           [&] { Conn()->CreateStatement()->Execute("START TRANSACTION ISOLATION LEVEL SERIALIZABLE"); });
}

void TKestrovaDBPro::CommitTransaction() {
  Updating(*this, [&] { Conn()->CreateStatement()->Execute("COMMIT"); });
}

void TKestrovaDBPro::RollbackTransaction() {
  Updating(*this, [&] {
    if (Connection() && Connection()->InTransaction()) Connection()->Rollback();
  });
}

bool TKestrovaDBPro::RetryTransaction(const std::exception& error, int attempt) {
  if (attempt >= kProTransactionAttempts || !IsRetryableConflict(error)) return false;
  // 20, 40, 80 ms and up to 20 ms more, so that two workstations do not meet again in step.
  const int waitMs = (20 << (attempt - 1)) + static_cast<int>(jitter_() % 21);
  std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
  return true;
}

Ref<IDatabaseSearchHandler> TKestrovaDBPro::DoSearchItems(const std::string& searchString,
                                                          const Ref<IPlaylist>& resultPlaylist) {
  // "%" and "_" in the text stay wildcards of ILIKE; the text is bound, never part of the SQL.
  auto statement = Conn()->PrepareStatement(
      "SELECT idx, title, artists, duration FROM items WHERE title ILIKE ? OR artists ILIKE ?");
  const std::string pattern = "%" + searchString + "%";
  statement->SetString(1, pattern);
  statement->SetString(2, pattern);
  sql::ResultSet rows = statement->ExecuteQueryPrepared();
  return Ref<IDatabaseSearchHandler>(
      Make<TSQLDatabaseSearchHandler>(Instance(), std::move(rows),
                                      Ref<IDatabase>(static_cast<IDatabase*>(this)), resultPlaylist)
          .get());
}

void TKestrovaDBPro::DoSetConfigValue(const std::string& name, const std::string& value) {
  auto update = Conn()->PrepareStatement("UPDATE config SET value=? WHERE name=?");
  update->SetString(1, value);
  update->SetString(2, name);
  if (update->ExecuteUpdatePrepared() > 0) return;
  auto insert = Conn()->PrepareStatement("INSERT INTO config (name, value) VALUES (?,?)");
  insert->SetString(1, name);
  insert->SetString(2, value);
  insert->ExecuteUpdatePrepared();
}

}  // namespace kes
