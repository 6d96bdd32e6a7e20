// Opening a SQLite database with a connection's parameters, and SQLite's errors as exceptions.
#include "platform/sqlite_database.h"

#include <climits>

#include "webdb/platform/exceptions.h"

namespace webdb {

void RaiseSqliteError(sqlite3* db, int rc, std::string_view context) {
  std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  if (!context.empty()) message.append(" (").append(context).append(")");
  throw EBackendError(message, {}, db != nullptr ? sqlite3_extended_errcode(db) : rc);
}

namespace {

inline constexpr const char* kPasswordMessage =
    "SQLite: this SQLite build cannot encrypt databases; a database password is not supported";

// The parameter's value as one of `choices` (letter case ignored); "" when it is absent or empty.
std::string Choice(const TParamList& params, std::string_view name,
                   std::initializer_list<std::string_view> choices) {
  const std::string v = params.Values(name);
  if (v.empty()) return {};
  for (std::string_view c : choices) {
    if (SameText(v, c)) return std::string(c);
  }
  std::string allowed;
  for (std::string_view c : choices) allowed.append(allowed.empty() ? "" : ", ").append(c);
  throw EDatabaseError("SQLite: invalid value \"" + v + "\" for parameter " + std::string(name) +
                       " (allowed: " + allowed + ")");
}

// Authorizer of a confined database: SQL may reach only the file it was opened on. ATTACH of a
// named file (and so VACUUM INTO, which attaches its target) and load_extension() are denied;
// the nameless temporary database that a plain VACUUM attaches stays allowed.
int ConfinedAuthorizer(void*, int action, const char* arg1, const char* arg2, const char*,
                       const char*) {
  if (action == SQLITE_ATTACH) return arg1 == nullptr || arg1[0] == '\0' ? SQLITE_OK : SQLITE_DENY;
  if (action == SQLITE_FUNCTION && arg2 != nullptr && SameText(arg2, "load_extension"))
    return SQLITE_DENY;
  return SQLITE_OK;
}

} // namespace

void SqliteDatabase::Open(const TParamList& params) {
  Close();
  // No encryption in this engine: a password must fail rather than leave a plain file. An
  // empty NewPassword asks to remove a password, which an unencrypted file already lacks.
  if (!params.Values("Password").empty() || !params.Values("NewPassword").empty())
    throw EBackendError(kPasswordMessage);

  const std::string path = params.Values("Database");
  const std::string shared = Choice(params, "SharedCache", {"True", "False"});
  const std::string locking = Choice(params, "LockingMode", {"Normal", "Exclusive"});
  const std::string sync = Choice(params, "Synchronous", {"Off", "Normal", "Full", "Extra"});
  const std::string charset = Choice(params, "CharacterSet", {"UTF8", "UTF16", "UTF-8", "UTF-16"});
  const bool confined = Choice(params, "Confined", {"True", "False"}) == "True";
  int busy_ms = 5000;
  if (const std::string v = params.Values("BusyTimeout"); !v.empty()) {
    int64_t n = 0;
    if (!ParseInt64(v, n) || n < 0 || n > INT_MAX)
      throw EDatabaseError("SQLite: invalid value \"" + v + "\" for parameter BusyTimeout");
    busy_ms = static_cast<int>(n);
  }

  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (shared == "True") flags |= SQLITE_OPEN_SHAREDCACHE;
  if (shared == "False") flags |= SQLITE_OPEN_PRIVATECACHE;
  if (confined) flags |= SQLITE_OPEN_NOFOLLOW;

  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  std::unique_ptr<sqlite3, Closer> db(raw);
  if (rc != SQLITE_OK) RaiseSqliteError(db.get(), rc, "database \"" + path + "\"");
  sqlite3_extended_result_codes(db.get(), 1);
  sqlite3_busy_timeout(db.get(), busy_ms);
  if (confined) {
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_limit(db.get(), SQLITE_LIMIT_ATTACHED, 1);  // room for VACUUM's own temporary file
    sqlite3_set_authorizer(db.get(), ConfinedAuthorizer, nullptr);
  }
  db_ = std::move(db);
  ++generation_;
  try {
    // Encoding first: it only takes effect before the file's first page is written.
    if (!charset.empty()) Exec(charset.find("16") != std::string::npos ? "PRAGMA encoding='UTF-16'" : "PRAGMA encoding='UTF-8'");
    if (!locking.empty()) Exec("PRAGMA locking_mode=" + locking);
    if (!sync.empty()) Exec("PRAGMA synchronous=" + sync);
    Exec("SELECT count(*) FROM sqlite_master");
  } catch (const EBackendError& e) {
    db_.reset();
    throw EBackendError(e.Message() + " (database \"" + path + "\")", e.State(), e.NativeCode());
  }
}

void SqliteDatabase::Close() {
  if (!db_) return;
  holders_.ReleaseAll();
  db_.reset();
}

SqliteStmt SqliteDatabase::Prepare(std::string_view& sql) {
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, &tail);
  SqliteStmt stmt(raw);
  if (rc != SQLITE_OK) RaiseSqliteError(db_.get(), rc);
  sql.remove_prefix(static_cast<size_t>(tail - sql.data()));
  return stmt;
}

void SqliteDatabase::Exec(std::string_view sql) {
  while (!sql.empty()) {
    SqliteStmt stmt = Prepare(sql);
    if (!stmt) break;
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) RaiseSqliteError(db_.get(), rc);
  }
}

bool SqliteDatabase::InTransaction() const { return db_ && sqlite3_get_autocommit(db_.get()) == 0; }

} // namespace webdb
