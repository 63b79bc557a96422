#pragma once

#include "core/types/Variant.h"
#include "platform/sql/Value.h"

namespace kes {

/// A Variant as a parameter of the SQL layer: integers up to 32 bits as int32, wider ones as
/// int64 (an unsigned value beyond int64 as its decimal text), Single, Double and Currency as
/// double, dates as timestamps, Empty and Null as NULL. Interfaces and arrays have no SQL form:
/// EVariantError. Stateless; any thread.
sql::Value ToSqlValue(const Variant& value);

}  // namespace kes
