// Aligned text tables of dataset rows for the webdb subcommands.
#include "table_printer.h"

#include <algorithm>
#include <string>
#include <vector>

namespace webdb::cli {

namespace {

// Display width of UTF-8 text: one column per code point.
size_t Width(const std::string& s) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "héllo", six bytes,
  // measures five columns.
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

void Cell(std::ostream& out, const std::string& text, size_t width, bool last) {
  out << text;
  // The column width is the largest cell in the column, so width minus the text's width never goes
  // below zero. The last column gets no padding and no separator, so lines end without trailing
  // blanks.
  if (!last) out << std::string(width - Width(text), ' ') << " | ";
}

} // namespace

void PrintTable(TDataSet& dataset, std::ostream& out) {
  // Each width starts at its header's width, so a header is never wider than its column.
  const int cols = dataset.FieldCount();
  std::vector<std::string> header;
  std::vector<size_t> widths;
  for (int c = 0; c < cols; ++c) {
    header.push_back(dataset.Fields(c).FieldName());
    widths.push_back(Width(header.back()));
  }
  std::vector<std::vector<std::string>> rows;
  // All rows are held in memory first, because a column's width is known only after the last row
  // has been read.
  for (dataset.First(); !dataset.Eof(); dataset.Next()) {
    auto& row = rows.emplace_back();
    for (int c = 0; c < cols; ++c) {
      const TField& field = dataset.Fields(c);
      row.push_back(field.IsNull() ? "NULL" : field.AsString());
      widths[static_cast<size_t>(c)] = std::max(widths[static_cast<size_t>(c)], Width(row.back()));
    }
  }
  for (int c = 0; c < cols; ++c) Cell(out, header[static_cast<size_t>(c)], widths[static_cast<size_t>(c)], c + 1 == cols);
  out << '\n';
  for (int c = 0; c < cols; ++c) {
    out << std::string(widths[static_cast<size_t>(c)], '-');
    if (c + 1 < cols) out << "-+-";
  }
  out << '\n';
  for (const auto& row : rows) {
    for (int c = 0; c < cols; ++c) Cell(out, row[static_cast<size_t>(c)], widths[static_cast<size_t>(c)], c + 1 == cols);
    out << '\n';
  }
  // Singular only for exactly one row: "(1 row)", but "(0 rows)" and "(3 rows)".
  out << '(' << rows.size() << (rows.size() == 1 ? " row)" : " rows)") << '\n';
}

} // namespace webdb::cli
