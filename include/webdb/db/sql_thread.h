// SQLThread: runs scripts, statements and queries on a local connection, on the calling
// thread or on a worker of its own while the GUI thread keeps processing messages.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "webdb/platform/connection.h"
#include "webdb/platform/dataset.h"
#include "webdb/platform/thread.h"
#include "webdb/platform/variant.h"

namespace webdb {

// What a background job is.
enum class TSQLThreadFunction : uint8_t { stfNone = 0, stfDoSQL = 1, stfGetSQLResult = 2 };

// One object serves one background job: made suspended by a class-level operation, loaded,
// started, waited for and freed by that same operation. At most one job executes at a time
// across the process. The class-level operations take a local connection (the native one or
// the ODBC connection-string one) and raise the back-end's errors as Exception.
class SQLThread : public Thread {
public:
  SQLThread();
  ~SQLThread() override;

  // Resets every field: no connection, empty texts and arrays, stfNone, no result.
  void Clear();

  // Runs SQL as a script: batches separated by "Go" lines; "--<Command>" lines dropped.
  static bool DoSQL(TCustomConnection* Connection, const std::string& SQL, bool WithThread);
  // Runs SQL as one statement with positional parameters. With WithThread and no parameters
  // the worker runs it as a script.
  static bool DoSQL(TCustomConnection* Connection, const std::string& SQL, const TValues& Parameters,
                    bool WithThread);
  // Opens SQL and returns the open dataset on its first row, attached to Connection; the
  // caller owns it and frees it before the connection. Null when no dataset could be made.
  static std::unique_ptr<TDataSet> GetSQLResult(TCustomConnection* Connection, const std::string& SQL,
                                                const TValues& Parameters, bool WithThread);
  // The values of the named fields in the first row (Null for a missing field or no row);
  // with no names, every field of the first row.
  static TValues GetSQLResult(TCustomConnection* Connection, const TStrArray& AFieldNames,
                              const std::string& SQL, const TValues& Parameters, bool WithThread);
  // Joins the non-empty texts, each after AIndent, with ALineBreak between them unless the
  // text so far already ends with it.
  static std::string SQLMerge(const TStrArray& ASQLs, const std::string& AIndent,
                              const std::string& ALineBreak);

protected:
  void Execute() override;

private:
  // Starts the job, waits (serving the GUI queue on the GUI thread), and
  // raises the job's error on this thread.
  static void RunJob(SQLThread& job);
  // A cleared job object loaded with the connection, SQL, parameters and function.
  static std::unique_ptr<SQLThread> NewJob(TCustomConnection* Connection, const std::string& SQL,
                                           const TValues& Parameters, TSQLThreadFunction Function);

  TCustomConnection* FConnection = nullptr;  // not owned
  std::string FSQL;
  TValues FParameters;
  TStrArray FFieldNames;
  TSQLThreadFunction FFunction = TSQLThreadFunction::stfNone;
  // A values job, told apart from a dataset job by this flag rather than by whether it
  // carries field names, so that the values form without names also works on a worker.
  bool FValuesJob = false;
  // Results: written by the worker before FExecutionCompleated turns true, read by the
  // caller only after it.
  bool FResult = false;
  std::unique_ptr<TDataSet> FDataSet;
  TValues FValues;
  std::string FError;
  std::atomic<bool> FExecutionCompleated{false};
};

} // namespace webdb
