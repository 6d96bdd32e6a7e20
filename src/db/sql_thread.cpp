// SQLThread: scripts, statements, queries and values on a local connection, directly or on
// a worker of its own, one job at a time across the process.
#include "webdb/db/sql_thread.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "blank_text.h"
#include "webdb/platform/application.h"
#include "webdb/platform/exceptions.h"

namespace webdb {

namespace {

// Held by the worker that executes a job, so that jobs never overlap (also a nested job
// started from a message handler while the caller waits for an outer one).
std::mutex g_in_fun;

const char* const kDoRefusal = "DB_U.SQLThread.DoSQL: Connection type not declared!";
const char* const kGetRefusal = "DB_U.SQLThread.GetSQLResult: Connection type not declared!";
const char* const kRunRefusal = "DB_U.SQLThread.RunSQL: Connection type not declared!";

// The layer serves the two local kinds the factories make and refuses any other before SQL
// runs. The kind steers nothing else: each back-end's query applies its own rules.
void CheckKnownKind(TCustomConnection* connection, const char* refusal) {
  if (!dynamic_cast<TNativeConnection*>(connection) && !dynamic_cast<TOdbcConnection*>(connection))
    throw Exception(refusal);
}

// A new, closed query on connection with its SQL and parameter values, or null when no
// query could be made (not an error).
std::unique_ptr<TQuery> NewQuery(TCustomConnection* connection, const char* refusal,
                                 std::string sql, const TValues& params) {
  CheckKnownKind(connection, refusal);
  std::unique_ptr<TQuery> query;
  try {
    query = connection->CreateQuery();
  } catch (...) {
    return nullptr;
  }
  if (!query) return nullptr;
  if (query->Active()) query->Close();
  query->SetSQL(std::move(sql));
  query->SetParams(params);
  return query;
}

bool RunStatement(TCustomConnection* connection, std::string sql, const TValues& params) {
  std::unique_ptr<TQuery> query = NewQuery(connection, kDoRefusal, std::move(sql), params);
  if (!query) return false;
  try {
    query->ExecSQL();
  } catch (const std::exception& e) {
    throw Exception(e.what());
  }
  return true;
}

std::unique_ptr<TDataSet> OpenQuery(TCustomConnection* connection, const std::string& sql,
                                    const TValues& params) {
  std::unique_ptr<TQuery> query = NewQuery(connection, kGetRefusal, sql, params);
  if (!query) return nullptr;
  // The back-end chooses the result set and the form of the message; the query is freed on
  // the way out of an error.
  query->OpenDataSet();
  return query;
}

// The 1-based line of `text` on which byte `offset` lies; CR LF, LF and CR each end a line.
int LineOf(std::string_view text, size_t offset) {
  int line = 1;
  const size_t end = std::min(offset, text.size());
  for (size_t i = 0; i < end; ++i) {
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')))
      ++line;
  }
  return line;
}

EStatementError StatementError(const TQuery& query, const std::exception& e) {
  const size_t offset = query.StatementOffset();
  return EStatementError(e.what(), offset,
                         offset == std::string::npos ? 0 : LineOf(query.SQL(), offset));
}

// RunSQL on the current thread: every statement in order, each result set to `deliver`.
int RunAll(TCustomConnection* connection, std::string sql, const TValues& params,
           const std::function<void(TDataSet&)>& deliver, bool forward_only) {
  CheckKnownKind(connection, kRunRefusal);
  // The back-ends read text up to a NUL byte and would run only what stands before it.
  if (const size_t nul = sql.find('\0'); nul != std::string::npos)
    throw EStatementError(
        "The SQL text holds a NUL byte, which no statement may hold; none of it ran", nul,
        LineOf(sql, nul));
  std::unique_ptr<TQuery> query = connection->CreateQuery();
  if (!query)
    throw Exception("DB_U.SQLThread.RunSQL: the connection made no query");
  query->SetSQL(std::move(sql));
  query->SetParams(params);
  query->SetForwardOnly(forward_only);
  int count = 0;
  bool open = false;
  try {
    open = query->OpenFirstResult();
  } catch (const std::exception& e) {
    throw StatementError(*query, e);
  }
  while (open) {
    ++count;
    try {
      deliver(*query);  // the handler's errors pass as they are
    } catch (const EBackendError& e) {
      // A forward-only result reads its rows in the handler's Next: a row that fails to
      // read is the statement's error.
      if (!forward_only) throw;
      throw StatementError(*query, e);
    }
    if (!query->Active())
      throw Exception("DB_U.SQLThread.RunSQL: the result handler closed result set " +
                      std::to_string(count) + "; the statements after it did not run");
    try {
      open = query->NextRecordset();
    } catch (const std::exception& e) {
      throw StatementError(*query, e);
    }
  }
  return count;
}

// Raised on the worker to end a run whose caller takes no more result sets.
struct RunStopped {};

// Threads kept for background jobs, so that a job costs a hand-over instead of a thread
// start. A job goes to an idle worker; when every worker is busy (a nested job started from
// a message handler while the caller waits for an outer one) a new worker is made, so a job
// never queues behind another: the one-job-at-a-time rule stays with g_in_fun alone.
// Workers live until the process ends; the store's destructor stops and joins them.
class JobWorkers {
public:
  static JobWorkers& Instance() {
    static JobWorkers workers;
    return workers;
  }
  JobWorkers(const JobWorkers&) = delete;
  JobWorkers& operator=(const JobWorkers&) = delete;

  // Runs `work` on a worker, then marks the worker idle, then runs `done` (after which the
  // worker touches nothing of the caller's), then wakes the GUI thread's wait. Returns at once.
  void Run(std::function<void()> work, std::function<void()> done) {
    Worker* w = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        w = idle_.back();
        idle_.pop_back();
      } else {
        all_.push_back(std::make_unique<Worker>());
        w = all_.back().get();
        w->thread = std::thread([this, w, &app = Application::Instance()] { Loop(*w, app); });
      }
    }
    {
      std::lock_guard lock(w->mutex);
      w->work = std::move(work);
      w->done = std::move(done);
    }
    w->cv.notify_one();
  }

private:
  struct Worker {
    std::thread thread;
    std::mutex mutex;  // guards work, done and stop
    std::condition_variable cv;
    std::function<void()> work;
    std::function<void()> done;
    bool stop = false;
  };

  JobWorkers() = default;
  // Shutdown: every worker is idle here (a job's caller waits for its end), so each one
  // leaves its wait at the stop flag and is joined.
  ~JobWorkers() {
    for (const auto& w : all_) {
      {
        std::lock_guard lock(w->mutex);
        w->stop = true;
      }
      w->cv.notify_one();
    }
    for (const auto& w : all_)
      if (w->thread.joinable()) w->thread.join();
  }

  void Loop(Worker& w, Application& app) {
    for (;;) {
      std::function<void()> work;
      std::function<void()> done;
      {
        std::unique_lock lock(w.mutex);
        w.cv.wait(lock, [&w] { return w.work != nullptr || w.stop; });
        if (!w.work) return;
        work = std::move(w.work);
        done = std::move(w.done);
        w.work = nullptr;
        w.done = nullptr;
      }
      work();
      // Idle before the caller learns of the end, so that its next job finds this worker.
      {
        std::lock_guard lock(mutex_);
        idle_.push_back(&w);
      }
      done();
      app.Wake();  // ends the GUI thread's bounded block at once
    }
  }

  std::mutex mutex_;                         // guards all_ and idle_
  std::vector<std::unique_ptr<Worker>> all_;  // every worker made; owned here
  std::vector<Worker*> idle_;                // workers waiting for a job
};

TValues FirstRowValues(TCustomConnection* connection, const TStrArray& names, const std::string& sql,
                       const TValues& params) {
  std::unique_ptr<TDataSet> ds = OpenQuery(connection, sql, params);
  if (!ds) return {};
  ds->First();
  const bool has_row = !ds->IsEmpty();
  TValues out;
  if (!names.empty()) {
    out.reserve(names.size());
    for (const std::string& name : names) {
      TField* f = ds->FindField(name);
      out.push_back(f && has_row ? f->Value() : Variant::Null());
    }
  } else {
    out.reserve(static_cast<size_t>(ds->FieldCount()));
    for (int i = 0; i < ds->FieldCount(); ++i)
      out.push_back(has_row ? ds->Fields(i).Value() : Variant::Null());
  }
  return out;
}

// batch := SQLMerge([batch, line], "", CR LF), without copying the batch for every line.
void AppendLine(std::string& batch, std::string_view line) {
  if (line.empty()) return;
  if (!batch.empty() && !batch.ends_with("\r\n")) batch += "\r\n";
  batch += line;
}

bool RunScript(TCustomConnection* connection, const std::string& sql) {
  if (sql.empty()) return true;
  std::string batch;
  auto run_batch = [&]() -> bool {
    if (batch.empty()) return true;
    // The batch moves into the query: a big statement is not copied once more.
    return RunStatement(connection, std::exchange(batch, std::string()), {});
  };
  std::string_view rest(sql);
  while (true) {
    const size_t eol = rest.find_first_of("\r\n");
    const std::string_view line = rest.substr(0, eol);
    const std::string_view t = detail::TrimBlanks(line);
    if (t.size() >= 11 && SameText(t.substr(0, 11), "--<Command>")) {
      // a command line: dropped
    } else if (SameText(t, "Go")) {
      if (!run_batch()) return false;
    } else {
      AppendLine(batch, line);
    }
    if (eol == std::string_view::npos) break;
    // CR LF, LF and CR each end one line.
    const size_t next = (rest[eol] == '\r' && eol + 1 < rest.size() && rest[eol + 1] == '\n') ? eol + 2 : eol + 1;
    rest.remove_prefix(next);
    if (rest.empty()) break;
  }
  return run_batch();
}

} // namespace

SQLThread::SQLThread() { Clear(); }

// Jobs run on kept workers and are never started as threads of their own; this only joins
// one that was. WaitFor raises no message handler's exception, so this cannot throw.
SQLThread::~SQLThread() { WaitFor(); }

void SQLThread::Clear() {
  FConnection = nullptr;
  FSQL.clear();
  FParameters.clear();
  FFieldNames.clear();
  FFunction = TSQLThreadFunction::stfNone;
  FValuesJob = false;
  FResult = false;
  FDataSet.reset();
  FValues.clear();
  FError.clear();
  FExecutionCompleated.store(false);
  FHandler = nullptr;
  FRunCount = 0;
  FRunError = nullptr;
  FPending = nullptr;
  FCallerGone = false;
  FHandlerError = nullptr;
}

void SQLThread::Execute() {
  // Blocks on the process-wide job lock instead of spinning on a flag.
  std::unique_lock in_fun(g_in_fun);
  try {
    switch (FFunction) {
      case TSQLThreadFunction::stfDoSQL:
        FResult = FParameters.empty() ? DoSQL(FConnection, FSQL, false)
                                      : DoSQL(FConnection, FSQL, FParameters, false);
        break;
      case TSQLThreadFunction::stfGetSQLResult:
        if (FValuesJob)
          FValues = GetSQLResult(FConnection, FFieldNames, FSQL, FParameters, false);
        else
          FDataSet = GetSQLResult(FConnection, FSQL, FParameters, false);
        break;
      case TSQLThreadFunction::stfRunSQL:
        FRunCount = RunAll(
            FConnection, std::move(FSQL), FParameters,
            [this, &in_fun](TDataSet& ds) { HandOver(ds, in_fun); }, FForwardOnly);
        break;
      case TSQLThreadFunction::stfNone: break;
    }
  } catch (const std::exception& e) {
    FError = e.what();
    FRunError = std::current_exception();
  } catch (...) {
    FError = "Unknown error in the background SQL job";
    FRunError = std::current_exception();
  }
}

void SQLThread::MarkCompleted() {
  // Notified under the lock: the caller sees the flag only under this lock, and may free the
  // job as soon as it has it, so nothing of the job is touched after the lock is released.
  std::lock_guard lock(FHandOffMutex);
  FExecutionCompleated.store(true, std::memory_order_release);
  FHandOffCv.notify_all();
}

void SQLThread::HandOver(TDataSet& ds, std::unique_lock<std::mutex>& in_fun) {
  std::unique_lock lock(FHandOffMutex);
  if (FCallerGone || FHandlerError)
    throw RunStopped{};
  FPending = &ds;
  FHandOffCv.notify_all();
  Application::Instance().Wake();
  in_fun.unlock();
  FHandOffCv.wait(lock, [this] { return FPending == nullptr || FCallerGone; });
  const bool stop = FCallerGone || FHandlerError;
  lock.unlock();
  in_fun.lock();
  if (stop)
    throw RunStopped{};
}

void SQLThread::Serve() {
  Application& app = Application::Instance();
  const bool gui = app.IsGuiThread();
  const auto done = [this] { return FExecutionCompleated.load(std::memory_order_acquire); };
  std::unique_lock lock(FHandOffMutex);
  while (!done()) {
    if (FPending != nullptr) {
      TDataSet& ds = *FPending;
      lock.unlock();
      std::exception_ptr error;
      try {
        (*FHandler)(ds);
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      FHandlerError = error;
      FPending = nullptr;
      FHandOffCv.notify_all();
      continue;
    }
    if (!gui) {
      FHandOffCv.wait(lock, [&] { return FPending != nullptr || done(); });
      continue;
    }
    // The GUI thread keeps processing messages while it waits for the next result set; a
    // message handler that raises does not end the wait (Application::WaitUntil reports it).
    lock.unlock();
    try {
      app.WaitUntil([this, &done] {
        std::lock_guard peek(FHandOffMutex);
        return FPending != nullptr || done();
      });
    } catch (...) {
      lock.lock();
      FCallerGone = true;  // a worker waiting to hand over goes on to its end
      FHandOffCv.notify_all();
      throw;
    }
    lock.lock();
  }
}

void SQLThread::RunJob(SQLThread& job) {
  // A kept worker runs the job (no thread start per job); Serve returns once the worker has
  // marked it completed, after which the worker no longer touches it.
  JobWorkers::Instance().Run([&job] { job.Execute(); }, [&job] { job.MarkCompleted(); });
  try {
    job.Serve();
  } catch (...) {
    // The caller's wait ended by an error: the job still belongs to the worker until it
    // completes (Serve has told it to hand nothing more over).
    std::unique_lock lock(job.FHandOffMutex);
    job.FHandOffCv.wait(lock, [&job] { return job.FExecutionCompleated.load(std::memory_order_acquire); });
    throw;
  }
  if (job.FHandlerError)
    std::rethrow_exception(job.FHandlerError);
  // A run keeps its error whole (EStatementError with its position); the other jobs raise
  // a plain error with the message, as the direct path would.
  if (job.FFunction == TSQLThreadFunction::stfRunSQL && job.FRunError)
    std::rethrow_exception(job.FRunError);
  if (!job.FError.empty()) throw Exception(job.FError);
}

std::unique_ptr<SQLThread> SQLThread::NewJob(TCustomConnection* Connection, std::string SQL,
                                             const TValues& Parameters,
                                             TSQLThreadFunction Function) {
  auto job = std::make_unique<SQLThread>();
  job->FConnection = Connection;
  job->FSQL = std::move(SQL);
  job->FParameters = Parameters;
  job->FFunction = Function;
  return job;
}

bool SQLThread::DoSQL(TCustomConnection* Connection, const std::string& SQL, bool WithThread) {
  if (!WithThread) return RunScript(Connection, SQL);
  auto job = NewJob(Connection, SQL, {}, TSQLThreadFunction::stfDoSQL);
  RunJob(*job);
  return job->FResult;
}

bool SQLThread::DoSQL(TCustomConnection* Connection, const std::string& SQL, const TValues& Parameters,
                      bool WithThread) {
  if (!WithThread) return RunStatement(Connection, SQL, Parameters);
  auto job = NewJob(Connection, SQL, Parameters, TSQLThreadFunction::stfDoSQL);
  RunJob(*job);
  return job->FResult;
}

std::unique_ptr<TDataSet> SQLThread::GetSQLResult(TCustomConnection* Connection, const std::string& SQL,
                                                  const TValues& Parameters, bool WithThread) {
  if (!WithThread) return OpenQuery(Connection, SQL, Parameters);
  auto job = NewJob(Connection, SQL, Parameters, TSQLThreadFunction::stfGetSQLResult);
  RunJob(*job);
  return std::move(job->FDataSet);
}

TValues SQLThread::GetSQLResult(TCustomConnection* Connection, const TStrArray& AFieldNames,
                                const std::string& SQL, const TValues& Parameters, bool WithThread) {
  if (!WithThread) return FirstRowValues(Connection, AFieldNames, SQL, Parameters);
  auto job = NewJob(Connection, SQL, Parameters, TSQLThreadFunction::stfGetSQLResult);
  job->FFieldNames = AFieldNames;
  job->FValuesJob = true;
  RunJob(*job);
  return std::move(job->FValues);
}

int SQLThread::RunSQL(TCustomConnection* Connection, std::string SQL, const TValues& Parameters,
                      const TResultHandler& OnResult, bool WithThread, bool ForwardOnly) {
  if (!WithThread)
    return RunAll(Connection, std::move(SQL), Parameters, OnResult, ForwardOnly);
  auto job = NewJob(Connection, std::move(SQL), Parameters, TSQLThreadFunction::stfRunSQL);
  job->FHandler = &OnResult;
  job->FForwardOnly = ForwardOnly;
  RunJob(*job);
  return job->FRunCount;
}

std::string SQLThread::SQLMerge(const TStrArray& ASQLs, const std::string& AIndent,
                                const std::string& ALineBreak) {
  std::string result;
  for (const std::string& s : ASQLs) {
    if (s.empty()) continue;
    if (!result.empty() && !(result.size() >= ALineBreak.size() &&
                             result.compare(result.size() - ALineBreak.size(), ALineBreak.size(), ALineBreak) == 0))
      result += ALineBreak;
    result += AIndent;
    result += s;
  }
  return result;
}

} // namespace webdb
