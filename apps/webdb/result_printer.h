// Printing a dataset's rows as an aligned table, CSV or JSON.
#pragma once

#include <cstdio>
#include <string>

#include "webdb/platform/dataset.h"

namespace webdb::cli {

enum class OutputFormat { Table, Csv, Json };

// Writes every row of ds, from its first, to out. Null prints as NULL in a table, as an
// empty field in CSV and as null in JSON.
void PrintDataSet(TDataSet& ds, OutputFormat format, std::FILE* out);

// RFC 4180 quoting: the text in double quotes (doubled inside) when it holds a comma, a
// quote, CR or LF; as it is otherwise.
std::string CsvQuote(const std::string& text);

} // namespace webdb::cli
