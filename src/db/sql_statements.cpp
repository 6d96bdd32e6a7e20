// Splitting a SQLite script into statements with the engine's own completeness test.
#include "webdb/db/sql_statements.h"

#include <sqlite3.h>

#include <string>

namespace webdb {
namespace {

// Whether the text holds anything but blanks, semicolons and comments.
bool HasStatement(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) <= ' ' || c == ';') {
      ++i;
    } else if (text.compare(i, 2, "--") == 0) {
      const size_t nl = text.find('\n', i);
      i = nl == std::string_view::npos ? text.size() : nl + 1;
    } else if (text.compare(i, 2, "/*") == 0) {
      const size_t close = text.find("*/", i + 2);
      i = close == std::string_view::npos ? text.size() : close + 2;
    } else {
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<TStatementSpan> SQLiteStatements(std::string_view sql) {
  std::vector<TStatementSpan> out;
  size_t begin = 0;
  std::string piece;
  for (size_t at = sql.find(';'); at != std::string_view::npos; at = sql.find(';', at + 1)) {
    piece.assign(sql.substr(begin, at + 1 - begin));
    if (!sqlite3_complete(piece.c_str()))
      continue;  // the ";" is inside a string, a comment or a trigger body
    if (HasStatement(piece))
      out.push_back({begin, at + 1});
    begin = at + 1;
  }
  if (HasStatement(sql.substr(begin)))
    out.push_back({begin, sql.size()});
  return out;
}

}  // namespace webdb
