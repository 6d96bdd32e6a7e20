// Benchmarks of the local SQL path, each beside its raw baseline: reading a query's rows,
// InsertDataSet, the cost of a background SQL job, and the memory of a loaded dataset.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "webdb/db/tdb.h"
#include "webdb/platform/application.h"
#include "webdb/platform/memtable.h"

namespace {

using namespace webdb;

// Both the fixture's generated rows and every SetItemsProcessed rate use this count, so changing
// it rescales the table and the reported throughput together.
constexpr int kRows = 100000;
const char* const kSelect = "SELECT id, name, price, qty FROM src";

// A SQLite file with kRows rows of (integer, text, real, integer), made once per run.
class Fixture {
public:
  // The function-local static builds the database file on the first call from any benchmark and
  // destroys it at program exit, so all benchmarks share one file per run.
  static Fixture& Get() {
    static Fixture f;
    return f;
  }
  ~Fixture() {
    // The error_code overload reports a failed removal through ec instead of throwing, which would
    // terminate the program from a destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  [[nodiscard]] const std::string& File() const { return file_; }

private:
  Fixture() {
    // mkdtemp replaces the trailing six X's in place, so the template must end with them; data()
    // gives a writable buffer.
    std::string tmpl = (std::filesystem::temp_directory_path() / "webdb-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    file_ = (dir_ / "bench.db").string();
    TDB db = TDB::CreateSQLiteConn(file_);
    // The "Go" line splits the script into two batches. The recursive CTE yields x from 1 to
    // kRows, so x = 4 inserts (4, 'name number 4', 1.0, 4).
    db.DoSQL("CREATE TABLE src (id INTEGER PRIMARY KEY, name TEXT, price REAL, qty INTEGER)\nGo\n"
             "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " + std::to_string(kRows) +
             ") INSERT INTO src SELECT x, 'name number ' || x, x * 0.25, x % 1000 FROM c");
    TDB::Free(db);
  }
  std::filesystem::path dir_;
  std::string file_;
};

// A raw sqlite3 handle with the same settings as the facade's SQLite connections.
struct RawDb {
  explicit RawDb(const std::string& file) {
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  }
  ~RawDb() { sqlite3_close(db); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;
  void Exec(const char* sql) const {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
  }
  sqlite3* db = nullptr;
};

// Returns the number after a /proc/self/status key as kB, or 0 when the key or file is absent.
// rfind(key, 0) == 0 is a prefix test, and stol skips the padding and stops at " kB".
long StatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  return 0;
}

// ---- Memory of an in-memory dataset of the kRows rows, against the bytes of its values.
void BM_DataSetMemory(benchmark::State& state) {
  TDB db = TDB::CreateSQLiteConn(Fixture::Get().File());
  // The baseline is read before the loop so that the RSS and peak differences cover the dataset
  // load.
  const long hwm_before = StatusKb("VmHWM:");
  const long rss_before = StatusKb("VmRSS:");
  double value_bytes = 0, store_bytes = 0;
  long rss_after = 0, hwm_after = 0;
  for (auto _ : state) {
    std::unique_ptr<TDataSet> ds = db.GetSQLResult(kSelect);
    rss_after = StatusKb("VmRSS:");
    hwm_after = StatusKb("VmHWM:");
    value_bytes = 0;
    const TRowStore& store = ds->Store();
    for (size_t r = 0; r < store.RowCount(); ++r)
      for (size_t c = 0; c < store.ColumnCount(); ++c)
        value_bytes += store.Kind(c) == TStorageKind::Text ? static_cast<double>(store.GetText(r, c).size()) : 8.0;
    store_bytes = static_cast<double>(store.MemoryBytes());
  }
  state.counters["value_bytes"] = value_bytes;
  state.counters["store_bytes"] = store_bytes;
  state.counters["store_per_value"] = store_bytes / value_bytes;
  // VmRSS is in kB, hence ×1024 to get bytes, which are then divided by the value bytes.
  state.counters["rss_growth_per_value"] = static_cast<double>(rss_after - rss_before) * 1024 / value_bytes;
  state.counters["peak_rss_before_kb"] = static_cast<double>(hwm_before);
  state.counters["peak_rss_after_kb"] = static_cast<double>(hwm_after);
  TDB::Free(db);
}
// One iteration keeps the before readings paired with a single load, since the counters keep only
// the last iteration's values.
BENCHMARK(BM_DataSetMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- GetSQLResult of kRows x 4, reading every field, against a raw sqlite3_step loop.
void BM_GetSQLResult(benchmark::State& state) {
  TDB db = TDB::CreateSQLiteConn(Fixture::Get().File());
  int64_t sum = 0;
  for (auto _ : state) {
    std::unique_ptr<TDataSet> ds = db.GetSQLResult(kSelect);
    // The row loop reads through these references on every row, so they are taken once before it.
    TField& id = ds->Fields(0);
    TField& name = ds->Fields(1);
    TField& price = ds->Fields(2);
    TField& qty = ds->Fields(3);
    for (ds->First(); !ds->Eof(); ds->Next()) {
      sum += id.AsLargeInt() + static_cast<int64_t>(name.AsString().size()) + static_cast<int64_t>(price.AsFloat()) +
             qty.AsLargeInt();
    }
  }
  // Keeps sum live so the field reads cannot be optimised away.
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kRows);
  TDB::Free(db);
}
BENCHMARK(BM_GetSQLResult)->Unit(benchmark::kMillisecond);

void BM_GetSQLResult_RawBaseline(benchmark::State& state) {
  RawDb raw(Fixture::Get().File());
  int64_t sum = 0;
  for (auto _ : state) {
    sqlite3_stmt* st = nullptr;
    // Preparing inside the timed loop charges statement setup to every iteration; the name is
    // copied into a std::string as AsString yields one.
    sqlite3_prepare_v2(raw.db, kSelect, -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      const std::string name(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)),
                             static_cast<size_t>(sqlite3_column_bytes(st, 1)));
      sum += sqlite3_column_int64(st, 0) + static_cast<int64_t>(name.size()) +
             static_cast<int64_t>(sqlite3_column_double(st, 2)) + sqlite3_column_int64(st, 3);
    }
    sqlite3_finalize(st);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_GetSQLResult_RawBaseline)->Unit(benchmark::kMillisecond);

// ---- InsertDataSet of kRows into an empty table, against one prepared INSERT reused
// inside one transaction.
const char* const kCreateDst = "DROP TABLE IF EXISTS dst; CREATE TABLE dst (id INTEGER, name TEXT, price REAL, qty INTEGER)";

void BM_InsertDataSet(benchmark::State& state) {
  TDB db = TDB::CreateSQLiteConn(Fixture::Get().File());
  // The source rows are loaded once, outside the loop, so the timed part is only the insert.
  TMemTable source;
  {
    std::unique_ptr<TDataSet> rows = db.GetSQLResult(kSelect);
    source.CopyDataSet(*rows);
  }
  for (auto _ : state) {
    // Dropping and re-creating dst is excluded from timing, and each iteration inserts into an
    // empty table.
    state.PauseTiming();
    db.DoSQL("DROP TABLE IF EXISTS dst\nGo\nCREATE TABLE dst (id INTEGER, name TEXT, price REAL, qty INTEGER)");
    state.ResumeTiming();
    if (!db.InsertDataSet(&source, "dst")) state.SkipWithError("InsertDataSet returned false");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  TDB::Free(db);
}
BENCHMARK(BM_InsertDataSet)->Unit(benchmark::kMillisecond);

void BM_InsertDataSet_RawBaseline(benchmark::State& state) {
  RawDb raw(Fixture::Get().File());
  struct Row {
    int64_t id;
    std::string name;
    double price;
    int64_t qty;
  };
  std::vector<Row> rows;
  {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw.db, kSelect, -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
      rows.push_back({sqlite3_column_int64(st, 0), reinterpret_cast<const char*>(sqlite3_column_text(st, 1)),
                      sqlite3_column_double(st, 2), sqlite3_column_int64(st, 3)});
    sqlite3_finalize(st);
  }
  for (auto _ : state) {
    state.PauseTiming();
    raw.Exec(kCreateDst);
    state.ResumeTiming();
    // Without BEGIN and COMMIT, each INSERT would commit as its own transaction.
    raw.Exec("BEGIN");
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(raw.db, "INSERT INTO dst (id, name, price, qty) VALUES (?, ?, ?, ?)", -1, &ins, nullptr);
    for (const Row& r : rows) {
      sqlite3_bind_int64(ins, 1, r.id);
      // SQLITE_TRANSIENT makes SQLite copy the text before the call returns.
      sqlite3_bind_text(ins, 2, r.name.data(), static_cast<int>(r.name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_double(ins, 3, r.price);
      sqlite3_bind_int64(ins, 4, r.qty);
      if (sqlite3_step(ins) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(raw.db));
      // Reset readies the same prepared statement for the next row; all four parameters are
      // rebound each time.
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    raw.Exec("COMMIT");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_InsertDataSet_RawBaseline)->Unit(benchmark::kMillisecond);

// ---- A background job against the same call on the calling thread; the caller's own CPU
// time while it waits shows that the wait does not spin.
double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  // Seconds and nanoseconds become milliseconds: 2 s plus 500000000 ns gives 2000 + 500 = 2500.
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void SmallQuery(benchmark::State& state, bool with_thread) {
  TDB db = TDB::CreateSQLiteConn(Fixture::Get().File());
  // The last argument picks the background job or the calling thread; only the call's cost is
  // measured, and its result is discarded.
  for (auto _ : state) benchmark::DoNotOptimize(db.GetSQLResult(TStrArray{}, "SELECT 1", {}, with_thread));
  TDB::Free(db);
}
void BM_SmallQuery_CallingThread(benchmark::State& state) { SmallQuery(state, false); }
void BM_SmallQuery_WithThread(benchmark::State& state) { SmallQuery(state, true); }
BENCHMARK(BM_SmallQuery_CallingThread)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SmallQuery_WithThread)->Unit(benchmark::kMicrosecond);

void BM_WithThread_CallerCpuWhileWaiting(benchmark::State& state) {
  TDB db = TDB::CreateSQLiteConn(Fixture::Get().File());
  // The cross join with a 20-row subquery scans src 20 times with LIKE, so each job runs long
  // enough for the caller's wait to show.
  const std::string slow = "SELECT count(*) FROM src a, (SELECT 1 FROM src LIMIT 20) b WHERE a.name LIKE '%7%'";
  double caller_cpu = 0;
  for (auto _ : state) {
    // CLOCK_THREAD_CPUTIME_ID counts only this thread's CPU time, so the job's own work is
    // excluded, and a small value means the wait blocks.
    const double t0 = ThreadCpuMs();
    benchmark::DoNotOptimize(db.GetSQLResult(TStrArray{}, slow, {}, true));
    caller_cpu += ThreadCpuMs() - t0;
  }
  state.counters["caller_cpu_ms_per_job"] = caller_cpu / static_cast<double>(state.iterations());
  TDB::Free(db);
}
// Five fixed iterations bound the run time of the slow query.
BENCHMARK(BM_WithThread_CallerCpuWhileWaiting)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

// A custom main instead of BENCHMARK_MAIN lets the thread binding happen before any benchmark
// runs.
int main(int argc, char** argv) {
  webdb::Application::Instance().BindGuiThread();  // the WithThread waits serve its queue
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
