/*
 * Keeps the connection details of a user-described SQL store in the configuration and opens the
 * store with them. Loading fills the fields, DoConnect builds a URL from them and hands the new
 * connection to the base class, and derived databases then reach it through Conn() for their
 * queries.
 */
#include "DB/vendors/ConfigurableZeosDatabase.h"

#include "core/interfaces/IConfiguration.h"
#include "platform/sql/Sql.h"

namespace kes {

TBaseConfigurableZeosDatabase::TBaseConfigurableZeosDatabase(Ref<IInstanceData> instance)
    : TBaseZeosDatabase(std::move(instance)) {
  SetPingConnection(false);
}

// User and protocol are left out, so two configurations of one class with equal host and database
// share an ID.
std::string TBaseConfigurableZeosDatabase::GetUniqueID() {
  return ClassType().GetClassID() + ":" + GetHost() + ":" + GetDatabase();
}

std::string TBaseConfigurableZeosDatabase::DoGetCaption() {
  return ClassType().GetClassDescription() + " (" + GetHost() + ")";
}

void TBaseConfigurableZeosDatabase::DoLoadConfig(const std::string& category, const std::string& section) {
  TBaseZeosDatabase::DoLoadConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  SetProtocol(config->ReadString(category, section, "Protocol", ""));
  SetHost(config->ReadString(category, section, "Host", ""));
  SetDatabase(config->ReadString(category, section, "Database", ""));
  SetUser(config->ReadString(category, section, "User", ""));
  // The password has its own pair of calls; this and DoSaveConfig must stay on the same pair and
  // key.
  SetPassword(config->ReadPassword(category, section, "Password", ""));
}

void TBaseConfigurableZeosDatabase::DoSaveConfig(const std::string& category, const std::string& section) {
  TBaseZeosDatabase::DoSaveConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  config->WriteString(category, section, "Protocol", GetProtocol());
  config->WriteString(category, section, "Host", GetHost());
  config->WriteString(category, section, "Database", GetDatabase());
  config->WriteString(category, section, "User", GetUser());
  config->WritePassword(category, section, "Password", GetPassword());
}

void TBaseConfigurableZeosDatabase::DoConnect() {
  const std::string url = "zdbc:" + GetProtocol() + "://" + GetHost() + "/" + GetDatabase();
  SetConnection(sql::DriverManager::Default().GetConnectionWithLogin(url, GetUser(), GetPassword()));
}

sql::Connection& TBaseConfigurableZeosDatabase::Conn() {
  CheckConnected();
  return *Connection();
}

}  // namespace kes
