// Opening the database a subcommand names.
#include "target.h"

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "webdb/platform/exceptions.h"

namespace webdb::cli {

namespace {

bool IsKeyChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == ' ' || c == '_' || c == '-' ||
         c == '.';
}

// The values of the password keys ("PWD", "Password") of a connection string.
std::vector<std::string> Secrets(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    const size_t eq = s.find_first_of("=;", i);
    if (eq == std::string_view::npos)
      break;
    if (s[eq] == ';') {
      i = eq + 1;
      continue;
    }
    std::string key;
    for (char c : s.substr(i, eq - i))
      if (c != ' ')
        key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t v = eq + 1;
    while (v < s.size() && s[v] == ' ')
      ++v;
    size_t end;
    std::string value;
    if (v < s.size() && s[v] == '{') {
      end = s.find('}', v + 1);
      while (end != std::string_view::npos && end + 1 < s.size() && s[end + 1] == '}')
        end = s.find('}', end + 2);
      if (end == std::string_view::npos)
        end = s.size();
      value = std::string(s.substr(v + 1, end - v - 1));
      end = s.find(';', end);
    } else {
      end = s.find(';', v);
      value = std::string(s.substr(v, (end == std::string_view::npos ? s.size() : end) - v));
    }
    if ((key == "pwd" || key == "password") && !value.empty())
      out.push_back(value);
    if (end == std::string_view::npos)
      break;
    i = end + 1;
  }
  return out;
}

// `message` with every password of `connection_string` replaced by "***".
std::string Masked(std::string message, const std::string& connection_string) {
  for (const std::string& secret : Secrets(connection_string))
    for (size_t at = message.find(secret); at != std::string::npos;
         at = message.find(secret, at + 3))
      message.replace(at, secret.size(), "***");
  return message;
}

// True for a driver name of the PostgreSQL ODBC driver ("PostgreSQL Unicode", "psqlodbcw.so").
bool IsPostgresDriver(std::string name) {
  for (char& c : name)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name.find("postgres") != std::string::npos || name.find("psqlodbc") != std::string::npos;
}

}  // namespace

bool IsOdbcConnectionString(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
    ++i;
  if (i == text.size() || !std::isalpha(static_cast<unsigned char>(text[i])))
    return false;
  while (i < text.size() && IsKeyChar(text[i]))
    ++i;
  return i < text.size() && text[i] == '=';
}

Target::Target(const std::string& target, bool open) {
  if (IsOdbcConnectionString(target)) {
    odbc_ = std::make_unique<TOdbcConnection>(target);
    // The PostgreSQL driver otherwise copies a whole result into memory when it runs:
    // read through a cursor, kCursorRows at a time, unless the string chooses for itself.
    constexpr const char* kCursorRows = "10000";
    if (IsPostgresDriver(odbc_->GetProperty("Driver")) &&
        odbc_->GetProperty("UseDeclareFetch").empty()) {
      odbc_->SetProperty("UseDeclareFetch", "1");
      if (odbc_->GetProperty("Fetch").empty())
        odbc_->SetProperty("Fetch", kCursorRows);
    }
    handle_ = TDB(odbc_.get());
  } else {
    handle_ = TDB::CreateSQLiteConn(target);
  }
  auto* conn = dynamic_cast<TCustomConnection*>(handle_.Object());
  if (!open || !conn) return;
  try {
    conn->Open();
  } catch (...) {
    if (!odbc_) {
      TDB::Free(handle_);
      throw;
    }
    // A driver may quote the connection string back: its password never reaches the output.
    try {
      throw;
    } catch (const std::exception& e) {
      throw Exception("Cannot connect: " + Masked(e.what(), target));
    }
  }
}

Target::~Target() {
  if (!odbc_) TDB::Free(handle_);
}

} // namespace webdb::cli
