/*
 * Runs the own database on a PostgreSQL server shared by several workstations, with local storage
 * locations that override the stored ones and a file cache of hour playlists for times when the
 * server fails. Transactions are serializable, and RetryTransaction decides whether one that lost
 * a conflict runs again. The cache works in two steps: DoConnectedTick plans a run, then
 * AfterConnectCycle loads and writes the files, taking the lock anew for each hour. GetPlaylist
 * asks the server first and falls back to those files, so both sides must build the same folder
 * and file names.
 */
#include "DB/own/KestrovaDBPro.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>
#include <utility>

#include "DB/base/SQLDatabaseSearchHandler.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/ILogger.h"
#include "core/messaging/MessageQueue.h"
#include "core/tools/FileTools.h"
#include "core/types/Clock.h"
#include "core/types/DateTime.h"
#include "core/types/DateTimeFormat.h"
#include "platform/sql/Sql.h"

namespace kes {

namespace {

// Compares byte by byte. The four-iterator form makes texts of different length unequal, and the
// unsigned parameters keep bytes above 127 valid for tolower.
bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

/// Whether `error` (or the SQL error it is) asks for the transaction to be run again.
bool IsRetryableConflict(const std::exception& error) {
  // The cast gives null for any error that is not an SqlError, so such errors are never retried.
  const auto* sqlError = dynamic_cast<const sql::SqlError*>(&error);
  return sqlError != nullptr && (sqlError->IsSerializationFailure() || sqlError->IsDeadlock());
}

/// The hour of a cache file name "yyyy-mm-dd-hh.kxp" (exactly that, digits where shown), or
/// nothing for any other name: the clean-up deletes only files of this form.
std::optional<TDateTime> CacheFileHour(const std::string& name) {
  // Each "d" stands for one digit and every other character for itself; the extension contains no
  // "d", so it is compared literally.
  static constexpr std::string_view kForm = "dddd-dd-dd-dd.kxp";
  if (name.size() != kForm.size()) return std::nullopt;
  for (std::size_t i = 0; i < kForm.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(name[i])) != 0;
    if (kForm[i] == 'd' ? !digit : name[i] != kForm[i]) return std::nullopt;
  }
  // std::stoi cannot fail here, because the loop has already found digits at these positions.
  auto number = [&](std::size_t at, std::size_t length) { return std::stoi(name.substr(at, length)); };
  TDateTime hour;
  // Digits alone do not make a date: "2024-03-05-14.kxp" gives 5 March 2024, 14:00, while month 13
  // is refused and the file counts as foreign.
  if (!TryEncodeDateTime(number(0, 4), number(5, 2), number(8, 2), number(11, 2), 0, 0, 0, hour))
    return std::nullopt;
  return hour;
}

/// The start of the hour `hours` whole hours after the hour `first` (a start of an hour).
TDateTime HourAfter(TDateTime first, int hours) {
  // Half an hour in, so that rounding of the day fraction never lands on the hour before.
  return StartOfTheHour(TDateTime(first.Value + (hours + 0.5) / 24.0));
}

}  // namespace

// The jitter is seeded from the clock so that workstations do not all draw the same waiting times
// for their retries.
TKestrovaDBPro::TKestrovaDBPro(Ref<IInstanceData> instance)
    : TKestrovaDB(std::move(instance)),
      jitter_(static_cast<std::minstd_rand::result_type>(
          std::chrono::steady_clock::now().time_since_epoch().count())) {
  SetPingConnection(true);
}

void TKestrovaDBPro::DoLoadConfig(const std::string& category, const std::string& section) {
  TKestrovaDB::DoLoadConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  // For the connection settings the present value is the default, so a key missing from the
  // configuration leaves the setting as it is.
  SetProtocol(config->ReadString(category, section, "Protocol", protocol_));
  SetHost(config->ReadString(category, section, "Host", host_));
  SetDatabase(config->ReadString(category, section, "Database", database_));
  SetUser(config->ReadString(category, section, "User", user_));
  SetPassword(config->ReadPassword(category, section, "Password", password_));
  SetManagementLogin(config->ReadOnOff(category, section, "ManagementLogin", managementLogin_));
  SetEncoding(config->ReadString(category, section, "Encoding", encoding_));
  SetPlaylistCacheInterval(config->ReadInteger(category, section, "PlaylistCacheInterval", 5));
  SetPlaylistCacheHours(config->ReadInteger(category, section, "PlaylistCacheHours", 24));
  // After the database ID, which names the section of this workstation's locations.
  Updating(*this, [&] {
    std::string overrideCategory, overrideSection;
    OverrideSection(overrideCategory, overrideSection);
    Ref<IStrings> lines = config->ReadSectionValues(overrideCategory, overrideSection);
    overrides_.clear();
    for (std::int32_t i = 0; lines && i < lines->GetCount(); ++i) {
      const std::string line = lines->GetItem(i);
      const std::size_t eq = line.find('=');
      // Lines without "=" or with nothing after it are skipped. An empty location must not enter
      // the map, because DoGetStorageLocation looks at its last character.
      if (eq == std::string::npos || eq + 1 == line.size()) continue;
      try {
        std::size_t used = 0;
        const int id = std::stoi(line.substr(0, eq), &used);
        // The whole key has to be a number: "12=/mnt/a" gives an override for storage 12, while
        // for "12a=/mnt/a" std::stoi uses only 2 of 3 characters and the line is ignored.
        if (used == eq) overrides_[id] = line.substr(eq + 1);
      } catch (const std::exception&) {  // a key that is no storage ID is no override
      }
    }
  });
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
  // The override locations live in a section of their own, so they are written separately from the
  // settings above.
  FlushOverrideLocations();
}

// The database ID is part of the section name because storage IDs mean something only within one
// database; two databases on one workstation keep separate overrides.
void TKestrovaDBPro::OverrideSection(std::string& category, std::string& section) {
  category = ccDB;
  section = "Storages " + GetDatabaseID();
}

void TKestrovaDBPro::OpenConnection(const std::string& user, const std::string& password) {
  std::shared_ptr<sql::Connection> connection = sql::DriverManager::Default().GetConnectionWithLogin(
      "zdbc:" + protocol_ + "://" + host_ + "/" + database_, user, password);
  connection->SetAutoCommit(false);
  // Strings are UTF-8 here and the layer keeps the session on UTF8; another configured encoding
  // (a setting from a Windows workstation) is reported instead of garbling the texts.
  if (!encoding_.empty()) {
    try {
      // A refused encoding is no reason to give up the connection: the error ends in a warning and
      // connecting goes on.
      connection->SetClientEncoding(encoding_);
    } catch (const sql::SqlError&) {
      LogWarning(
          TrFormat("Client encoding %s of %s is not used: strings are UTF-8", {encoding_, CaptionNoLock()}));
    }
  }
  // With this setting off, PostgreSQL reads a backslash in an ordinary '...' literal as an escape
  // character, which matters for any SQL text with literals run on this connection.
  connection->CreateStatement()->Execute("SET standard_conforming_strings TO off");
  // Must come before the two calls below, as ReadUserLevel already queries through Conn().
  SetConnection(connection);
  try {
    ReadUserLevel();
    TKestrovaDB::DoConnect();
  } catch (...) {
    // If reading the level or the base check fails, the half-finished connection is dropped before
    // the error passes on.
    SetConnection(nullptr);
    throw;
  }
}

void TKestrovaDBPro::ReadUserLevel() {
  // Here r2 is the login itself and r1 a role it belongs to. The join covers direct memberships
  // only, not those that come through another role.
  sql::ResultSet rows = Conn()->CreateStatement()->ExecuteQuery(
      "SELECT r1.rolname FROM pg_roles r1, pg_roles r2, pg_auth_members am WHERE am.roleid=r1.oid AND "
      "am.member=r2.oid AND r2.rolname=USER");
  std::vector<std::string> roles;
  while (rows.Next())
    roles.push_back(rows.GetString(1));
  TDBUserLevel level = ulAdmin;
  // Highest level first: a login in several roles gets the highest of them.
  for (auto it = kDBUserLevels.rbegin(); it != kDBUserLevels.rend(); ++it) {
    // PostgreSQL folds unquoted role names to lower case, so the names are compared without regard
    // to case.
    const std::string name = DBUserLevelToRoleName(*it);
    if (std::any_of(roles.begin(), roles.end(),
                    [&](const std::string& role) { return SameTextIgnoringCase(role, name); })) {
      level = *it;
      break;
    }
  }
  SetUserLevelNoLock(level);
}

// A login given through ConnectWithLogin takes precedence over the configured user, so a later
// reconnect stays with the same person until Deactivate.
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
      // Remembered only once the connection stands: a failed attempt leaves the earlier session
      // login, if any, unchanged for the next reconnect.
      sessionLogin_ = Login{user, password};
      SetState(dsConnected);
      SendMessage(kDatabaseConnectedMessage);
    } catch (const std::exception& e) {
      // The failure is recorded in the object's state and also thrown, so the caller learns the
      // reason directly.
      SetErrorMessage(e.what());
      SetState(dsDisconnected);
      throw;
    }
  });
}

// Forgets the session login after the base has deactivated, so the next connection uses the
// configured user again.
void TKestrovaDBPro::Deactivate() {
  TKestrovaDB::Deactivate();
  sessionLogin_.reset();
}

// PostgreSQL advances a sequence atomically and does not take the step back on rollback. Keys are
// therefore unique across workstations even without a transaction, but a transaction that is
// rolled back or run again leaves gaps.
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
  // At this level PostgreSQL aborts a transaction that cannot be fitted into a serial order with
  // the others, even at COMMIT. That error is what IsRetryableConflict recognizes, so the whole
  // body has to run again, not just the failed statement.
  Updating(*this,
           [&] { Conn()->CreateStatement()->Execute("START TRANSACTION ISOLATION LEVEL SERIALIZABLE"); });
}

void TKestrovaDBPro::CommitTransaction() {
  Updating(*this, [&] { Conn()->CreateStatement()->Execute("COMMIT"); });
}

void TKestrovaDBPro::RollbackTransaction() {
  Updating(*this, [&] {
    // Without a connection or an open transaction there is nothing to undo, for instance after the
    // server has gone.
    if (Connection() && Connection()->InTransaction()) Connection()->Rollback();
  });
}

// Waits in the calling thread before it answers true. The attempts include the first run, so a
// limit of 5 would allow four repeats; the kind of transaction chooses the limit.
bool TKestrovaDBPro::RetryTransaction(const std::exception& error, int attempt, TTransactionKind kind) {
  const int attempts = kind == TTransactionKind::PlayLog ? kProPlayLogAttempts : kProTransactionAttempts;
  if (attempt >= attempts || !IsRetryableConflict(error)) return false;
  // 20, 40, 80 ms ... up to 1 s, and up to 20 ms more, so that two workstations do not meet again
  // in step.
  const int waitMs = std::min(20 << std::min(attempt - 1, 6), 1000) + static_cast<int>(jitter_() % 21);
  std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
  return true;
}

Ref<IDatabaseSearchHandler> TKestrovaDBPro::DoSearchItems(const std::string& searchString,
                                                          const Ref<IPlaylist>& resultPlaylist) {
  // "%" and "_" in the text stay wildcards of ILIKE; the text is bound, never part of the SQL.
  auto statement = Conn()->PrepareStatement(
      "SELECT idx, title, artists, duration FROM items WHERE title ILIKE ? OR artists ILIKE ?");
  // "abc" becomes "%abc%" and so matches anywhere in the title or the artists; an empty text
  // matches every row in which one of the two is not NULL.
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
  // The number of changed rows tells whether the name exists; only when it is zero does the insert
  // below run, so no uniqueness constraint on the name is needed for replacing.
  if (update->ExecuteUpdatePrepared() > 0) return;
  auto insert = Conn()->PrepareStatement("INSERT INTO config (name, value) VALUES (?,?)");
  insert->SetString(1, name);
  insert->SetString(2, value);
  insert->ExecuteUpdatePrepared();
}

void TKestrovaDBPro::LogText(TLogCategory category, const std::string& text) {
  // Without an instance or a logger the text is dropped silently, so callers need not check for
  // either.
  if (Ref<ILogger> logger = Instance() ? Instance()->GetLogger() : nullptr) logger->SystemLog(category, text);
}

std::string TKestrovaDBPro::GetOverrideLocation(std::int32_t index) {
  return Updating(*this, [&] {
    const auto it = overrides_.find(index);
    // An empty result means that there is no override, which is unambiguous because empty
    // locations are not kept in the map.
    return it == overrides_.end() ? std::string() : it->second;
  });
}

void TKestrovaDBPro::SetOverrideLocation(std::int32_t index, const std::string& value) {
  Updating(*this, [&] {
    // Setting an empty location removes the override. The change is in memory only until
    // FlushOverrideLocations writes it.
    if (value.empty())
      overrides_.erase(index);
    else
      overrides_[index] = value;
  });
}

void TKestrovaDBPro::FlushOverrideLocations() {
  Updating(*this, [&] {
    std::string category, section;
    OverrideSection(category, section);
    Ref<IConfiguration> config = Instance()->GetConfig();
    // The section is cleared first, because writing the remaining entries alone would leave
    // removed overrides in the configuration, to return at the next load.
    config->EraseSection(category, section);
    for (const auto& [id, location] : overrides_)
      config->WriteString(category, section, std::to_string(id), location);
  });
}

// An override replaces the stored location entirely and is used as written, apart from the
// trailing "/"; storages without one go through the base class. Expects to run inside the update,
// as it reads the map without taking the lock.
std::string TKestrovaDBPro::DoGetStorageLocation(std::int32_t storage) {
  const auto it = overrides_.find(storage);
  if (it == overrides_.end()) return TKestrovaDB::DoGetStorageLocation(storage);
  // File names are the location followed by the relative name, as with the stored locations.
  const std::string& location = it->second;
  // "/mnt/a" becomes "/mnt/a/". Calling back() needs a non-empty text, which DoLoadConfig and
  // SetOverrideLocation ensure.
  return location.back() == '/' ? location : location + "/";
}

// Gives the play log a thread of its own at lower priority, so the dispatch thread does not wait
// for the server or for the pauses between retries.
void TKestrovaDBPro::CreateMessageQueue() {
  messageQueue_ =
      std::make_unique<TThreadMessageQueue>(Instance(), std::string(ClassType().ClassName()), tpLower);
}

// Builds PlaylistCache/<database ID>/<station> below the root folder, or an empty path when the ID
// cannot serve as a folder name. Nothing is created on disk here.
std::filesystem::path TKestrovaDBPro::CacheFolder(std::uint32_t station, bool logError) {
  const std::string id = GetDatabaseID();
  const std::filesystem::path root = std::filesystem::path(Instance()->GetRootFolder()) / "PlaylistCache";
  // One plain folder name: SafeJoin keeps the name inside the root, and it must be one level deep
  // (an ID "a/b" stays inside as well, but is no folder of its own).
  const std::filesystem::path folder =
      id.empty() || id.find('\\') != std::string::npos ? std::filesystem::path() : SafeJoin(root, id);
  // Comparing the parent with the root refuses IDs of more than one level; "." and ".." have to be
  // named separately, since they pass as a single level but are no folder of their own.
  if (folder.empty() || folder.parent_path() != root || folder.filename() == "." ||
      folder.filename() == "..") {
    if (logError)
      LogText(lcError, TrFormat("No playlist cache for %s: the database ID %s is no folder name",
                                {CaptionNoLock(), id}));
    return {};
  }
  // Hour playlists differ by station, so each station gets its own folder and the file name needs
  // only the hour.
  return folder / std::to_string(station);
}

std::filesystem::path TKestrovaDBPro::CacheFileName(std::uint32_t station, TDateTime slot) {
  return Updating(*this, [&]() -> std::filesystem::path {
    const std::filesystem::path folder = CacheFolder(station, false);
    if (folder.empty()) return {};
    // Any time within an hour leads to the same file: 14:37 on 5 March 2024 gives
    // "2024-03-05-14.kxp". DoConnectedTick writes and CacheFileHour reads this same form, so the
    // three must change together.
    return folder / (FormatDateTime("yyyy-mm-dd-hh", StartOfTheHour(slot)) + ".kxp");
  });
}

// Returns the server's playlist when it can be loaded. Otherwise the cache file of that hour is
// used, and if there is none, the caller gets the server's error unchanged.
Ref<IPlaylist> TKestrovaDBPro::GetPlaylist(TDateTime slot) {
  std::exception_ptr serverError;
  std::filesystem::path cacheFile;
  Ref<IPlaylist> result = Updating(*this, [&]() -> Ref<IPlaylist> {
    try {
      CheckConnected();
      return DoGetPlaylist(slot);
    } catch (const std::exception&) {
      // The error is kept rather than handled here, so that the lock is released before the disk
      // is touched. The file name is worked out now, while station and database ID are still
      // guarded.
      serverError = std::current_exception();
      cacheFile = CacheFileName(GetStation(), slot);
      return nullptr;
    }
  });
  if (!serverError) return result;
  // The file is read after the lock is released: the server may be gone for a while, and other
  // callers of this database should not wait for the disk as well.
  std::error_code ec;
  if (cacheFile.empty() || !std::filesystem::exists(cacheFile, ec)) std::rethrow_exception(serverError);
  LogText(lcWarning, TrFormat("Using playlist cache file %s", {cacheFile.string()}));
  try {
    return Instance()->GetFactory()->CreatePlaylistFromFile(cacheFile.string());
  } catch (const std::exception& cacheError) {
    // Both errors are joined into one message: the unreadable cache file is only the second
    // problem, and the server's error explains why it was needed.
    std::string original;
    try {
      std::rethrow_exception(serverError);
    } catch (const std::exception& e) {
      original = e.what();
    }
    throw EMessage(
        TrFormat("%s (playlist cache file %s: %s)", {original, cacheFile.string(), cacheError.what()}));
  }
}

// Only plans a caching run, with folder, station and hours fixed at this moment; AfterConnectCycle
// does the slow part.
void TKestrovaDBPro::DoConnectedTick() {
  pendingCache_.reset();
  // Caching is meant for workstations in playout mode; zero or fewer hours switch it off.
  if (!Instance()->GetPlayoutMode() || cacheHours_ <= 0) return;
  const TDateTime now = Now();
  // Times count in days, so an interval of 5 minutes is 5 / 1440, about 0.0035. A last time of 0
  // means that no run has been planned yet, and the first one starts at once.
  if (lastCacheTime_.Value != 0.0 && now.Value - lastCacheTime_.Value <= cacheInterval_ / (24.0 * 60.0))
    return;
  // Set before the folder is checked, so that an unusable database ID is logged once per interval
  // and not at every tick.
  lastCacheTime_ = now;
  LogText(lcDebug, TrFormat("Caching playlists for %s", {CaptionNoLock()}));
  const std::filesystem::path folder = CacheFolder(GetStation(), true);
  if (folder.empty()) return;
  CacheRun run;
  run.folder = folder;
  run.station = GetStation();
  run.firstHour = StartOfTheHour(now);
  // The current hour is number 0: with 24 hours and a start at 14:00, the last file is that of
  // 13:00 the next day.
  for (int i = 0; i < cacheHours_; ++i) {
    const TDateTime hour = HourAfter(run.firstHour, i);
    run.hours.emplace_back(folder / (FormatDateTime("yyyy-mm-dd-hh", hour) + ".kxp"), hour);
  }
  pendingCache_ = std::move(run);
}

// Writes the planned hour files, then deletes those of past hours. As nothing may leave a noexcept
// function, errors of loading, saving and deleting are caught and logged here.
void TKestrovaDBPro::AfterConnectCycle() noexcept {
  // The connect thread alone sets and takes it, so it needs no lock.
  std::optional<CacheRun> run;
  // Swapping with an empty value takes the plan out, so it is carried out once only.
  run.swap(pendingCache_);
  if (!run) return;
  try {
    std::filesystem::create_directories(run->folder);
  } catch (const std::exception& e) {
    LogText(lcError, TrFormat("Error creating playlist cache file %s: %s", {run->folder.string(), e.what()}));
    return;
  }
  for (const auto& entry : run->hours) {
    // Named references: clang 14 does not let a lambda capture a structured binding.
    const std::filesystem::path& file = entry.first;
    const auto& hour = entry.second;
    if (Destroying()) return;
    try {
      // The lock is held for one hour's loading at a time, which lets other callers in between,
      // and saving to disk happens after it is released.
      Ref<IPlaylist> playlist = Updating(*this, [&]() -> Ref<IPlaylist> {
        if (GetState() != dsConnected) return nullptr;
        return LoadHourPlaylist(run->station, hour);
      });
      // Leaves the clean-up out as well, so older files stay until a run gets through all its
      // hours.
      if (!playlist) return;  // the connection went; the next run after the reconnect caches
      playlist->SaveToFile(file.string());
    } catch (const std::exception& e) {
      // A failed hour does not stop the others; the loop goes on with the next one.
      LogText(lcError, TrFormat("Error creating playlist cache file %s: %s", {file.string(), e.what()}));
    }
  }
  try {
    ForEachFile(run->folder, false, [&](const std::filesystem::path& file) {
      const std::optional<TDateTime> hour = CacheFileHour(file.filename().string());
      // The current hour's file is kept and earlier ones go. The margin of 1e-9 days, about 0.09
      // ms, absorbs rounding between the hour decoded from the name and the computed one. Files
      // with other names give no hour and stay.
      if (hour && hour->Value < run->firstHour.Value - 1e-9) {
        LogText(lcDebug, TrFormat("Deleting playlist cache file %s", {file.string()}));
        std::error_code ec;
        // remove() also returns false when the file is already gone; only a set error code is a
        // real failure.
        if (!std::filesystem::remove(file, ec) && ec)
          LogText(lcError,
                  TrFormat("Error deleting playlist cache file %s: %s", {file.string(), ec.message()}));
      }
      return true;
    });
  } catch (const std::exception& e) {
    LogText(lcError, TrFormat("Error deleting playlist cache file %s: %s", {run->folder.string(), e.what()}));
  }
}

}  // namespace kes
