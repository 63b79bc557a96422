#include "platform/sql/ResultSet.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "platform/sql/SqlError.h"

namespace kes::sql {

namespace {

// SQLSTATEs of read errors, so that callers may tell them from server errors.
constexpr const char* kInvalidCursorState = "24000";
constexpr const char* kInvalidColumnIndex = "07009";
constexpr const char* kOutOfRange = "22003";
constexpr const char* kInvalidCast = "22018";

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

[[noreturn]] void CannotConvert(std::string_view text, std::string_view type) {
  throw SqlError("Cannot convert \"" + std::string(text) + "\" to " + std::string(type), 0, kInvalidCast);
}

std::int64_t FromDouble(double value) {
  // Reals truncate towards zero; the bounds are exact powers of two, so the comparison is exact.
  if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0))
    throw SqlError("Value " + FormatDouble(value) + " is out of range for a 64-bit integer", 0, kOutOfRange);
  return static_cast<std::int64_t>(std::trunc(value));
}

std::int64_t ParseInteger(std::string_view raw) {
  const std::string_view text = Trim(raw);
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::int64_t value = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (!digits.empty() && ptr == digits.data() + digits.size()) {
    if (ec == std::errc::result_out_of_range)
      throw SqlError("Value " + std::string(text) + " is out of range for a 64-bit integer", 0, kOutOfRange);
    if (ec == std::errc()) return value;
  }
  // Numeric text with a fraction ("12.50" from a numeric column) truncates like a real.
  double real = 0;
  const auto [rptr, rec] = std::from_chars(digits.data(), digits.data() + digits.size(), real);
  if (digits.empty() || rec != std::errc() || rptr != digits.data() + digits.size() || !std::isfinite(real))
    CannotConvert(raw, "an integer");
  return FromDouble(real);
}

double ParseReal(std::string_view raw) {
  std::string_view text = Trim(raw);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (EqualsNoCase(text, "NaN")) return std::numeric_limits<double>::quiet_NaN();
  if (EqualsNoCase(text, "Infinity")) return std::numeric_limits<double>::infinity();
  if (EqualsNoCase(text, "-Infinity")) return -std::numeric_limits<double>::infinity();
  double value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size())
    CannotConvert(raw, "a real number");
  return value;
}

struct ToInt64 {
  std::int64_t operator()(std::monostate) const { return 0; }
  std::int64_t operator()(bool v) const { return v ? 1 : 0; }
  std::int64_t operator()(std::int32_t v) const { return v; }
  std::int64_t operator()(std::int64_t v) const { return v; }
  std::int64_t operator()(double v) const { return FromDouble(v); }
  std::int64_t operator()(const std::string& v) const { return ParseInteger(v); }
  std::int64_t operator()(const Timestamp& v) const { CannotConvert(FormatTimestamp(v), "an integer"); }
  std::int64_t operator()(const Date& v) const { CannotConvert(FormatDate(v), "an integer"); }
};

struct ToText {
  std::string operator()(std::monostate) const { return {}; }
  std::string operator()(bool v) const { return v ? "True" : "False"; }
  std::string operator()(std::int32_t v) const { return std::to_string(v); }
  std::string operator()(std::int64_t v) const { return std::to_string(v); }
  std::string operator()(double v) const { return FormatDouble(v); }
  std::string operator()(const std::string& v) const { return v; }
  std::string operator()(const Timestamp& v) const { return FormatTimestamp(v); }
  std::string operator()(const Date& v) const { return FormatDate(v); }
};

struct ToReal {
  double operator()(std::monostate) const { return 0; }
  double operator()(bool v) const { return v ? 1 : 0; }
  double operator()(std::int32_t v) const { return v; }
  double operator()(std::int64_t v) const { return static_cast<double>(v); }
  double operator()(double v) const { return v; }
  double operator()(const std::string& v) const { return ParseReal(v); }
  double operator()(const Timestamp& v) const { CannotConvert(FormatTimestamp(v), "a real number"); }
  double operator()(const Date& v) const { CannotConvert(FormatDate(v), "a real number"); }
};

struct ToTimestamp {
  Timestamp operator()(std::monostate) const { return Timestamp{}; }
  Timestamp operator()(bool v) const { CannotConvert(v ? "True" : "False", "a timestamp"); }
  Timestamp operator()(std::int32_t v) const { CannotConvert(std::to_string(v), "a timestamp"); }
  Timestamp operator()(std::int64_t v) const { CannotConvert(std::to_string(v), "a timestamp"); }
  Timestamp operator()(double v) const { CannotConvert(FormatDouble(v), "a timestamp"); }
  Timestamp operator()(const std::string& v) const {
    const auto t = ParseTimestamp(Trim(v));
    if (!t) CannotConvert(v, "a timestamp");
    return *t;
  }
  Timestamp operator()(const Timestamp& v) const { return v; }
  Timestamp operator()(const Date& v) const { return Timestamp{v.year, v.month, v.day, 0, 0, 0, 0}; }
};

}  // namespace

ResultSet::ResultSet(std::vector<std::string> columnNames, std::vector<std::vector<Value>> rows)
    : columnNames_(std::move(columnNames)), rows_(std::move(rows)) {}

bool ResultSet::Next() {
  if (closed_) throw SqlError("The result set is closed", 0, kInvalidCursorState);
  if (next_ <= rows_.size()) ++next_;
  return next_ <= rows_.size();
}

void ResultSet::BeforeFirst() {
  next_ = 0;
}

void ResultSet::Close() {
  closed_ = true;
  rows_.clear();
  next_ = 0;
}

const std::string& ResultSet::GetColumnName(int column) const {
  if (column < 1 || column > GetColumnCount())
    throw SqlError("Column index " + std::to_string(column) + " is out of range (1.." +
                       std::to_string(GetColumnCount()) + ")",
                   0, kInvalidColumnIndex);
  return columnNames_[static_cast<std::size_t>(column - 1)];
}

int ResultSet::FindColumn(std::string_view name) const {
  for (std::size_t i = 0; i < columnNames_.size(); ++i)
    if (EqualsNoCase(columnNames_[i], name)) return static_cast<int>(i + 1);
  return 0;
}

const Value& ResultSet::Cell(int column) const {
  if (closed_) throw SqlError("The result set is closed", 0, kInvalidCursorState);
  if (next_ == 0 || next_ > rows_.size())
    throw SqlError(next_ == 0 ? "No current row: Next() was not called" : "No current row: past the last row",
                   0, kInvalidCursorState);
  GetColumnName(column);
  return rows_[next_ - 1][static_cast<std::size_t>(column - 1)];
}

bool ResultSet::IsNull(int column) const {
  return std::holds_alternative<std::monostate>(Cell(column));
}

const Value& ResultSet::GetValue(int column) const {
  return Cell(column);
}

std::string ResultSet::GetString(int column) const {
  return std::visit(ToText{}, Cell(column));
}

std::int64_t ResultSet::GetLong(int column) const {
  return std::visit(ToInt64{}, Cell(column));
}

std::int32_t ResultSet::GetInt(int column) const {
  const std::int64_t value = GetLong(column);
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
    throw SqlError("Value " + std::to_string(value) + " of column " + std::to_string(column) +
                       " is out of range for a 32-bit integer",
                   0, kOutOfRange);
  return static_cast<std::int32_t>(value);
}

std::uint8_t ResultSet::GetByte(int column) const {
  const std::int64_t value = GetLong(column);
  if (value < 0 || value > 255)
    throw SqlError("Value " + std::to_string(value) + " of column " + std::to_string(column) +
                       " is out of range for a byte",
                   0, kOutOfRange);
  return static_cast<std::uint8_t>(value);
}

double ResultSet::GetDouble(int column) const {
  return std::visit(ToReal{}, Cell(column));
}

bool ResultSet::GetBoolean(int column) const {
  const Value& cell = Cell(column);
  if (const auto* text = std::get_if<std::string>(&cell)) {
    const std::string_view t = Trim(*text);
    for (const std::string_view yes : {"t", "true", "y", "yes", "on"})
      if (EqualsNoCase(t, yes)) return true;
    double real = 0;
    const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), real);
    return !t.empty() && ec == std::errc() && ptr == t.data() + t.size() && real != 0;
  }
  if (std::holds_alternative<Timestamp>(cell) || std::holds_alternative<Date>(cell))
    CannotConvert(std::visit(ToText{}, cell), "a boolean");
  return std::visit(ToReal{}, cell) != 0;
}

Timestamp ResultSet::GetTimestamp(int column) const {
  return std::visit(ToTimestamp{}, Cell(column));
}

Date ResultSet::GetDate(int column) const {
  const Timestamp t = GetTimestamp(column);
  return Date{t.year, t.month, t.day};
}

}  // namespace kes::sql
