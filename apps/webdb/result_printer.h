// Printing a dataset's rows as an aligned table, CSV or JSON.
#pragma once

#include <cstdio>
#include <string>

#include "webdb/platform/dataset.h"

namespace webdb::cli {

enum class OutputFormat { Table, Csv, Json };

// Writes every row of ds, from its first, to out. Null prints as NULL in a table, as an
// empty field in CSV (an empty text as "") and as null in JSON. Booleans print as true and
// false in CSV and JSON. JSON always parses: blobs are base64 text (RFC 4648, padded),
// numbers keep every digit, and bytes of text that are not UTF-8 become U+FFFD, with a
// warning on standard error that says how many. A forward-only dataset is printed as its
// rows are read; its table is aligned page by page (10,000 rows a page).
void PrintDataSet(TDataSet& ds, OutputFormat format, std::FILE* out);

// The --format help text that says how each format writes values.
inline constexpr const char* kOutputFormatHelp =
    "Output of a query's rows: table, csv (NULL as an empty field, an empty text as \"\", "
    "booleans as true/false) or json (blobs as base64 text, bytes that are not UTF-8 as U+FFFD)";

// RFC 4180 quoting: the text in double quotes (doubled inside) when it holds a comma, a
// quote, CR or LF; as it is otherwise.
std::string CsvQuote(const std::string& text);

} // namespace webdb::cli
