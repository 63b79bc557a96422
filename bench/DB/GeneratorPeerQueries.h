#pragma once

#include <fstream>
#include <string>

namespace kes::bench {

/// Writes the SQL a database shell runs as the generator's peer: the generator's two history
/// queries and the queries of the 12 folders it uses, for station 1 before 2026-12-01. Shared by
/// the SQLite and the server benchmarks, so both peers run the same work.
inline void WriteGeneratorPeerQueries(const std::string& path) {
  const std::string slot = "'2026-12-01 00:00:00'";
  std::ofstream script(path);
  script << "SELECT DISTINCT ia.artist, MAX(p.slot) FROM item_artists ia LEFT JOIN playlist p ON "
            "p.station=1 AND p.item=ia.item WHERE p.slot<"
         << slot << " GROUP BY ia.artist;\n";
  script << "SELECT DISTINCT i.title, MAX(p.slot) FROM items i LEFT JOIN playlist p ON p.station=1 AND "
            "p.item=i.idx WHERE p.slot<"
         << slot << " GROUP BY i.title;\n";
  for (int f = 1; f <= 12; ++f) {
    script << "SELECT if.item, COALESCE(MAX(p.slot), '1900-01-01') AS lastuse, i.type, i.title FROM "
              "item_folders if LEFT JOIN playlist p ON p.station=1 AND p.item=if.item AND p.slot<"
           << slot << " JOIN items i ON i.idx=if.item WHERE if.folder=" << f
           << " AND if.station=1 GROUP BY if.item, i.type, i.title ORDER BY lastuse, RANDOM();\n";
    script << "SELECT name, value FROM folder_config WHERE station=1 AND folder=" << f << ";\n";
  }
}

}  // namespace kes::bench
