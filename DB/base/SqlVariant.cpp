#include "DB/base/SqlVariant.h"

#include <cstdint>
#include <limits>
#include <string>

#include "core/object/Exceptions.h"
#include "core/types/DateTime.h"

namespace kes {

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
      const std::string text = value.AsString();
      const unsigned long long number = std::stoull(text);
      if (number > static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max())) return text;
      return static_cast<std::int64_t>(number);
    }
    case Type::Single:
    case Type::Double:
    case Type::Currency:
      return value.AsDouble();
    case Type::Date: {
      const TDateTime time = value.AsDateTime();
      const TDateParts date = DecodeDate(time);
      const TTimeParts clock = DecodeTime(time);
      return sql::Timestamp{
          date.Year, date.Month, date.Day, clock.Hour, clock.Minute, clock.Second, clock.Millisecond * 1000};
    }
    case Type::Boolean:
      return value.AsBoolean();
    case Type::String:
      return value.AsString();
    case Type::Interface:
    case Type::Array:
      break;
  }
  throw EVariantError(std::string("Cannot bind a ") + Variant::TypeName(value.VarType()) +
                      " as an SQL parameter");
}

}  // namespace kes
