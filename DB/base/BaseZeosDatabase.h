#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/database/BaseDatabase.h"
#include "core/interfaces/ISQLDatabase.h"
#include "core/types/Variant.h"
#include "platform/sql/Connection.h"

namespace kes {

/// The longest column text that a browse-tree caption or node key takes, in characters.
inline constexpr std::size_t kTreeTextMaxChars = 255;

/// Base of every database reached through the SQL layer: holds the open connection (opened by
/// the backend's DoConnect, which stores it with SetConnection), tests it by pinging the server
/// when PingConnection is set, runs SQL text and fills browse-tree levels from queries. Same
/// threading as TBaseDatabase: everything here runs inside the database's update, and the
/// connection's own lock is taken after it. Holds the connection by shared reference.
class TBaseZeosDatabase : public TBaseDatabase, public virtual ISQLDatabase {
  KES_CLASS(TBaseZeosDatabase, TBaseDatabase)
 public:
  using TBaseDatabase::TBaseDatabase;

  std::shared_ptr<sql::Connection> GetConnection() override;
  bool GetPingConnection() { return GetBooleanValue(pingConnection_); }
  void SetPingConnection(bool value) { SetBooleanValue(pingConnection_, value, cdDBOther); }

 protected:
  /// True without a ping unless PingConnection is set; then exactly when the server answers.
  bool ConnectionAlive() override;
  /// Drops the reference; the layer closes the connection when the last holder lets go.
  void DoDisconnect() override;
  void DoExecuteSQL(const std::string& sql) override;

  /// The connection while connected (null otherwise); inside the update.
  const std::shared_ptr<sql::Connection>& Connection() const noexcept { return connection_; }
  /// Stores the connection DoConnect opened; inside the update.
  void SetConnection(std::shared_ptr<sql::Connection> connection) { connection_ = std::move(connection); }

  /// Adds one node of `nodeType` under `parent` per row of the query: the caption is
  /// `captionFormat` with a "%s" per caption column (0-based), the node key `dataFormat` with the
  /// data columns (empty without data columns), each column text cut at kTreeTextMaxChars; the
  /// duration comes from the 1-based `durationColumn` (none below 1). Parameters are bound in
  /// order from 1. Errors of the layer (a bad column, SQL errors) pass to the caller; the row
  /// that raised adds no node. Inside the update.
  void FillTreeFromQuery(const Ref<IDatabaseTree>& tree, std::uint32_t parent, const std::string& sql,
                         const TVariantArray& parameters, TDatabaseTreeNodeType nodeType,
                         const std::string& captionFormat, const std::vector<int>& captionColumns,
                         const std::string& dataFormat, const std::vector<int>& dataColumns,
                         int durationColumn, bool expectChildren);
  /// The same on a statement prepared by the caller.
  void FillTreeFromQuery(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                         sql::PreparedStatement& statement, const TVariantArray& parameters,
                         TDatabaseTreeNodeType nodeType, const std::string& captionFormat,
                         const std::vector<int>& captionColumns, const std::string& dataFormat,
                         const std::vector<int>& dataColumns, int durationColumn, bool expectChildren);

 private:
  bool pingConnection_ = false;
  std::shared_ptr<sql::Connection> connection_;
};
KES_DEFINE_CLASS(TBaseZeosDatabase)

}  // namespace kes
