#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/sql/Sql.h"

namespace kes::test {

/// What the catalogue of a database says of its schema, with names in lower case and NULL
/// defaults left out, so that two databases of the same schema compare equal whichever way
/// they were made. Read on the test thread from one connection.
struct SchemaCatalogue {
  std::set<std::string> tables;
  /// Per table, its columns in order as "name TYPE[ NOT NULL][ DEFAULT x]".
  std::map<std::string, std::vector<std::string>> columns;
  /// Index name to its definition (tables, unique flag, columns); indexes behind keys are
  /// described with the keys.
  std::map<std::string, std::string> indexes;
  /// Primary keys, unique keys and foreign keys, without their generated names.
  std::set<std::string> keys;
  std::set<std::string> views;
  /// PostgreSQL only: sequences and functions of the public schema.
  std::set<std::string> sequences;
  std::set<std::string> functions;
};

SchemaCatalogue ReadSqliteCatalogue(sql::Connection& connection);
SchemaCatalogue ReadPostgresCatalogue(sql::Connection& connection);

/// Every difference between two catalogues, one line each, sorted: "table t only in fresh",
/// "column order of t", "column t.c: fresh "…", upgraded "…"", "column t.c only in upgraded",
/// "index i only in fresh", "index i: fresh "…", upgraded "…"", "key … only in fresh",
/// "view v only in upgraded", "sequence s only in fresh", "function f only in upgraded".
std::vector<std::string> CompareCatalogues(const SchemaCatalogue& fresh, const SchemaCatalogue& upgraded);

/// The rows of a query, each as its columns' texts joined by "|" ("NULL" for NULL).
std::vector<std::string> Rows(sql::Connection& connection, const std::string& query);

}  // namespace kes::test
