#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/object/Exceptions.h"

namespace kes {

/// A built-in resource that the program does not carry.
KES_EXCEPTION(EResNotFound, Exception)

/// The text of the built-in SQL resource `name` (a file of DB/sql without its extension:
/// "sql_schema_lite", "db_upgrade_7_pro", "db_permissions"), compared without regard to case.
/// The texts are compiled into the program, so they always match its schema version. Raises
/// EResNotFound "Resource %s not found" for an unknown name. Any thread.
std::string_view GetSqlResource(std::string_view name);

/// The names of every built-in SQL resource, in lower case and sorted.
std::vector<std::string> SqlResourceNames();

namespace sql_resource_detail {
/// One built-in resource: its name and text, both in the program's read-only data.
struct SqlResourceEntry {
  std::string_view name;
  std::string_view text;
};
// Defined by the source that the build generates from DB/sql.
extern const SqlResourceEntry kResources[];
extern const std::size_t kResourceCount;
}  // namespace sql_resource_detail

}  // namespace kes
