#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sql/Value.h"

namespace kes::sql {

/// The rows of one query, read whole when the statement ran, so reading needs no lock on the
/// connection and may happen on another thread than the one that ran the query (one thread at a
/// time per result set). Columns count from 1; reading before Next() or after the end raises.
class ResultSet {
 public:
  ResultSet() = default;
  ResultSet(std::vector<std::string> columnNames, std::vector<std::vector<Value>> rows);

  /// Moves to the next row; false after the last one.
  bool Next();
  /// Goes back before the first row.
  void BeforeFirst();
  /// Drops the rows; reading afterwards raises.
  void Close();
  bool IsClosed() const { return closed_; }

  int GetColumnCount() const { return static_cast<int>(columnNames_.size()); }
  const std::string& GetColumnName(int column) const;
  /// The 1-based index of the column of that name (compared without regard to ASCII case), or 0.
  int FindColumn(std::string_view name) const;
  std::size_t GetRowCount() const { return rows_.size(); }

  bool IsNull(int column) const;
  const Value& GetValue(int column) const;
  /// NULL reads as "", integers in decimal, reals as their shortest round-trip text, booleans
  /// as "True"/"False", timestamps as "YYYY-MM-DD HH:MM:SS".
  std::string GetString(int column) const;
  /// NULL reads as 0; text is parsed, reals truncate. Out of range raises SqlError (22003).
  std::int32_t GetInt(int column) const;
  std::int64_t GetLong(int column) const;
  std::uint8_t GetByte(int column) const;
  double GetDouble(int column) const;
  /// Non-zero numbers and the texts "t", "true", "y", "yes", "on" (any case) are true.
  bool GetBoolean(int column) const;
  /// NULL reads as 1899-12-30 00:00 (day zero of the core's dates); text is parsed; numbers raise.
  Timestamp GetTimestamp(int column) const;
  Date GetDate(int column) const;

 private:
  const Value& Cell(int column) const;

  std::vector<std::string> columnNames_;
  std::vector<std::vector<Value>> rows_;
  std::size_t next_ = 0;  ///< the current row is next_ - 1
  bool closed_ = false;
};

}  // namespace kes::sql
