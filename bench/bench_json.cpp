// AddJsonToDataSet on a 10 MB array of 100,000 five-member objects, against simdjson parsing
// the same text and reading every value (the raw baseline) in the same run.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <map>
#include <memory>
#include <string>

#include "webdb/db/tdb.h"
#include "webdb/platform/memtable.h"

namespace {

// Members: number, string, Boolean, number, string or null; about 100 bytes an object.
const std::string& Document() {
  static const std::string text = [] {
    std::string s = "[";
    for (int i = 0; i < 100'000; ++i) {
      if (i > 0) s += ",\n";
      s += "{\"id\":" + std::to_string(i) + ",\"name\":\"customer number " + std::to_string(i) +
           " of the list\",\"active\":" + (i % 3 == 0 ? "true" : "false") +
           ",\"balance\":" + std::to_string(i % 1000) + "." + std::to_string(i % 97) + ",\"note\":" +
           (i % 4 == 0 ? std::string("null") : "\"note text " + std::to_string(i % 13) + " xxxxxxxx\"") + "}";
    }
    return s + "]";
  }();
  return text;
}

void BM_SimdjsonParseAndRead(benchmark::State& state) {
  const std::string& text = Document();
  const simdjson::padded_string padded(text);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root = parser.parse(padded).value();
    double numbers = 0;
    size_t chars = 0;
    int flags = 0;
    const simdjson::dom::array items = root.get_array().value();
    for (simdjson::dom::object object : items) {
      for (const auto member : object) {
        chars += member.key.size();
        switch (member.value.type()) {
          case simdjson::dom::element_type::INT64: numbers += static_cast<double>(member.value.get_int64().value()); break;
          case simdjson::dom::element_type::UINT64: numbers += static_cast<double>(member.value.get_uint64().value()); break;
          case simdjson::dom::element_type::DOUBLE: numbers += member.value.get_double().value(); break;
          case simdjson::dom::element_type::STRING: chars += member.value.get_string().value().size(); break;
          case simdjson::dom::element_type::BOOL: flags += member.value.get_bool().value() ? 1 : 0; break;
          default: break;
        }
      }
    }
    benchmark::DoNotOptimize(numbers);
    benchmark::DoNotOptimize(chars);
    benchmark::DoNotOptimize(flags);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_SimdjsonParseAndRead)->Unit(benchmark::kMillisecond);

void BM_AddJsonToDataSet(benchmark::State& state) {
  const std::string& text = Document();
  for (auto _ : state) {
    webdb::TMemTable table;
    if (!webdb::TDB::AddJsonToDataSet(table, text, {})) state.SkipWithError("AddJsonToDataSet returned false");
    benchmark::DoNotOptimize(table.RecordCount());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_AddJsonToDataSet)->Unit(benchmark::kMillisecond);

// The fill pass alone: the table is open with the five fields, so no definitions are derived.
void BM_AddJsonToOpenDataSet(benchmark::State& state) {
  const std::string& text = Document();
  for (auto _ : state) {
    webdb::TMemTable table;
    table.FieldDefs().Add("id", webdb::TFieldType::ftFloat);
    table.FieldDefs().Add("name", webdb::TFieldType::ftWideString);
    table.FieldDefs().Add("active", webdb::TFieldType::ftBoolean);
    table.FieldDefs().Add("balance", webdb::TFieldType::ftFloat);
    table.FieldDefs().Add("note", webdb::TFieldType::ftWideString);
    table.Open();
    if (!webdb::TDB::AddJsonToDataSet(table, text, {})) state.SkipWithError("AddJsonToDataSet returned false");
    benchmark::DoNotOptimize(table.RecordCount());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_AddJsonToOpenDataSet)->Unit(benchmark::kMillisecond);

// ---- Wide objects: one object of N members (8,000 and 32,000), the cost per member must
// stay flat as N grows. Baseline: simdjson parsing the object and walking its members.

const std::string& WideObject(int64_t members) {
  static std::map<int64_t, std::string> texts;
  std::string& s = texts[members];
  if (s.empty()) {
    s = "{";
    for (int64_t i = 0; i < members; ++i)
      s += (i ? ",\"member" : "\"member") + std::to_string(i) + "\":" + std::to_string(i);
    s += "}";
  }
  return s;
}

void BM_SimdjsonWideObject(benchmark::State& state) {
  const std::string& text = WideObject(state.range(0));
  const simdjson::padded_string padded(text);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root = parser.parse(padded).value();
    size_t chars = 0;
    const simdjson::dom::object object = root.get_object().value();
    for (const auto member : object)
      chars += member.key.size();
    benchmark::DoNotOptimize(chars);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SimdjsonWideObject)->Arg(8'000)->Arg(32'000)->Unit(benchmark::kMillisecond);

// Fill pass only: the table is open with one float field per member (made once per size,
// outside the timing), so every member is looked up by name once per call.
void BM_AddJsonWideObjectToOpenTable(benchmark::State& state) {
  const std::string& text = WideObject(state.range(0));
  static std::map<int64_t, std::unique_ptr<webdb::TMemTable>> tables;
  auto& table = tables[state.range(0)];
  if (!table) {
    table = std::make_unique<webdb::TMemTable>();
    for (int64_t i = 0; i < state.range(0); ++i)
      table->FieldDefs().Add("member" + std::to_string(i), webdb::TFieldType::ftFloat);
    table->Open();
  }
  for (auto _ : state) {
    if (!webdb::TDB::AddJsonToDataSet(*table, text, {}))
      state.SkipWithError("AddJsonToDataSet returned false");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AddJsonWideObjectToOpenTable)->Arg(8'000)->Arg(32'000)->Unit(benchmark::kMillisecond);

// The whole call on a closed table: definitions derived, the table opened (the dataset's
// own field creation is part of this), the record filled.
void BM_AddJsonWideObject(benchmark::State& state) {
  const std::string& text = WideObject(state.range(0));
  for (auto _ : state) {
    webdb::TMemTable table;
    if (!webdb::TDB::AddJsonToDataSet(table, text, {}))
      state.SkipWithError("AddJsonToDataSet returned false");
    benchmark::DoNotOptimize(table.RecordCount());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AddJsonWideObject)->Arg(8'000)->Arg(32'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
