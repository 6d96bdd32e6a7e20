// Where the statements of a SQLite script begin and end, as SQLite itself completes them
// (strings, quoted names, comments and trigger bodies keep their semicolons).
#pragma once

#include <string_view>
#include <vector>

namespace webdb {

struct TStatementSpan {
  size_t begin = 0;  // byte offset of the statement's first byte in the script
  size_t end = 0;    // one past its terminating ";" (or the script's end)
};

// The statements of sql in order; text that holds no statement (blanks, comments, empty
// statements) yields none. An unfinished last statement (no ";") is a statement of its own.
[[nodiscard]] std::vector<TStatementSpan> SQLiteStatements(std::string_view sql);

}  // namespace webdb
