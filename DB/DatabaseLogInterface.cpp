/*
 * Writes one database row change per item start or stop by running a user-configured SQL
 * statement. DoStartLog and DoStopLog hand their statement to Execute, which has BindLogStatement
 * split it into SQL text and parameter values, then prepares, runs and commits it. The connection
 * is shared state: it opens at the first event that needs it, serves later events, and is dropped
 * on failure or in Deactivate. The settings are loaded and saved per configuration section, after
 * the base class has handled its own.
 */
#include "DB/DatabaseLogInterface.h"

#include "core/i18n/Translation.h"
#include "core/interfaces/IConfiguration.h"
#include "core/tools/Placeholders.h"
#include "core/tools/RegExpr.h"
#include "platform/sql/Sql.h"

namespace kes {

namespace {

// The placeholder grammar of the expander: text before, the placeholder (letter and optional
// argument), the rest.
constexpr const char* kPlaceholderPattern = R"((.*?)(%(\S)(\{(.*?)\})?)(.*))";

}  // namespace

TBoundLogStatement BindLogStatement(std::string_view statement, const Ref<IInstanceData>& instance,
                                    const Ref<IPlaylistItem>& item, const std::string& uniqueID,
                                    TTimeValue duration, TDateTime time) {
  TBoundLogStatement bound;
  TRegExpr placeholder(kPlaceholderPattern);
  std::string rest(statement);
  // Each pass handles the leftmost placeholder, because the first group is lazy, and continues on
  // the text after it. "VALUES (%a, %b{x})" becomes "VALUES (?, ?)": the first pass takes "a" with
  // an empty argument and leaves ", %b{x})", the second takes "b" with the argument "x" and leaves
  // ")". Expanded values are never scanned again, so a "%" inside a title stays plain data.
  while (placeholder.Exec(rest)) {
    bound.sql += placeholder.Match(1);
    bound.sql += '?';
    bound.parameters.push_back(ExpandPlaceholder(item, instance, placeholder.Match(3), placeholder.Match(5),
                                                 duration, time, uniqueID));
    rest = placeholder.Match(6);
  }
  // What follows the last placeholder, or the whole statement when it has none.
  bound.sql += rest;
  return bound;
}

TDatabaseLogInterface::TDatabaseLogInterface(Ref<IInstanceData> instance)
    : TBaseLogInterface(std::move(instance)) {}

std::string TDatabaseLogInterface::Class::GetClassDescription() const {
  return Tr("SQL Database");
}

std::string TDatabaseLogInterface::GetURL() {
  return GetValue(url_);
}

void TDatabaseLogInterface::SetURL(const std::string& value) {
  SetValue(url_, value, kLogInterfaceAllChanges);
}

std::string TDatabaseLogInterface::GetUser() {
  return GetValue(user_);
}

void TDatabaseLogInterface::SetUser(const std::string& value) {
  SetValue(user_, value, kLogInterfaceAllChanges);
}

std::string TDatabaseLogInterface::GetPassword() {
  return GetValue(password_);
}

void TDatabaseLogInterface::SetPassword(const std::string& value) {
  SetValue(password_, value, kLogInterfaceAllChanges);
}

std::string TDatabaseLogInterface::GetStartStatement() {
  return GetValue(startStatement_);
}

void TDatabaseLogInterface::SetStartStatement(const std::string& value) {
  SetValue(startStatement_, value, kLogInterfaceAllChanges);
}

std::string TDatabaseLogInterface::GetStopStatement() {
  return GetValue(stopStatement_);
}

void TDatabaseLogInterface::SetStopStatement(const std::string& value) {
  SetValue(stopStatement_, value, kLogInterfaceAllChanges);
}

void TDatabaseLogInterface::DoStartLog(const Ref<IPlaylistItem>& item, const std::string& uniqueID) {
  // An empty statement turns off logging for this event, and no connection is opened for it. The
  // duration is 0 because the item is only starting.
  if (!startStatement_.empty()) Execute(startStatement_, item, uniqueID, 0);
}

void TDatabaseLogInterface::DoStopLog(const Ref<IPlaylistItem>& item, const std::string& uniqueID,
                                      TTimeValue duration) {
  if (!stopStatement_.empty()) Execute(stopStatement_, item, uniqueID, duration);
}

void TDatabaseLogInterface::Execute(const std::string& statement, const Ref<IPlaylistItem>& item,
                                    const std::string& uniqueID, TTimeValue duration) {
  // Binding comes before any use of the connection, so an expansion error leaves the kept
  // connection alone, and a second attempt sends the same values and the same time as the first.
  const TBoundLogStatement bound =
      BindLogStatement(statement, Instance(), item, uniqueID, duration, Instance()->FakeNow());
  const std::string url = "zdbc:" + url_;
  if (Instance()->GetOptions().Contains(goDebugMode)) {
    if (Ref<ILogger> logger = Instance()->GetLogger())
      logger->SystemLog(
          lcInfo, TrFormat("Database log: url=%s, user=%s", {sql::RedactSecrets(url_, password_), user_}));
  }
  const auto run = [&](sql::Connection& connection) {
    std::unique_ptr<sql::PreparedStatement> prepared = connection.PrepareStatement(bound.sql);
    // Marker numbers start at 1 while the vector starts at 0, so parameters[0] goes to the first
    // "?". Every value is bound as a string, and any conversion is left to the database.
    for (std::size_t i = 0; i < bound.parameters.size(); ++i)
      prepared->SetString(static_cast<int>(i + 1), bound.parameters[i]);
    prepared->ExecuteUpdatePrepared();
    connection.Commit();
  };
  // A connection that fails the ping is dropped here, so the code goes straight to a new one and
  // makes just one attempt.
  if (connection_ && connection_->PingServer() != 0) connection_ = nullptr;
  if (connection_) {
    try {
      run(*connection_);
      return;
    } catch (const std::exception&) {
      // Tried once more below on a new connection; that attempt's error is the one reported.
      connection_ = nullptr;
    }
  }
  // The kept connection is null on every path to this line. If the login throws, it stays null and
  // the next event tries to connect again.
  connection_ = sql::DriverManager::Default().GetConnectionWithLogin(url, user_, password_);
  try {
    run(*connection_);
  } catch (...) {
    // Dropped before the error goes on to the caller, so that the next event starts on a fresh
    // connection.
    connection_ = nullptr;
    throw;
  }
}

void TDatabaseLogInterface::Deactivate() {
  connection_ = nullptr;
  TBaseLogInterface::Deactivate();
}

void TDatabaseLogInterface::DoLoadConfig(const std::string& category, const std::string& section) {
  TBaseLogInterface::DoLoadConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  // The values go through SetValue with the same change flags as the property setters, so loading
  // counts as a change just like an edit does. A missing key loads as an empty string, which for
  // the two statements means that the event is not logged.
  SetValue(url_, config->ReadString(category, section, "URL", ""), kLogInterfaceAllChanges);
  SetValue(user_, config->ReadString(category, section, "User", ""), kLogInterfaceAllChanges);
  SetValue(password_, config->ReadPassword(category, section, "Password", ""), kLogInterfaceAllChanges);
  SetValue(startStatement_, config->ReadString(category, section, "StartStatement", ""),
           kLogInterfaceAllChanges);
  SetValue(stopStatement_, config->ReadString(category, section, "StopStatement", ""),
           kLogInterfaceAllChanges);
}

void TDatabaseLogInterface::DoSaveConfig(const std::string& category, const std::string& section) {
  TBaseLogInterface::DoSaveConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  config->WriteString(category, section, "URL", url_);
  config->WriteString(category, section, "User", user_);
  config->WritePassword(category, section, "Password", password_);
  config->WriteString(category, section, "StartStatement", startStatement_);
  config->WriteString(category, section, "StopStatement", stopStatement_);
}

std::string TDatabaseLogInterface::DoGetCaption() {
  return Tr("SQL Database");
}

}  // namespace kes
