// SQLThread: runs scripts, statements and queries on a local connection, on the calling
// thread or on a worker of its own while the GUI thread keeps processing messages.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "webdb/platform/connection.h"
#include "webdb/platform/dataset.h"
#include "webdb/platform/exceptions.h"
#include "webdb/platform/thread.h"
#include "webdb/platform/variant.h"

namespace webdb {

// What a background job is.
enum class TSQLThreadFunction : uint8_t {
  stfNone = 0,
  stfDoSQL = 1,
  stfGetSQLResult = 2,
  stfRunSQL = 3
};

// A statement run by SQLThread::RunSQL failed (or its text was refused): the back-end's
// message whole, and where the statement starts in the SQL when the back-end can tell.
class EStatementError : public Exception {
public:
  EStatementError(const std::string& message, size_t offset, int line)
      : Exception(message), offset_(offset), line_(line) {}
  // Byte offset of the failing statement in the SQL; npos when unknown.
  [[nodiscard]] size_t StatementOffset() const { return offset_; }
  // 1-based line of the SQL on which the failing statement starts; 0 when unknown.
  [[nodiscard]] int StatementLine() const { return line_; }

private:
  size_t offset_;
  int line_;
};

// One object serves one background job: made suspended by a class-level operation, loaded,
// handed to a kept worker thread, waited for and freed by that same operation. At most one job executes at a time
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
  // Receives one result set of RunSQL: open on its first row, owned by RunSQL and valid only
  // until the handler returns. The handler may move the cursor but must not close it.
  using TResultHandler = std::function<void(TDataSet&)>;
  // Runs every statement of SQL in order, binding Parameters by position across them, and
  // hands each result set a statement produces to OnResult, in order, on the calling thread
  // (with WithThread too: the worker waits while the handler runs). Statements run without
  // a command time-out. Returns the number of result sets handed over. A statement that
  // fails raises EStatementError (SQL holding a NUL byte is refused so, before anything
  // runs); the statements before it have run. An error OnResult raises ends the run and
  // reaches the caller as it was raised (a back-end that runs a batch as a whole has run
  // its statements by then). With ForwardOnly each result set is handed over forward-only
  // (TQuery::SetForwardOnly): the handler reads its rows once, in order, as they are
  // fetched, and a row that fails to read raises EStatementError from the handler's Next.
  static int RunSQL(TCustomConnection* Connection, std::string SQL, const TValues& Parameters,
                    const TResultHandler& OnResult, bool WithThread, bool ForwardOnly = false);
  // Joins the non-empty texts, each after AIndent, with ALineBreak between them unless the
  // text so far already ends with it.
  static std::string SQLMerge(const TStrArray& ASQLs, const std::string& AIndent,
                              const std::string& ALineBreak);

protected:
  void Execute() override;

private:
  // Starts the job, waits (serving the GUI queue on the GUI thread and the result sets the
  // worker hands over), and raises the job's error on this thread.
  static void RunJob(SQLThread& job);
  // The caller's side of the wait: until the job has completed.
  void Serve();
  // The worker's last touch of the job: sets FExecutionCompleated and wakes the caller.
  void MarkCompleted();
  // The worker's side of handing one result set over; `in_fun` is released meanwhile, since
  // a job waiting for its caller is not executing.
  void HandOver(TDataSet& ds, std::unique_lock<std::mutex>& in_fun);
  // A cleared job object loaded with the connection, SQL, parameters and function.
  static std::unique_ptr<SQLThread> NewJob(TCustomConnection* Connection, std::string SQL,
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

  // RunSQL jobs. FHandler is set before the start; FRunCount and FRunError (the run's own
  // error, kept whole) are written by the worker and read after the end.
  const TResultHandler* FHandler = nullptr;
  bool FForwardOnly = false;
  int FRunCount = 0;
  std::exception_ptr FRunError;
  // Hand-over of one result set at a time, guarded by FHandOffMutex.
  std::mutex FHandOffMutex;
  std::condition_variable FHandOffCv;
  TDataSet* FPending = nullptr;      // set by the worker, cleared by the caller when handled
  bool FCallerGone = false;          // the caller's wait ended by an error: stop handing over
  std::exception_ptr FHandlerError;  // what the handler raised; the run stops there
};

} // namespace webdb
