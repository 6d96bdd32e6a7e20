// Local database connections: the common base, the native connection (SQLite, SQL Server
// over ODBC) with its "Name=Value" parameters, and the ODBC connection-string connection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "webdb/platform/dataset.h"
#include "webdb/platform/exceptions.h"
#include "webdb/platform/object.h"
#include "webdb/platform/variant.h"

namespace webdb {

class TCustomConnection;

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
class TQuery : public TDataSet {
public:
  explicit TQuery(TCustomConnection& connection) : connection_(&connection) {}
  [[nodiscard]] TCustomConnection& Connection() const { return *connection_; }
  void SetSQL(std::string sql) {
    sql_ = std::move(sql);
    ++sql_version_;
  }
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
  // Counts SetSQL calls, so that a run in progress sees that its text was replaced.
  [[nodiscard]] uint64_t SQLVersion() const { return sql_version_; }

  TCustomConnection* connection_;
  std::string sql_;
  TValues params_;

private:
  uint64_t sql_version_ = 0;
};

// Base of every local connection. Not thread-safe: one thread uses it at a time.
class TCustomConnection : public TObject {
public:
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
