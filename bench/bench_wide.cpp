// Wide datasets: the cost of N fields in an in-memory table (open, find every field by name)
// and in a CSV header read as `webdb import` reads it, at two widths, against a raw baseline
// (an unordered_map of the folded names built and probed once) in the same run. Time per
// field that stays flat from the small width to the large one means linear growth.
#include <benchmark/benchmark.h>

#include <cctype>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "csv_reader.h"
#include "webdb/platform/memtable.h"

namespace {

constexpr int kNarrow = 4'000;
constexpr int kWide = 32'000;

const std::vector<std::string>& Names(int n) {
  static std::unordered_map<int, std::vector<std::string>> cache;
  std::vector<std::string>& names = cache[n];
  if (names.empty()) {
    names.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
      names.push_back("Column_" + std::to_string(i));
  }
  return names;
}

// The names as a caller would look them up: another letter case.
const std::vector<std::string>& UpperNames(int n) {
  static std::unordered_map<int, std::vector<std::string>> cache;
  std::vector<std::string>& upper = cache[n];
  if (upper.empty()) {
    for (std::string s : Names(n)) {
      for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      upper.push_back(std::move(s));
    }
  }
  return upper;
}

void PerField(benchmark::State& state) {
  state.counters["per_field"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(state.range(0)),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Baseline: fold every name, insert it into a hash map, then look every name up again.
void BM_RawMapBaseline(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto& names = Names(n);
  const auto& upper = UpperNames(n);
  for (auto _ : state) {
    std::unordered_map<std::string, int> map;
    map.reserve(names.size());
    for (int i = 0; i < n; ++i) {
      std::string key = names[static_cast<size_t>(i)];
      for (char& c : key)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      map.emplace(std::move(key), i);
    }
    long found = 0;
    for (const std::string& name : upper) {
      std::string key = name;
      for (char& c : key)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      found += map.find(key)->second;
    }
    benchmark::DoNotOptimize(found);
  }
  PerField(state);
}
BENCHMARK(BM_RawMapBaseline)->Arg(kNarrow)->Arg(kWide)->Unit(benchmark::kMillisecond);

// Define N fields, open the table, find every field by name in another letter case, close.
void BM_MemTableOpenAndFindAll(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto& names = Names(n);
  const auto& upper = UpperNames(n);
  for (auto _ : state) {
    webdb::TMemTable t;
    for (const std::string& name : names)
      t.FieldDefs().Add(name, webdb::TFieldType::ftString);
    t.Open();
    long found = 0;
    for (const std::string& name : upper)
      found += t.FindField(name)->Index();
    benchmark::DoNotOptimize(found);
    t.Close();
  }
  PerField(state);
}
BENCHMARK(BM_MemTableOpenAndFindAll)->Arg(kNarrow)->Arg(kWide)->Unit(benchmark::kMillisecond);

// Field definitions made unique by name as a query's result columns are (IndexOf per name).
void BM_FieldDefsUniqueNames(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto& names = Names(n);
  for (auto _ : state) {
    webdb::TFieldDefs defs;
    for (const std::string& name : names) {
      std::string unique = name;
      for (int k = 1; defs.IndexOf(unique) >= 0; ++k)
        unique = name + "_" + std::to_string(k);
      defs.Add(std::move(unique), webdb::TFieldType::ftString);
    }
    benchmark::DoNotOptimize(defs.Count());
  }
  PerField(state);
}
BENCHMARK(BM_FieldDefsUniqueNames)->Arg(kNarrow)->Arg(kWide)->Unit(benchmark::kMillisecond);

// A CSV header of N names read and turned into an open in-memory table, as the import does.
void BM_CsvHeaderToTable(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::string header;
  for (const std::string& name : Names(n))
    header += (header.empty() ? "" : ",") + name;
  header += "\r\n";
  for (auto _ : state) {
    std::istringstream in(header);
    webdb::cli::CsvReader reader(in);
    const std::optional<webdb::cli::CsvRecord> record = reader.Next();
    webdb::TMemTable t;
    for (const webdb::cli::CsvField& f : *record)
      t.FieldDefs().Add(f.text, webdb::TFieldType::ftString);
    t.Open();
    benchmark::DoNotOptimize(t.FieldCount());
  }
  PerField(state);
}
BENCHMARK(BM_CsvHeaderToTable)->Arg(kNarrow)->Arg(kWide)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
