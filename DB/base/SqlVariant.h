#pragma once

#include "core/types/DateTime.h"
#include "core/types/Variant.h"
#include "platform/sql/Value.h"

namespace kes {

/// `time` as the SQL layer's civil timestamp, rounded to the nearest millisecond (a time just
/// before midnight that rounds up moves to the next day). Hour slots and play-log rows are found
/// again by equality, so every timestamp the database layer writes goes through here. Pure.
sql::Timestamp ToSqlTimestamp(TDateTime time) noexcept;
/// The inverse, also rounded to the millisecond: FromSqlTimestamp(ToSqlTimestamp(t)) equals
/// EncodeDateTime of t's fields, whatever t's sub-millisecond noise. Pure.
TDateTime FromSqlTimestamp(const sql::Timestamp& time) noexcept;

/// A Variant as a parameter of the SQL layer: integers up to 32 bits as int32, wider ones as
/// int64 (an unsigned value beyond int64 as its decimal text), Single, Double and Currency as
/// double, dates as timestamps (ToSqlTimestamp), Empty and Null as NULL. Interfaces and arrays have no SQL
/// form: EVariantError. Stateless; any thread.
sql::Value ToSqlValue(const Variant& value);

}  // namespace kes
