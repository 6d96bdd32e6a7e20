// Local database connections: the common base, the native connection (SQLite, SQL Server
// over ODBC) with its "Name=Value" parameters, and the ODBC connection-string connection.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "webdb/platform/dataset.h"
#include "webdb/platform/exceptions.h"
#include "webdb/platform/object.h"
#include "webdb/platform/variant.h"

namespace webdb {

class TCustomConnection;

// The error of opening a query whose SQL ran but produced no result set.
inline constexpr const char* kNoResultSetMessage = "The SQL returned no result set";

// What a connection shares with its queries: its lock and its list of live queries. Held by
// both, so it outlives a connection that is freed before its queries.
struct TConnectionShared;

// An ordered list of "Name=Value" texts.
class TParamList {
public:
  void Clear() { items_.clear(); }
  void Add(std::string item) { items_.push_back(std::move(item)); }
  [[nodiscard]] int Count() const { return static_cast<int>(items_.size()); }
  [[nodiscard]] const std::string& operator[](int i) const { return items_.at(static_cast<size_t>(i)); }
  [[nodiscard]] const std::vector<std::string>& Items() const { return items_; }
  // The value of the first entry whose name matches (letter case ignored); "" when absent.
  [[nodiscard]] std::string Values(std::string_view name) const;
  [[nodiscard]] bool Has(std::string_view name) const;
  // Replaces the value of the first entry with that name, or appends "name=value".
  void SetValue(std::string_view name, std::string_view value);

private:
  std::vector<std::string> items_;
};

// A query dataset attached to a connection. Open runs the SQL with the positional
// parameters and fetches the rows; a query over one table is updatable: Post of an
// appended or inserted row inserts it into that table.
// A query belongs to whoever made it and may outlive its connection: freeing the connection
// detaches the query. A detached query keeps every row it has fetched (Open fetches the whole
// current result set) and stays readable; Open, ExecSQL and Post then raise, NextRecordset
// answers false.
class TQuery : public TDataSet {
public:
  explicit TQuery(TCustomConnection& connection);  // registers with the connection
  ~TQuery() override;
  // The connection; null once it was freed.
  [[nodiscard]] TCustomConnection* Connection() const;
  // Raises EDatabaseError ("SQL text holds a NUL byte at offset N") for a text with a NUL
  // byte: every back-end would stop reading the SQL there and run only what came before.
  void SetSQL(std::string sql);
  [[nodiscard]] const std::string& SQL() const { return sql_; }
  void SetParams(TValues params) { params_ = std::move(params); }
  [[nodiscard]] const TValues& Params() const { return params_; }
  // Runs the SQL as a statement (no rows kept); returns the rows affected, -1 when unknown.
  // A statement runs without the connection's command time-out.
  virtual int64_t ExecSQL() = 0;
  // Opens the one result set handed to a caller who asks for a single dataset. By default
  // that is the first one, and a failure raises Exception with the SQL text, three blanks
  // and the back-end's message; a connection may choose otherwise (its last result set, its
  // message alone).
  virtual void OpenDataSet() {
    try {
      Open();
    } catch (const std::exception& e) {
      throw Exception(sql_ + "   " + e.what());
    }
  }
  // Runs the statements of the SQL in order up to the first one that produces a result set
  // and opens on that; false (closed) when none does, every statement having run.
  // NextRecordset then goes on in order; its false means the last statement has run.
  virtual bool OpenFirstResult() = 0;
  // Moves to the next result set of the statement; false (and unchanged) when there is none.
  virtual bool NextRecordset() { return false; }
  // Byte offset in SQL() where the statement that ran last starts (the failing one after an
  // error); npos when the back-end cannot tell one statement of a batch from another.
  [[nodiscard]] virtual size_t StatementOffset() const { return std::string::npos; }

protected:
  // The connection's lock; it outlives the connection. Held by every operation of a query
  // that reaches the database.
  [[nodiscard]] std::recursive_mutex& ConnectionLock() const;
  // False once the connection was freed (read with the lock held).
  [[nodiscard]] bool Attached() const { return connection_ != nullptr; }
  // Raises when the connection was freed (call with the lock held).
  void CheckAttached() const;
  // Leaves the connection's list of queries; a back-end query's destructor calls it first,
  // with the lock held, so that a connection being freed never reaches a half-destroyed query.
  void Unregister();

  // Counts SetSQL calls, so that a run in progress sees that its text was replaced.
  [[nodiscard]] uint64_t SQLVersion() const { return sql_version_; }

  std::string sql_;
  TValues params_;

private:
  friend class TCustomConnection;
  std::shared_ptr<TConnectionShared> shared_;
  TCustomConnection* connection_;  // guarded by the connection lock; null once detached
  uint64_t sql_version_ = 0;
};

// Base of every local connection. Every operation of a connection and of its queries holds
// the connection's lock (recursive), so a background job and the GUI thread may use one
// connection in turn: their statements are serialised, never interleaved inside one call.
class TCustomConnection : public TObject {
public:
  TCustomConnection();
  ~TCustomConnection() override;
  virtual void Open() = 0;
  virtual void Close() = 0;
  [[nodiscard]] virtual bool Connected() const = 0;
  // A new, closed query on this connection; the caller owns it and frees it before the
  // connection.
  [[nodiscard]] virtual std::unique_ptr<TQuery> CreateQuery() = 0;
  // Runs one statement with positional parameters (opening the connection if needed);
  // returns the rows affected, -1 when unknown. Back-end errors raise EBackendError.
  virtual int64_t ExecSQL(const std::string& sql, const TValues& params = {});

  virtual void StartTransaction() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  [[nodiscard]] virtual bool InTransaction() const = 0;

protected:
  // Guards the connection's back-end state (handles, open state, transaction state) and its
  // list of queries. Derived classes hold it in every public operation.
  [[nodiscard]] std::recursive_mutex& Lock() const;
  // Detaches every live query of this connection (their fetched rows stay readable). A
  // derived destructor calls it, holding the lock, before its back-end goes; the base
  // destructor calls it again for classes that did not.
  void DetachQueries();

private:
  friend class TQuery;
  std::shared_ptr<TConnectionShared> shared_;
};

// Back-end kind of a native connection (the numbers the platform gives them).
enum class TRDBMSKind : int { Unknown = 0, MSSQL = 2, SQLite = 10 };

// The native connection: DriverID=SQLite opens a SQLite file through libsqlite3;
// DriverID=MSSQL reaches SQL Server through ODBC with the driver named by the SQL
// Server driver link ("SQL Server"). Parameters are read when the connection opens.
class TNativeConnection : public TCustomConnection {
public:
  TNativeConnection();
  ~TNativeConnection() override;

  [[nodiscard]] TParamList& Params() { return params_; }
  [[nodiscard]] const TParamList& Params() const { return params_; }
  [[nodiscard]] TRDBMSKind RDBMSKind() const;  // from the DriverID parameter
  bool LoginPrompt = false;                    // kept for callers; never prompts

  // The ODBC connection string a DriverID=MSSQL connection opens with.
  [[nodiscard]] std::string OdbcConnectionString() const;

  void Open() override;
  void Close() override;
  [[nodiscard]] bool Connected() const override;
  [[nodiscard]] std::unique_ptr<TQuery> CreateQuery() override;
  void StartTransaction() override;
  void Commit() override;
  void Rollback() override;
  [[nodiscard]] bool InTransaction() const override;

  struct Impl;  // back-end state, defined by the back-end sources
private:
  TParamList params_;
  std::unique_ptr<Impl> impl_;
};

// The process-wide name of the ODBC driver that DriverID=MSSQL connections use.
void SetMSSQLOdbcDriver(std::string name);
std::string MSSQLOdbcDriver();

// A connection given by an ODBC connection string ("Driver=…;…" or "DSN=…;…"), with its
// properties readable and writable by name ("Initial Catalog" is the database keyword).
// Counts as SQL Server in the facade's kind tests, whatever the driver.
class TOdbcConnection : public TCustomConnection {
public:
  TOdbcConnection();
  explicit TOdbcConnection(std::string connection_string);
  ~TOdbcConnection() override;

  void SetConnectionString(std::string value);  // closes the connection first
  [[nodiscard]] const std::string& ConnectionString() const { return connection_string_; }
  // Property by name; "Initial Catalog" reads and writes the Database keyword.
  [[nodiscard]] std::string GetProperty(std::string_view name) const;
  void SetProperty(std::string_view name, std::string_view value);
  int CommandTimeout = 30;  // seconds; 0 means no limit
  int ConnectionTimeout = 15;  // seconds for the login; 0 means the driver's own default
  bool LoginPrompt = false;
  bool KeepConnection = true;

  void Open() override;
  void Close() override;
  [[nodiscard]] bool Connected() const override;
  [[nodiscard]] std::unique_ptr<TQuery> CreateQuery() override;
  void StartTransaction() override;
  void Commit() override;
  void Rollback() override;
  [[nodiscard]] bool InTransaction() const override;

  struct Impl;
private:
  std::string connection_string_;
  std::unique_ptr<Impl> impl_;
};

} // namespace webdb
