// A dataset as comparable text for tests: field names and types, then every row with NULL
// told apart from an empty text.
#pragma once

#include <string>

#include "webdb/platform/dataset.h"
#include "webdb/platform/variant.h"

namespace webdb::test {

inline std::string DataSetText(TDataSet& ds) {
  std::string out;
  for (int i = 0; i < ds.FieldCount(); ++i)
    out += ds.Fields(i).FieldName() + ":" +
           std::to_string(static_cast<int>(ds.Fields(i).DataType())) + " ";
  out += "\n";
  for (ds.First(); !ds.Eof(); ds.Next()) {
    for (int i = 0; i < ds.FieldCount(); ++i)
      out += ds.Fields(i).IsNull() ? std::string("NULL|") : "'" + ds.Fields(i).AsString() + "'|";
    out += "\n";
  }
  ds.First();
  return out;
}

inline std::string ValuesText(const TValues& values) {
  std::string out;
  for (const Variant& v : values)
    out += v.IsNull() ? std::string("NULL|")
                      : std::to_string(static_cast<int>(v.Type())) + ":" + v.AsString() + "|";
  return out;
}

}  // namespace webdb::test
