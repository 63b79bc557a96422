/*
 * Runs SQL over one shared connection and turns query rows into browse-tree nodes. The connection
 * is empty until the backend's connect step stores it and again after DoDisconnect. The text form
 * of FillTreeFromQuery checks the connection and prepares the statement, then passes it to the
 * statement form, which binds, executes and adds the nodes.
 */
#include "DB/base/BaseZeosDatabase.h"

#include <string_view>
#include <utility>

#include "DB/base/SqlVariant.h"
#include "core/tools/TextTools.h"
#include "platform/sql/ResultSet.h"

namespace kes {

namespace {

/// The format with the row's texts of `columns` (0-based), each cut for the tree.
std::string RowText(sql::ResultSet& rows, const std::string& format, const std::vector<int>& columns) {
  std::vector<std::string> texts;
  texts.reserve(columns.size());
  // Callers count columns from 0, the result set from 1: columns {0, 2} with the format "%s - %s"
  // read result columns 1 and 3.
  for (int column : columns)
    texts.push_back(Utf8Left(rows.GetString(column + 1), kTreeTextMaxChars));
  // The views point into the strings of texts, so they are made only after that vector is
  // complete, and it must outlive the formatting.
  const std::vector<std::string_view> args(texts.begin(), texts.end());
  return FormatStrings(format, args);
}

}  // namespace

// The caller gets its own shared reference, so a connection in use stays open even if the database
// disconnects meanwhile.
std::shared_ptr<sql::Connection> TBaseZeosDatabase::GetConnection() {
  return Updating(*this, [&] {
    CheckConnected();
    return connection_;
  });
}

// Without PingConnection even a null connection counts as alive; with it, null counts as dead and
// isn't pinged.
bool TBaseZeosDatabase::ConnectionAlive() {
  if (!pingConnection_) return true;
  return connection_ && connection_->PingServer() == 0;
}

void TBaseZeosDatabase::DoDisconnect() {
  connection_.reset();
}

// Uses the connection without a check, so the caller must make sure it is open.
void TBaseZeosDatabase::DoExecuteSQL(const std::string& sql) {
  connection_->CreateStatement()->Execute(sql);
}

void TBaseZeosDatabase::FillTreeFromQuery(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                                          const std::string& sql, const TVariantArray& parameters,
                                          TDatabaseTreeNodeType nodeType, const std::string& captionFormat,
                                          const std::vector<int>& captionColumns,
                                          const std::string& dataFormat, const std::vector<int>& dataColumns,
                                          int durationColumn, bool expectChildren) {
  CheckConnected();
  const std::unique_ptr<sql::PreparedStatement> statement = connection_->PrepareStatement(sql);
  FillTreeFromQuery(tree, parent, *statement, parameters, nodeType, captionFormat, captionColumns, dataFormat,
                    dataColumns, durationColumn, expectChildren);
}

void TBaseZeosDatabase::FillTreeFromQuery(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                                          sql::PreparedStatement& statement, const TVariantArray& parameters,
                                          TDatabaseTreeNodeType nodeType, const std::string& captionFormat,
                                          const std::vector<int>& captionColumns,
                                          const std::string& dataFormat, const std::vector<int>& dataColumns,
                                          int durationColumn, bool expectChildren) {
  // The vector counts from 0 and SQL parameters from 1, so parameters[0] is bound to the first
  // placeholder.
  for (std::size_t i = 0; i < parameters.size(); ++i)
    statement.SetValue(static_cast<int>(i) + 1, ToSqlValue(parameters[i]));
  sql::ResultSet rows = statement.ExecuteQueryPrepared();
  const Ref<IDatabase> self(static_cast<IDatabase*>(this));
  while (rows.Next()) {
    // Every text of the row is read before the node is added, so a bad column adds nothing.
    std::string caption = RowText(rows, captionFormat, captionColumns);
    // Without data columns the key is empty, and dataFormat is ignored even if it holds fixed
    // text.
    std::string data = dataColumns.empty() ? std::string() : RowText(rows, dataFormat, dataColumns);
    // This column is already counted from 1, so nothing is added; 0 or less means the nodes get
    // duration 0.
    const TTimeValue duration = durationColumn >= 1 ? rows.GetLong(durationColumn) : 0;
    tree->AddNode(parent, self, nodeType, caption, expectChildren, duration, data);
  }
}

}  // namespace kes
