// Records the facade's operations take: field/value pairs, field maps, column definitions.
#pragma once

#include <string>
#include <vector>

#include "webdb/platform/variant.h"

namespace webdb {

// Database kind; ordinals travel in the connection command.
enum class TDBType : uint8_t { tUnknown = 0, tSQLite = 1, tSQLServer = 2 };

struct TFv {
  std::string FieldName;
  Variant Value;
};
using TFvs = std::vector<TFv>;

// F: source or dataset field name; T: target or JSON name.
struct TFieldMap {
  std::string F;
  std::string T;
};
using TFieldMaps = std::vector<TFieldMap>;

// A column for the schema operations. Name and ColType are written into SQL verbatim.
struct TColumnDef {
  std::string Name;
  std::string ColType;
  bool HasIndex = false;
};
using TColumnDefs = std::vector<TColumnDef>;

} // namespace webdb
