#pragma once

#include <string>

#include "DB/base/BaseZeosDatabase.h"
#include "core/interfaces/IConfigurableZeosDatabase.h"

namespace kes {

/// Browse tree kinds of the eldoDB and SAM Broadcaster stores.
inline constexpr TDatabaseTreeNodeType ntVendorArtists = ntCustom + 1;
inline constexpr TDatabaseTreeNodeType ntVendorArtist = ntCustom + 2;
inline constexpr TDatabaseTreeNodeType ntVendorRotations = ntCustom + 3;
inline constexpr TDatabaseTreeNodeType ntVendorRotation = ntCustom + 4;

/// Base of the databases that read another program's SQL store over a connection the user
/// describes (protocol, host, database, user, password): opens "zdbc:<protocol>://<host>/
/// <database>" with the login. Same threading as TBaseZeosDatabase; the fields are guarded by
/// the object's lock.
class TBaseConfigurableZeosDatabase : public TBaseZeosDatabase, public virtual IConfigurableZeosDatabase {
  KES_CLASS(TBaseConfigurableZeosDatabase, TBaseZeosDatabase)
 public:
  explicit TBaseConfigurableZeosDatabase(Ref<IInstanceData> instance);

  /// The class ID, ":", host, ":", database.
  std::string GetUniqueID() override;

  std::string GetProtocol() override { return GetStringValue(protocol_); }
  void SetProtocol(const std::string& value) override {
    SetStringValue(protocol_, value, cdDBConnectionDetails);
  }
  std::string GetHost() override { return GetStringValue(host_); }
  void SetHost(const std::string& value) override { SetStringValue(host_, value, cdDBConnectionDetails); }
  std::string GetDatabase() override { return GetStringValue(database_); }
  void SetDatabase(const std::string& value) override {
    SetStringValue(database_, value, cdDBConnectionDetails);
  }
  std::string GetUser() override { return GetStringValue(user_); }
  void SetUser(const std::string& value) override { SetStringValue(user_, value, cdDBConnectionDetails); }
  std::string GetPassword() override { return GetStringValue(password_); }
  void SetPassword(const std::string& value) override {
    SetStringValue(password_, value, cdDBConnectionDetails);
  }

 protected:
  /// The class description and the host: "eldoDB (studio)".
  std::string DoGetCaption() override;
  void DoLoadConfig(const std::string& category, const std::string& section) override;
  void DoSaveConfig(const std::string& category, const std::string& section) override;
  void DoConnect() override;

  /// The connection while connected; raises "Not connected." otherwise. Inside the update.
  sql::Connection& Conn();

 private:
  std::string protocol_;
  std::string host_;
  std::string database_;
  std::string user_;
  std::string password_;
};
KES_DEFINE_CLASS(TBaseConfigurableZeosDatabase)

}  // namespace kes
