// Helpers for the connection tests: a temporary directory that is removed with its files,
// and a native SQLite connection on a file in it.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "webdb/platform/connection.h"
#include "webdb/platform/exceptions.h"

namespace webdb::test {

class ScratchDir {
public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "webdb-conn-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  [[nodiscard]] std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
  std::filesystem::path path_;
};

// A native SQLite connection (not opened) on `file` with the given extra "Name=Value" entries.
inline std::unique_ptr<TNativeConnection> SqliteConnection(const std::string& file,
                                                           std::initializer_list<const char*> extra = {}) {
  auto c = std::make_unique<TNativeConnection>();
  c->Params().Add("DriverID=SQLite");
  c->Params().Add("Database=" + file);
  for (const char* e : extra) c->Params().Add(e);
  return c;
}

// The rows of the query as text, "a|b" per row, nulls as "<null>".
inline std::vector<std::string> RowsOf(TCustomConnection& c, const std::string& sql, const TValues& params = {}) {
  auto q = c.CreateQuery();
  q->SetSQL(sql);
  q->SetParams(params);
  q->Open();
  std::vector<std::string> rows;
  for (q->First(); !q->Eof(); q->Next()) {
    std::string row;
    for (int i = 0; i < q->FieldCount(); ++i) {
      if (i > 0) row += '|';
      row += q->Fields(i).IsNull() ? "<null>" : q->Fields(i).AsString();
    }
    rows.push_back(row);
  }
  return rows;
}

// The message of the error `f` raises; "<no error>" when it raises none.
inline std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "<no error>";
}

} // namespace webdb::test
