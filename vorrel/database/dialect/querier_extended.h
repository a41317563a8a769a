// A Querier that can also tell whether the version table exists.
#pragma once

#include "vorrel/database/dialect/querier.h"

namespace vorrel::database::dialect {

class QuerierExtender : public Querier {
 public:
  // One boolean column: whether the table exists.
  virtual std::string TableExists(std::string_view tableName) const = 0;
};

}  // namespace vorrel::database::dialect
