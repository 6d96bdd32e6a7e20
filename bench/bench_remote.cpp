// Benchmarks of the remote path against a real webdb-server process on loopback, each beside
// its baseline in the same run: PostgreSQL through libpq (WEBDB_PG_CONN) for round trips,
// fetches and concurrent point selects, the local InsertDataSet for remote inserts, and the CPU
// a caller spends while it waits for a remote command.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "webdb/client/remote.h"
#include "webdb/command/db_command.h"
#include "webdb/command/db_connection_command.h"
#include "webdb/command/request_received_command.h"
#include "webdb/db/tdb.h"
#include "webdb/platform/application.h"
#include "webdb/platform/guid.h"
#include "webdb/platform/memtable.h"
#include "webdb/platform/tcp_client.h"

namespace {

using namespace webdb;
using Clock = std::chrono::steady_clock;

// Rows in src (SQLite) and in bench_src (PostgreSQL).
constexpr int kRows = 100000;
// Point selects cycle over ids 1 to kPointRows.
constexpr int kPointRows = 1000;

// The value of key in an ODBC connection string ("" when absent), letter case ignored.
std::string OdbcValue(const std::string& conn, const std::string& key) {
  return CSPValue(conn, key, true);
}

// A webdb-server process serving a data folder with src (kRows rows) in bench.db.
class Fixture {
public:
  // Created on the first Get and kept until the program exits; its destructor stops the server and
  // removes the temporary folder.
  static Fixture& Get() {
    static Fixture f;
    return f;
  }
  ~Fixture() {
    // SIGTERM and then waitpid, so the server has exited before its folder is removed; pid_ stays
    // -1 when no server was forked.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(dir_, ec);
  }
  [[nodiscard]] uint16_t Port() const { return port_; }
  [[nodiscard]] std::string File(const std::string& name) const { return (dir_ / name).string(); }
  // A libpq connection to WEBDB_PG_CONN's server, or null with the reason in why.
  static PGconn* Pg(std::string& why) {
    const char* odbc = std::getenv("WEBDB_PG_CONN");
    if (!odbc) {
      why = "WEBDB_PG_CONN is not set (bash scripts/pg.sh start; eval \"$(bash scripts/pg.sh env)\")";
      return nullptr;
    }
    const std::string c = odbc;
    // Maps the ODBC keys Server, Port, Database, Uid and Pwd to libpq's keyword=value form; an
    // absent key becomes an empty value.
    const std::string info = "host=" + OdbcValue(c, "Server") + " port=" + OdbcValue(c, "Port") +
                             " dbname=" + OdbcValue(c, "Database") + " user=" + OdbcValue(c, "Uid") +
                             " password=" + OdbcValue(c, "Pwd");
    PGconn* pg = PQconnectdb(info.c_str());
    // PQconnectdb returns an object even when it fails, so it is finished before returning null.
    if (PQstatus(pg) != CONNECTION_OK) {
      why = PQerrorMessage(pg);
      PQfinish(pg);
      return nullptr;
    }
    return pg;
  }

private:
  Fixture() {
    // mkdtemp replaces the XXXXXX in place and creates a new folder with that unique name.
    std::string tmpl = (std::filesystem::temp_directory_path() / "webdb-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data()))
      throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    TDB db = TDB::CreateSQLiteConn(File("bench.db"));
    // Three statements separated by Go lines: the source table, a recursive CTE that fills it with
    // kRows rows, and an empty dst for the insert benchmarks.
    db.DoSQL("CREATE TABLE src (id INTEGER PRIMARY KEY, name TEXT, price REAL, qty INTEGER)\nGo\n"
             "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
             std::to_string(kRows) +
             ") INSERT INTO src SELECT x, 'name number ' || x, x * 0.25, x % 1000 FROM c\nGo\n"
             "CREATE TABLE dst (id INTEGER, name TEXT, price REAL, qty INTEGER)");
    // The local handle is freed before the server process is started.
    TDB::Free(db);
    StartServer();
    std::string why;
    // The PostgreSQL copy is made only when WEBDB_PG_CONN connects; otherwise the Pg benchmarks
    // skip themselves through PgOrSkip.
    if (PGconn* pg = Pg(why)) {
      PQclear(PQexec(pg, "DROP TABLE IF EXISTS bench_src"));
      PQclear(PQexec(pg, ("CREATE TABLE bench_src AS SELECT x AS id, 'name number ' || x AS name, "
                          "x * 0.25 AS price, x % 1000 AS qty FROM generate_series(1, " +
                          std::to_string(kRows) + ") x")
                             .c_str()));
      // A primary key on id, like src's INTEGER PRIMARY KEY, so both point selects look rows up by
      // key.
      PQclear(PQexec(pg, "ALTER TABLE bench_src ADD PRIMARY KEY (id)"));
      PQfinish(pg);
    }
  }
  void StartServer() {
    // The server's standard output goes to a pipe, because with port 0 the system chooses the port
    // and the server's first line reports it.
    int out[2];
    if (::pipe(out) != 0)
      throw std::runtime_error("pipe failed");
    const std::string program = std::string(WEBDB_BINARY_DIR) + "/webdb-server";
    pid_ = ::fork();
    // In the child, exec the server with stdout on the pipe; if exec fails, _exit(127) stops the
    // child from going on into the parent's code.
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::execl(program.c_str(), program.c_str(), "--listen", "127.0.0.1:0", "--data",
              dir_.c_str(), "--quiet", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char ch = 0;
    // Reads byte by byte up to the first newline, so nothing after it is consumed; end of file
    // (server exited) ends the line early and fails the check.
    while (::read(out[0], &ch, 1) == 1 && ch != '\n')
      line += ch;
    ::close(out[0]);
    const size_t colon = line.rfind(':');
    if (line.rfind("listening on ", 0) != 0 || colon == std::string::npos)
      throw std::runtime_error("webdb-server did not start: " + line);
    port_ = static_cast<uint16_t>(std::stoi(line.substr(colon + 1)));
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

// A client with bench.db open on the server.
struct Remote {
  Remote() {
    // Each Remote makes its own client and opens bench.db on the server; the first Fixture::Get
    // starts that server.
    client = remote::CreateClient("127.0.0.1", Fixture::Get().Port());
    db = remote::CreateSQLiteConn(client.get(), "bench.db");
    if (!db.Assigned())
      throw std::runtime_error("remote open failed: " + TDB::Error);
  }
  std::unique_ptr<TClient> client;
  TDB db;
};

// A libpq connection, or null with the benchmark skipped and the reason given.
PGconn* PgOrSkip(benchmark::State& state) {
  std::string why;
  PGconn* pg = Fixture::Pg(why);
  if (!pg)
    state.SkipWithError(why.c_str());
  return pg;
}

// Sorts the latencies in place and reads p50 at index n/2 and p99 at n*99/100, so 2000 samples
// give indexes 1000 and 1980.
void ReportP50(benchmark::State& state, std::vector<double>& us) {
  if (us.empty())
    return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
}

void BM_RemoteSelect1RoundTrip(benchmark::State& state) {
  Remote r;
  std::vector<double> us;
  for (auto _ : state) {
    // Each call is timed here as well, so percentiles can be reported beside the framework's mean.
    const auto t0 = Clock::now();
    TValues v = r.db.GetSQLResult({"v"}, "SELECT 1 AS v");
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    benchmark::DoNotOptimize(v);
  }
  ReportP50(state, us);
}
BENCHMARK(BM_RemoteSelect1RoundTrip)->Iterations(2000)->UseRealTime();

void BM_PgSelect1RoundTrip(benchmark::State& state) {
  PGconn* pg = PgOrSkip(state);
  if (!pg)
    return;
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    PGresult* res = PQexec(pg, "SELECT 1");
    benchmark::DoNotOptimize(PQgetvalue(res, 0, 0));
    PQclear(res);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  ReportP50(state, us);
  PQfinish(pg);
}
BENCHMARK(BM_PgSelect1RoundTrip)->Iterations(2000)->UseRealTime();

void BM_RemoteFetch100kRows(benchmark::State& state) {
  Remote r;
  for (auto _ : state) {
    std::unique_ptr<TDataSet> ds = r.db.GetSQLResult("SELECT id, name, price, qty FROM src");
    // A missing result or a wrong row count marks the benchmark as failed, with TDB::Error as the
    // reason.
    if (!ds || ds->RecordCount() != kRows)
      state.SkipWithError(("remote fetch failed: " + TDB::Error).c_str());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_RemoteFetch100kRows)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PgFetch100kRows(benchmark::State& state) {
  PGconn* pg = PgOrSkip(state);
  if (!pg)
    return;
  for (auto _ : state) {
    PGresult* res = PQexec(pg, "SELECT id, name, price, qty FROM bench_src");
    if (PQntuples(res) != kRows)
      state.SkipWithError(PQerrorMessage(pg));
    size_t bytes = 0;
    // Adds up every field's length so each value of the result is read.
    for (int i = 0; i < PQntuples(res); ++i)
      for (int f = 0; f < 4; ++f)
        bytes += static_cast<size_t>(PQgetlength(res, i, f));
    benchmark::DoNotOptimize(bytes);
    PQclear(res);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  PQfinish(pg);
}
BENCHMARK(BM_PgFetch100kRows)->Unit(benchmark::kMillisecond)->UseRealTime();

// One connection of the 8-client load, spoken through the command classes on its own thread
// (the client worker serves the application's one GUI thread).
class PointClient {
public:
  // Opens bench.db once over this client's own TCP connection and throws when the server does not
  // report it connected.
  PointClient() : conn_("bench.db", "", ""), cmd_(&conn_) {
    tcp_.Port = Fixture::Get().Port();
    tcp_.Connect();
    RoundTrip(conn_);
    if (!conn_.Connected())
      throw std::runtime_error("open failed: " + conn_.ErrorText());
  }
  std::string Select(int id) {
    // The command is set up again for every select with the id as its one parameter, and the
    // request id is cleared before each send.
    cmd_.Init(TDBCommand::TState::sWFSend, TWebDBCommand::TWaitFor::wfSend,
              TDBCommand::TCalledFor::cfVarSQL, "SELECT name FROM src WHERE id = ?", false,
              {"name"}, {Variant(id)}, nullptr, {}, false);
    cmd_.SetRequestId({});
    RoundTrip(cmd_);
    // An empty text when no row came back, which the benchmark counts as a failure.
    return cmd_.ResultData().empty() ? std::string() : cmd_.ResultData()[0].AsString();
  }

private:
  void RoundTrip(TWebDBCommand& cmd) {
    TIOHandler* io = tcp_.IOHandler();
    TWebDBCommand::Send(io, cmd);
    // Each request gets two replies, a TRequestReceivedCommand acknowledgement and the reply;
    // either is handled in either order. A reply that cannot be read throws.
    for (int i = 0; i < 2; ++i) {
      std::unique_ptr<TWebDBCommand> in = TWebDBCommand::Receive(io, TWebDBCommand::TSide::sClient);
      if (!in)
        throw std::runtime_error("unexpected message");
      if (dynamic_cast<TRequestReceivedCommand*>(in.get()))
        cmd.RequestReceived(*in);
      else
        cmd.DoHandleReceived(*in);
    }
  }
  TTCPClient tcp_;
  TDBConnectionCommand conn_;
  TDBCommand cmd_;
};

void BM_RemotePointSelects8Clients(benchmark::State& state) {
  RegisterCommandClasses();
  PointClient client;
  // Threads start apart (0, 97, 194 and so on), and id % kPointRows + 1 keeps ids in 1 to 1000:
  // thread 1 goes 97, then 98.
  int id = state.thread_index() * 97;
  for (auto _ : state) {
    id = id % kPointRows + 1;
    if (client.Select(id).empty())
      state.SkipWithError("point select failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RemotePointSelects8Clients)->Threads(8)->Iterations(2000)->UseRealTime();

void BM_PgPointSelects8Clients(benchmark::State& state) {
  PGconn* pg = PgOrSkip(state);
  if (!pg)
    return;
  int id = state.thread_index() * 97;
  for (auto _ : state) {
    id = id % kPointRows + 1;
    const std::string text = std::to_string(id);
    // Null lengths and formats make libpq send the one parameter as text.
    const char* values[] = {text.c_str()};
    PGresult* res = PQexecParams(pg, "SELECT name FROM bench_src WHERE id = $1", 1, nullptr,
                                 values, nullptr, nullptr, 0);
    if (PQntuples(res) != 1)
      state.SkipWithError("point select failed");
    PQclear(res);
  }
  state.SetItemsProcessed(state.iterations());
  PQfinish(pg);
}
BENCHMARK(BM_PgPointSelects8Clients)->Threads(8)->Iterations(2000)->UseRealTime();

// The 100,000 rows to insert, read once.
TMemTable& InsertRows() {
  // Read once from bench.db through a local SQLite connection, so the remote and local insert
  // benchmarks insert the same table.
  static const std::unique_ptr<TMemTable> rows = [] {
    auto t = std::make_unique<TMemTable>();
    TDB db = TDB::CreateSQLiteConn(Fixture::Get().File("bench.db"));
    t->CopyDataSet(*db.GetSQLResult("SELECT id, name, price, qty FROM src"));
    TDB::Free(db);
    return t;
  }();
  return *rows;
}

void BM_RemoteInsertDataSet100k(benchmark::State& state) {
  Remote r;
  TMemTable& rows = InsertRows();
  for (auto _ : state) {
    // Emptying dst is left out of the timing so only the insert is measured.
    state.PauseTiming();
    r.db.DoSQL("DELETE FROM dst");
    state.ResumeTiming();
    if (!r.db.InsertDataSet(&rows, "dst"))
      state.SkipWithError(("remote insert failed: " + TDB::Error).c_str());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_RemoteInsertDataSet100k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LocalInsertDataSet100k(benchmark::State& state) {
  // local.db is a separate file in the same folder, with dst created there if it is not there yet.
  TDB db = TDB::CreateSQLiteConn(Fixture::Get().File("local.db"));
  db.DoSQL("CREATE TABLE IF NOT EXISTS dst (id INTEGER, name TEXT, price REAL, qty INTEGER)");
  TMemTable& rows = InsertRows();
  for (auto _ : state) {
    state.PauseTiming();
    db.DoSQL("DELETE FROM dst");
    state.ResumeTiming();
    if (!db.InsertDataSet(&rows, "dst"))
      state.SkipWithError("local insert failed");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  TDB::Free(db);
}
BENCHMARK(BM_LocalInsertDataSet100k)->Unit(benchmark::kMillisecond)->UseRealTime();

double CpuSeconds() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  // User plus system CPU of the whole process (all threads, client worker included), in seconds.
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The caller's process (GUI thread and client worker) while a remote command runs about a
// second on the server; the baseline is the same process idle in a sleep for as long.
void BM_RemoteWaitCpu(benchmark::State& state) {
  Remote r;
  const std::string slow =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < ?) "
      "SELECT count(*) AS v FROM c";
  // Sized so that the server needs about one second.
  int n = 1000000;
  // Four calibration runs each scale n by 1/elapsed, with elapsed floored at 10 ms and the factor
  // clamped to 0.2 to 20; if 1,000,000 takes 0.25 s, n becomes 4,000,000.
  for (int i = 0; i < 4; ++i) {
    const auto t0 = Clock::now();
    (void)r.db.GetSQLResult(TStrArray{"v"}, slow, {Variant(n)});
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    n = static_cast<int>(n * std::clamp(1.0 / std::max(s, 0.01), 0.2, 20.0));
  }
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    const double c0 = CpuSeconds();
    const auto t0 = Clock::now();
    TValues v = r.db.GetSQLResult(TStrArray{"v"}, slow, {Variant(n)});
    wall += std::chrono::duration<double>(Clock::now() - t0).count();
    cpu += CpuSeconds() - c0;
    benchmark::DoNotOptimize(v);
  }
  state.counters["wait_s"] = wall / static_cast<double>(state.iterations());
  // CPU time as a share of one core over the wait: 100 means one core busy the whole time.
  state.counters["cpu_pct_of_core"] = wall > 0 ? 100.0 * cpu / wall : 0;
}
BENCHMARK(BM_RemoteWaitCpu)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Remote calls run on the GUI thread: the main thread, bound before any client is made.
  webdb::Application::Instance().BindGuiThread();
  webdb::remote::InstallRemoteSQL();
  // The GUI thread is bound and remote SQL installed before the framework reads its arguments;
  // unknown arguments make the program exit with 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
