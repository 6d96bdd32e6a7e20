// Opening the database a subcommand names.
#include "target.h"

#include <cctype>

namespace webdb::cli {

bool IsOdbcConnectionString(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  auto starts = [&](const char* word) {
    size_t j = i;
    for (const char* w = word; *w; ++w, ++j)
      if (j >= text.size() || std::tolower(static_cast<unsigned char>(text[j])) != *w) return false;
    return true;
  };
  return starts("driver=") || starts("dsn=");
}

Target::Target(const std::string& target, bool open) {
  if (IsOdbcConnectionString(target)) {
    odbc_ = std::make_unique<TOdbcConnection>(target);
    handle_ = TDB(odbc_.get());
  } else {
    handle_ = TDB::CreateSQLiteConn(target);
  }
  auto* conn = dynamic_cast<TCustomConnection*>(handle_.Object());
  if (!open || !conn) return;
  try {
    conn->Open();
  } catch (...) {
    if (!odbc_) TDB::Free(handle_);
    throw;
  }
}

Target::~Target() {
  if (!odbc_) TDB::Free(handle_);
}

} // namespace webdb::cli
