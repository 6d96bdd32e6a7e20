// SQLThread: scripts, statements, queries and values on a local connection, directly or on
// a worker of its own, one job at a time across the process.
#include "webdb/db/sql_thread.h"

#include <mutex>
#include <optional>
#include <string_view>

#include "blank_text.h"
#include "webdb/platform/exceptions.h"

namespace webdb {

namespace {

// Held by the worker that executes a job, so that jobs never overlap (also a nested job
// started from a message handler while the caller waits for an outer one).
std::mutex g_in_fun;

// The number of "?" parameter markers outside literals, quoted names and comments.
int CountParamMarkers(std::string_view sql) {
  int count = 0;
  for (size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (c == '\'' || c == '"' || c == '[' || c == '`') {
      const char close = c == '[' ? ']' : c;
      for (++i; i < sql.size() && sql[i] != close; ++i) {}
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      while (i < sql.size() && sql[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      const size_t end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? sql.size() : end + 1;
    } else if (c == '?') {
      ++count;
    }
  }
  return count;
}

// The values bound on the ODBC path: one per marker of the statement; surplus ones dropped.
TValues OdbcParams(const std::string& sql, const TValues& params) {
  const size_t markers = static_cast<size_t>(CountParamMarkers(sql));
  if (params.size() <= markers) return params;
  return TValues(params.begin(), params.begin() + static_cast<std::ptrdiff_t>(markers));
}

// Sets the ODBC connection's command time-out for one statement and restores it after.
class TimeoutScope {
public:
  TimeoutScope(TOdbcConnection& c, int seconds) : c_(c), saved_(c.CommandTimeout) { c.CommandTimeout = seconds; }
  ~TimeoutScope() { c_.CommandTimeout = saved_; }
  TimeoutScope(const TimeoutScope&) = delete;
  TimeoutScope& operator=(const TimeoutScope&) = delete;

private:
  TOdbcConnection& c_;
  int saved_;
};

// A new, closed query on connection with its SQL and the values it binds, or null when no
// query could be made (not an error). A connection of neither known kind raises `refusal`.
// `odbc` tells the ODBC connection-string kind, which binds only as many values as the
// statement has markers.
std::unique_ptr<TQuery> NewQuery(TCustomConnection* connection, const char* refusal, const std::string& sql,
                                 const TValues& params, TOdbcConnection*& odbc) {
  odbc = dynamic_cast<TOdbcConnection*>(connection);
  if (!odbc && !dynamic_cast<TNativeConnection*>(connection)) throw Exception(refusal);
  std::unique_ptr<TQuery> query;
  try {
    query = connection->CreateQuery();
  } catch (...) {
    return nullptr;
  }
  if (!query) return nullptr;
  if (query->Active()) query->Close();
  query->SetSQL(sql);
  query->SetParams(odbc ? OdbcParams(sql, params) : params);
  return query;
}

bool RunStatement(TCustomConnection* connection, const std::string& sql, const TValues& params) {
  TOdbcConnection* odbc = nullptr;
  std::unique_ptr<TQuery> query =
      NewQuery(connection, "DB_U.SQLThread.DoSQL: Connection type not declared!", sql, params, odbc);
  if (!query) return false;
  try {
    std::optional<TimeoutScope> no_limit;  // ODBC statements run without a command time-out
    if (odbc) no_limit.emplace(*odbc, 0);
    query->ExecSQL();
  } catch (const std::exception& e) {
    throw Exception(e.what());
  }
  return true;
}

std::unique_ptr<TDataSet> OpenQuery(TCustomConnection* connection, const std::string& sql,
                                    const TValues& params) {
  TOdbcConnection* odbc = nullptr;
  std::unique_ptr<TQuery> query =
      NewQuery(connection, "DB_U.SQLThread.GetSQLResult: Connection type not declared!", sql, params, odbc);
  if (!query) return nullptr;
  try {
    query->Open();
    // A batch with several result sets yields its last one.
    if (odbc)
      while (query->NextRecordset()) {}
  } catch (const std::exception& e) {
    // The query is freed on the way out; the native message names the SQL first.
    throw Exception(odbc ? std::string(e.what()) : sql + "   " + e.what());
  }
  return query;
}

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
    const bool ok = RunStatement(connection, batch, {});
    batch.clear();
    return ok;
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

// RunJob has joined the worker already; this only joins one that was started and never
// waited for. WaitFor raises no message handler's exception, so this cannot throw.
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
}

void SQLThread::Execute() {
  // Blocks on the process-wide job lock instead of spinning on a flag.
  std::lock_guard in_fun(g_in_fun);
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
      case TSQLThreadFunction::stfNone: break;
    }
  } catch (const std::exception& e) {
    FError = e.what();
  } catch (...) {
    FError = "Unknown error in the background SQL job";
  }
  FExecutionCompleated.store(true, std::memory_order_release);
}

void SQLThread::RunJob(SQLThread& job) {
  job.Start();
  // From the GUI thread this keeps processing messages, blocking about 1 ms at a time on the
  // queue; nested jobs started by those messages wait on the job lock and end first. A
  // message handler that raises does not end the wait: its exception goes to the
  // application (Application::HandleException), and the caller gets the job's own result.
  job.WaitFor();
  if (!job.FError.empty()) throw Exception(job.FError);
}

std::unique_ptr<SQLThread> SQLThread::NewJob(TCustomConnection* Connection, const std::string& SQL,
                                             const TValues& Parameters, TSQLThreadFunction Function) {
  auto job = std::make_unique<SQLThread>();
  job->FConnection = Connection;
  job->FSQL = SQL;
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
