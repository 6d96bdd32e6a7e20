// TDB handle kinds: which local connection class, and which database kind, a handle refers to.
#include "webdb/db/tdb.h"

namespace webdb {

namespace {

// The native connection behind a handle, or null. The ODBC connection-string class is
// tested first by every caller, as it counts as SQL Server whatever its driver.
const TNativeConnection* Native(const TObject* obj) { return dynamic_cast<const TNativeConnection*>(obj); }
bool IsOdbc(const TObject* obj) { return dynamic_cast<const TOdbcConnection*>(obj) != nullptr; }

} // namespace

TDBType TDB::DBType() const {
  if (!object_) return TDBType::tUnknown;
  if (IsOdbc(object_)) return TDBType::tSQLServer;
  if (const auto* native = Native(object_)) {
    switch (native->RDBMSKind()) {
      case TRDBMSKind::SQLite: return TDBType::tSQLite;
      case TRDBMSKind::MSSQL: return TDBType::tSQLServer;
      default: return TDBType::tUnknown;
    }
  }
  return TDBType::tUnknown;
}

bool TDB::IsSqlServer() const {
  if (!object_) return false;
  if (IsOdbc(object_)) return true;
  const auto* native = Native(object_);
  return native && native->RDBMSKind() == TRDBMSKind::MSSQL;
}

bool TDB::IsSQLite() const {
  if (!object_ || IsOdbc(object_)) return false;
  const auto* native = Native(object_);
  return native && native->RDBMSKind() == TRDBMSKind::SQLite;
}

bool TDB::IsCustomConnection() const {
  return object_ && dynamic_cast<const TCustomConnection*>(object_) != nullptr;
}

} // namespace webdb
