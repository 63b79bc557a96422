/*
 * Translates the core's dates and Variants into values the SQL layer can bind, and timestamps back
 * into dates. ToSqlValue picks the SQL type from the Variant's type and sends dates through
 * ToSqlTimestamp, so bound dates get the same millisecond rounding as direct calls.
 */
#include "DB/base/SqlVariant.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "core/object/Exceptions.h"
#include "core/types/DateTime.h"

namespace kes {

sql::Timestamp ToSqlTimestamp(TDateTime time) noexcept {
  constexpr std::int64_t kMsPerDay = 86'400'000;
  const double value = time.Value;
  // Truncation goes towards zero, so -1.25 gives day -1 and a fraction of 0.25, which is 06:00 on
  // 1899-12-29.
  std::int64_t days = static_cast<std::int64_t>(std::trunc(value));
  // The fraction counts forward within the day also before 1899-12-30, as the core's dates do.
  std::int64_t ms =
      std::llround(std::fabs(value - static_cast<double>(days)) * static_cast<double>(kMsPerDay));
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    days += value < 0 ? -1 : 1;
  }
  const TDateParts date = CivilFromDays(days);
  // For example, 45,296,789 ms splits into 45,296 s and 789 ms, giving 12:34:56 and 789,000
  // microseconds.
  const int millisecond = static_cast<int>(ms % 1000);
  const std::int64_t seconds = ms / 1000;
  return sql::Timestamp{date.Year,
                        date.Month,
                        date.Day,
                        static_cast<int>(seconds / 3600),
                        static_cast<int>(seconds / 60 % 60),
                        static_cast<int>(seconds % 60),
                        millisecond * 1000};
}

TDateTime FromSqlTimestamp(const sql::Timestamp& time) noexcept {
  // Dividing by 1000.0 keeps the fraction for rounding: 1,600 microseconds become 2 ms, where
  // integer division would give 1.
  const int ms = static_cast<int>(std::lround(time.microsecond / 1000.0));
  return EncodeDateTime(time.year, time.month, time.day, time.hour, time.minute, time.second, ms);
}

sql::Value ToSqlValue(const Variant& value) {
  using Type = Variant::Type;
  switch (value.VarType()) {
    case Type::Empty:
    case Type::Null:
      return std::monostate{};
    case Type::ShortInt:
    case Type::Byte:
    case Type::SmallInt:
    case Type::Word:
    case Type::Integer:
      return value.AsInteger();
    case Type::Cardinal:
    case Type::Int64:
      return value.AsInt64();
    case Type::UInt64: {
      // Goes through the decimal text to keep the full unsigned range. 42 is bound as an int64,
      // while 9223372036854775808, one above the int64 maximum, is bound as text instead of
      // turning negative.
      const std::string text = value.AsString();
      const unsigned long long number = std::stoull(text);
      if (number > static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max())) return text;
      return static_cast<std::int64_t>(number);
    }
    case Type::Single:
    case Type::Double:
    case Type::Currency:
      return value.AsDouble();
    case Type::Date:
      return ToSqlTimestamp(value.AsDateTime());
    case Type::Boolean:
      return value.AsBoolean();
    case Type::String:
      return value.AsString();
    // These leave the switch and reach the throw below, which names the type in its message.
    case Type::Interface:
    case Type::Array:
      break;
  }
  throw EVariantError(std::string("Cannot bind a ") + Variant::TypeName(value.VarType()) +
                      " as an SQL parameter");
}

}  // namespace kes
