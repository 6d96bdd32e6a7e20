// Dataset items: saving and loading 100,000 rows x 4 columns through the binary dataset
// format, against writing the same values length-prefixed into one std::string.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "webdb/command/command.h"
#include "webdb/platform/memtable.h"

namespace {

using namespace webdb;

// Rows in every data set of these benchmarks.
constexpr size_t kRows = 100000;

// Built once, holding the same values in plain vectors for the baseline and in a four-field
// TMemTable for the dataset benchmarks.
struct Data {
  std::vector<int64_t> ids;
  std::vector<std::string> names;
  std::vector<double> amounts;
  std::vector<double> stamps;
  TMemTable table;

  Data() {
    for (size_t i = 0; i < kRows; ++i) {
      ids.push_back(static_cast<int64_t>(i));
      names.push_back("customer-" + std::to_string(i * 7919 % 100000));
      amounts.push_back(static_cast<double>(i) * 1.25);
      // Each row's stamp is 1/1440 higher than the row before it.
      stamps.push_back(45000.0 + static_cast<double>(i) / 1440.0);
    }
    table.FieldDefs().Add("Id", TFieldType::ftInteger);
    table.FieldDefs().Add("Name", TFieldType::ftString, 40);
    table.FieldDefs().Add("Amount", TFieldType::ftFloat);
    table.FieldDefs().Add("Stamp", TFieldType::ftDateTime);
    table.Open();
    // Rows are written straight into the row store between BulkAppendStore and EndBulkAppend. The
    // Reserve call avoids regrowth over the 100,000 appends.
    TRowStore& s = *table.BulkAppendStore();
    s.Reserve(kRows);
    for (size_t i = 0; i < kRows; ++i) {
      const size_t r = s.AppendRow();
      s.SetInt(r, 0, ids[i]);
      s.SetText(r, 1, names[i]);
      s.SetFloat(r, 2, amounts[i]);
      s.SetFloat(r, 3, stamps[i]);
    }
    table.EndBulkAppend();
    // Leaves the cursor on the first row before any benchmark serializes the table.
    table.First();
  }
};

// The function-local static builds the data on first use, which comes before each benchmark's
// timed loop.
Data& TheData() {
  static Data d;
  return d;
}

// Writes a four-byte length (sizeof v) and then the value's raw bytes, both in host byte order.
template <class T> void Prefixed(std::string& out, const T& v) {
  const auto n = static_cast<uint32_t>(sizeof v);
  out.append(reinterpret_cast<const char*>(&n), 4);
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Baseline: every value of every row, length-prefixed, appended to one string.
void BM_Baseline_LengthPrefixedString(benchmark::State& state) {
  Data& d = TheData();
  for (auto _ : state) {
    std::string out;
    // A row takes 50 to 54 bytes: three 12-byte numbers plus a 4-byte length and a 10 to 14 byte
    // name. Reserving 64 a row keeps string growth out of the timing.
    out.reserve(kRows * 64);
    for (size_t i = 0; i < kRows; ++i) {
      Prefixed(out, d.ids[i]);
      const auto n = static_cast<uint32_t>(d.names[i].size());
      out.append(reinterpret_cast<const char*>(&n), 4);
      out.append(d.names[i]);
      Prefixed(out, d.amounts[i]);
      Prefixed(out, d.stamps[i]);
    }
    benchmark::DoNotOptimize(out.data());
    // The output size is the same in every iteration, so the counter keeps one of them.
    state.counters["bytes"] = static_cast<double>(out.size());
  }
}
BENCHMARK(BM_Baseline_LengthPrefixedString)->Unit(benchmark::kMillisecond);

void BM_SetItemDataSet(benchmark::State& state) {
  Data& d = TheData();
  TCommand cmd;
  for (auto _ : state) {
    // Each iteration serializes the whole table into item 0; the byte counter after the loop is
    // that item's length.
    cmd.SetItemDataSet(0, &d.table);
    benchmark::DoNotOptimize(cmd.GetItem(0).data());
  }
  state.counters["bytes"] = static_cast<double>(cmd.GetItemLen(0));
}
BENCHMARK(BM_SetItemDataSet)->Unit(benchmark::kMillisecond);

void BM_GetItemDataSet(benchmark::State& state) {
  Data& d = TheData();
  TCommand cmd;
  // Serialized once before timing, so each iteration measures only decoding and the row-count
  // check.
  cmd.SetItemDataSet(0, &d.table);
  for (auto _ : state) {
    TMemTable* t = cmd.GetItemDataSet(0);
    benchmark::DoNotOptimize(t);
    if (t->RecordCount() != static_cast<int>(kRows)) state.SkipWithError("row count");
  }
}
BENCHMARK(BM_GetItemDataSet)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
