#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kes::sql {

/// A civil date and time without a time zone, as SQL `timestamp` columns hold it (the local time
/// of the station). Plain value; any thread. Conversion to the core's day-count date lies with
/// the caller, so that this layer needs nothing of the core.
struct Timestamp {
  int year = 1899;
  int month = 12;
  int day = 30;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int microsecond = 0;
  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
};

/// A civil date, as SQL `date` columns hold it. Plain value; any thread.
struct Date {
  int year = 1899;
  int month = 12;
  int day = 30;
  friend auto operator<=>(const Date&, const Date&) = default;
};

/// One parameter or column value. `std::monostate` is SQL NULL. The 32- and 64-bit integers stay
/// apart because PostgreSQL receives them as int4 and int8.
using Value =
    std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, std::string, Timestamp, Date>;

/// True when the fields form a real calendar date (years 1 to 9999) and time of day.
bool IsValid(const Timestamp& t);
bool IsValid(const Date& d);

/// "YYYY-MM-DD HH:MM:SS", with ".ffffff" only when the microseconds are not zero.
std::string FormatTimestamp(const Timestamp& t);
/// "YYYY-MM-DD".
std::string FormatDate(const Date& d);

/// Parses "YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS[.fraction]]" (a 'T' may stand for the blank) and
/// ignores a trailing zone ("Z", "+HH", "+HH:MM", as PostgreSQL prints `timestamptz` in the
/// session's zone). Empty when the text is not such a value or not a real date.
std::optional<Timestamp> ParseTimestamp(std::string_view text);
std::optional<Date> ParseDate(std::string_view text);

/// The shortest text that reads back as the same double ("NaN", "Infinity", "-Infinity" for the
/// special values, as PostgreSQL spells them).
std::string FormatDouble(double value);

}  // namespace kes::sql
