// Prints the rows of a dataset as an aligned text table (header, rule, rows, row count).
#pragma once

#include <ostream>

#include "webdb/platform/dataset.h"

namespace webdb::cli {

// Prints every row from the first; the dataset's cursor ends after the last row.
// Null values print as "NULL".
void PrintTable(TDataSet& dataset, std::ostream& out);

} // namespace webdb::cli
