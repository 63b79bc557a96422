/*
 * Reads the structure of a live SQLite or PostgreSQL database into a SchemaCatalogue of plain
 * strings and reports how two such catalogues differ. Each reader queries the engine's own
 * metadata and turns columns, keys and indexes into text, so that comparison is string equality.
 * The two readers word some entries differently, indexes for example, so both catalogues passed to
 * CompareCatalogues should come from the same reader. No state is kept between calls; everything
 * travels in the returned catalogue.
 */
#include "tests/DB/schema/SchemaCatalogue.h"

#include <algorithm>

#include "DB/schema/SchemaSetup.h"

namespace kes::test {

namespace {

// Changes ASCII letters only and leaves other bytes alone, so the result does not depend on the
// locale.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// Builds the form that ColumnName and CompareCatalogues later split at the first space: the name
// must come first, followed by one space. For example, Id, integer, not null and default 0 give
// "id INTEGER NOT NULL DEFAULT 0".
std::string ColumnText(const std::string& name, const std::string& type, bool notNull,
                       const std::string& def) {
  std::string text = Lower(name) + " " + Upper(type);
  if (notNull) text += " NOT NULL";
  // An explicit DEFAULT NULL means the same as no default, so both give the same text. Other
  // defaults keep their case, since they may hold string literals.
  if (!def.empty() && Upper(def) != "NULL") text += " DEFAULT " + def;
  return text;
}

// Appends one message per difference. The first pass finds keys missing from upgraded and keys
// whose values differ; the second only needs keys missing from fresh, so a changed value is
// reported once.
template <typename Key, typename Value>
void CompareSets(const std::string& kind, const std::map<Key, Value>& fresh,
                 const std::map<Key, Value>& upgraded, std::vector<std::string>& out) {
  for (const auto& [k, v] : fresh) {
    auto it = upgraded.find(k);
    if (it == upgraded.end())
      out.push_back(kind + " " + k + " only in fresh");
    else if (it->second != v)
      out.push_back(kind + " " + k + ": fresh \"" + v + "\", upgraded \"" + it->second + "\"");
  }
  for (const auto& [k, v] : upgraded)
    if (fresh.count(k) == 0) out.push_back(kind + " " + k + " only in upgraded");
}

// Gives every element the same empty value, so CompareSets can only report presence or absence,
// never a changed value.
std::map<std::string, std::string> AsMap(const std::set<std::string>& s) {
  std::map<std::string, std::string> m;
  for (const std::string& x : s)
    m.emplace(x, "");
  return m;
}

// Relies on the column name holding no space, because the text is cut at the first one.
std::string ColumnName(const std::string& columnText) {
  return columnText.substr(0, columnText.find(' '));
}

}  // namespace

// Flattens each row into one string with "|" between columns, so a single-column query yields the
// bare values. SQL NULL becomes the word NULL and cannot be told from that text.
std::vector<std::string> Rows(sql::Connection& connection, const std::string& query) {
  sql::ResultSet rs = connection.CreateStatement()->ExecuteQuery(query);
  std::vector<std::string> rows;
  while (rs.Next()) {
    std::string row;
    // Result columns are numbered from 1.
    for (int c = 1; c <= rs.GetColumnCount(); ++c) {
      if (c > 1) row += "|";
      row += rs.IsNull(c) ? "NULL" : rs.GetString(c);
    }
    rows.push_back(row);
  }
  return rows;
}

SchemaCatalogue ReadSqliteCatalogue(sql::Connection& connection) {
  SchemaCatalogue cat;
  for (const std::string& row : Rows(connection,
                                     "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' "
                                     "AND type IN ('table', 'view')")) {
    // The type comes first and contains no bar, so cutting at the first one keeps the name whole:
    // "table|Users" becomes "table" and "users".
    const std::size_t bar = row.find('|');
    (row.substr(0, bar) == "table" ? cat.tables : cat.views).insert(Lower(row.substr(bar + 1)));
  }
  for (const std::string& table : cat.tables) {
    const std::string quoted = QuoteIdentifier(table);
    sql::ResultSet info = connection.CreateStatement()->ExecuteQuery("PRAGMA table_info(" + quoted + ")");
    std::vector<std::pair<int, std::string>> primaryKey;
    while (info.Next()) {
      cat.columns[table].push_back(ColumnText(info.GetString(2), info.GetString(3), info.GetInt(4) != 0,
                                              info.IsNull(5) ? "" : info.GetString(5)));
      if (info.GetInt(6) > 0) primaryKey.emplace_back(info.GetInt(6), Lower(info.GetString(2)));
    }
    if (!primaryKey.empty()) {
      // Rows arrive in table column order, which may not be key order. With columns a, b and
      // PRIMARY KEY (b, a), the pairs (2, a), (1, b) sort to give "b, a".
      std::sort(primaryKey.begin(), primaryKey.end());
      std::string cols;
      for (const auto& [n, name] : primaryKey)
        cols += (cols.empty() ? "" : ", ") + name;
      cat.keys.insert(table + " primary key (" + cols + ")");
    }
    sql::ResultSet list = connection.CreateStatement()->ExecuteQuery("PRAGMA index_list(" + quoted + ")");
    while (list.Next()) {
      const std::string name = list.GetString(2);
      const bool unique = list.GetInt(3) != 0;
      const std::string origin = list.GetString(4);
      std::string cols;
      sql::ResultSet indexInfo =
          connection.CreateStatement()->ExecuteQuery("PRAGMA index_info(" + QuoteIdentifier(name) + ")");
      while (indexInfo.Next())
        cols += (cols.empty() ? "" : ", ") + Lower(indexInfo.GetString(3));
      if (origin == "pk") continue;  // described by the primary key above
      // Indexes behind UNIQUE constraints have names generated by SQLite, so they are recorded by
      // their columns as keys. Those made by CREATE INDEX keep their own name as the map key.
      if (origin == "u")
        cat.keys.insert(table + " unique (" + cols + ")");
      else
        cat.indexes[Lower(name)] = std::string(unique ? "unique " : "") + "on " + table + " (" + cols + ")";
    }
    // A foreign key over several columns comes back as one row per column sharing an id, so both
    // maps gather the rows by that id.
    std::map<int, std::pair<std::string, std::string>> fromTo;
    std::map<int, std::string> target;
    sql::ResultSet fks =
        connection.CreateStatement()->ExecuteQuery("PRAGMA foreign_key_list(" + quoted + ")");
    while (fks.Next()) {
      auto& [from, to] = fromTo[fks.GetInt(1)];
      target[fks.GetInt(1)] = Lower(fks.GetString(3));
      from += (from.empty() ? "" : ", ") + Lower(fks.GetString(4));
      // The parent column is NULL when the constraint names only the parent table; the text then
      // ends in "()".
      if (!fks.IsNull(5)) to += (to.empty() ? "" : ", ") + Lower(fks.GetString(5));
    }
    // The id is left out of the text, so the numbering of constraints cannot cause a difference.
    for (const auto& [id, ft] : fromTo)
      cat.keys.insert(table + " foreign key (" + ft.first + ") references " + target[id] + " (" + ft.second +
                      ")");
  }
  return cat;
}

// Fills all the parts from the public schema. Constraints are put into words by the query itself,
// in the same pattern as the SQLite reader uses for its keys.
SchemaCatalogue ReadPostgresCatalogue(sql::Connection& connection) {
  SchemaCatalogue cat;
  for (const std::string& t :
       Rows(connection,
            "SELECT table_name FROM information_schema.tables WHERE table_schema='public' AND "
            "table_type='BASE TABLE'"))
    cat.tables.insert(t);
  for (const std::string& v :
       Rows(connection, "SELECT table_name FROM information_schema.views WHERE table_schema='public'"))
    cat.views.insert(v);
  sql::ResultSet cols = connection.CreateStatement()->ExecuteQuery(
      "SELECT table_name, column_name, data_type, is_nullable, column_default FROM "
      "information_schema.columns "
      "WHERE table_schema='public' ORDER BY table_name, ordinal_position");
  while (cols.Next()) {
    // information_schema.columns lists view columns too; only those of base tables are kept. The
    // tables must therefore be read before this loop.
    if (cat.tables.count(cols.GetString(1)) == 0) continue;
    cat.columns[cols.GetString(1)].push_back(ColumnText(cols.GetString(2), cols.GetString(3),
                                                        cols.GetString(4) == "NO",
                                                        cols.IsNull(5) ? "" : cols.GetString(5)));
  }
  // Subquery template that turns an array of column numbers (%K) of a relation (%R) into a list of
  // names. WITH ORDINALITY keeps the order of the constraint, not that of the table.
  const std::string columnsOf =
      "(SELECT string_agg(a.attname, ', ' ORDER BY k.n) FROM unnest(%K) WITH ORDINALITY AS k(attnum, n) "
      "JOIN pg_attribute a ON a.attrelid = %R AND a.attnum = k.attnum)";
  auto columnsFor = [&](const std::string& key, const std::string& rel) {
    std::string s = columnsOf;
    s.replace(s.find("%K"), 2, key);
    s.replace(s.find("%R"), 2, rel);
    return s;
  };
  // Each row is a finished key description, such as "orders foreign key (user_id) references users
  // (id)". The second column list uses confkey with confrelid, because those numbers refer to the
  // parent table.
  for (const std::string& row :
       Rows(connection,
            "SELECT c.conrelid::regclass::text || CASE c.contype WHEN 'p' THEN ' primary key (' WHEN 'u' "
            "THEN ' unique (' ELSE ' foreign key (' END || " +
                columnsFor("c.conkey", "c.conrelid") +
                " || ')' || CASE WHEN c.contype = 'f' THEN ' references ' || c.confrelid::regclass::text || "
                "' (' || " +
                columnsFor("c.confkey", "c.confrelid") +
                " || ')' ELSE '' END FROM pg_constraint c JOIN pg_namespace n ON n.oid = c.connamespace "
                "WHERE n.nspname = 'public' AND c.contype IN ('p', 'u', 'f')"))
    cat.keys.insert(row);
  // Indexes that back primary key and unique constraints are left out, as those constraints are
  // already in keys.
  sql::ResultSet idx = connection.CreateStatement()->ExecuteQuery(
      "SELECT indexname, indexdef FROM pg_indexes WHERE schemaname = 'public' AND indexname NOT IN "
      "(SELECT conname FROM pg_constraint WHERE contype IN ('p', 'u'))");
  while (idx.Next()) {
    std::string def = idx.GetString(2);
    // The definition repeats the index name; the map key carries it already.
    if (const std::size_t on = def.find(" ON "); on != std::string::npos) def = def.substr(on + 1);
    cat.indexes[idx.GetString(1)] = def;
  }
  for (const std::string& s :
       Rows(connection,
            "SELECT sequence_name FROM information_schema.sequences WHERE sequence_schema='public'"))
    cat.sequences.insert(s);
  for (const std::string& f :
       Rows(connection,
            "SELECT p.proname FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
            "WHERE n.nspname = 'public'"))
    cat.functions.insert(Lower(f));
  return cat;
}

// Returns one message per difference, sorted; an empty result means the catalogues match.
std::vector<std::string> CompareCatalogues(const SchemaCatalogue& fresh, const SchemaCatalogue& upgraded) {
  std::vector<std::string> out;
  CompareSets("table", AsMap(fresh.tables), AsMap(upgraded.tables), out);
  for (const auto& [table, freshColumns] : fresh.columns) {
    auto it = upgraded.columns.find(table);
    // A table present on one side only is already reported by the table comparison, so its columns
    // are not listed one by one.
    if (it == upgraded.columns.end()) continue;
    std::vector<std::string> freshNames, upgradedNames;
    std::map<std::string, std::string> freshByName, upgradedByName;
    for (const std::string& c : freshColumns) {
      freshNames.push_back(ColumnName(c));
      // Splits "id INTEGER NOT NULL" in table users into key "users.id" and value "INTEGER NOT
      // NULL", so a changed type, nullability or default shows up under the column's name.
      freshByName[table + "." + ColumnName(c)] = c.substr(c.find(' ') + 1);
    }
    for (const std::string& c : it->second) {
      upgradedNames.push_back(ColumnName(c));
      upgradedByName[table + "." + ColumnName(c)] = c.substr(c.find(' ') + 1);
    }
    // Reports order only when both sides hold the same names: a, b against b, a is an order
    // difference, while a, b against a, c is left to the column comparison below.
    if (freshNames != upgradedNames) {
      std::vector<std::string> a = freshNames, b = upgradedNames;
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      if (a == b) out.push_back("column order of " + table);
    }
    CompareSets("column", freshByName, upgradedByName, out);
  }
  CompareSets("index", fresh.indexes, upgraded.indexes, out);
  CompareSets("key", AsMap(fresh.keys), AsMap(upgraded.keys), out);
  CompareSets("view", AsMap(fresh.views), AsMap(upgraded.views), out);
  CompareSets("sequence", AsMap(fresh.sequences), AsMap(upgraded.sequences), out);
  CompareSets("function", AsMap(fresh.functions), AsMap(upgraded.functions), out);
  // Orders messages by their text across all kinds, so the output does not depend on the order of
  // the comparisons above.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace kes::test
