/*
 * Finds the SQL texts compiled into the program by a linear search through a generated table, and
 * lists that table's names.
 */
#include "DB/schema/SqlResources.h"

#include <algorithm>

#include "core/i18n/Translation.h"
#include "core/tools/StringList.h"

namespace kes {

std::string_view GetSqlResource(std::string_view name) {
  using namespace sql_resource_detail;
  for (std::size_t i = 0; i < kResourceCount; ++i) {
    // The returned view points at the table's own text, so nothing is copied.
    if (SameTextAscii(kResources[i].name, name)) return kResources[i].text;
  }
  throw EResNotFound(TrFormat("Resource %s not found", {name}));
}

std::vector<std::string> SqlResourceNames() {
  using namespace sql_resource_detail;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < kResourceCount; ++i)
    names.emplace_back(kResources[i].name);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kes
