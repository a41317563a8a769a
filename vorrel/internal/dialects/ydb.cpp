/*
 * Keeps one constant YDB builder and puts table names between backquotes for it.
 */
#include "vorrel/internal/dialects/ydb.h"

namespace vorrel::dialects {

namespace {
constinit const ydb kInstance;
}  // namespace

std::string formatYDBTableName(std::string_view tableName) {
  std::string out;
  // Room for the name and both quotes.
  out.reserve(tableName.size() + 2);
  out.push_back('`');
  out.append(tableName).push_back('`');
  return out;
}

const database::dialect::Querier& NewYDB() { return kInstance; }

}  // namespace vorrel::dialects
