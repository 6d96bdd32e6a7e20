// Fuzzes the binary dataset format reader; a loaded table must save and load to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "webdb/platform/dataset_format.h"
#include "webdb/platform/exceptions.h"
#include "webdb/platform/memtable.h"

using namespace webdb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Valid inputs start with the magic number; give the fuzzer a head start on it.
  std::string in(kDataSetMagic);
  in.append(reinterpret_cast<const char*>(data), size);
  try {
    TMemTable table;
    LoadDataSet(table, in, 1 << 20);
    std::string once;
    SaveDataSet(table, once);
    TMemTable again;
    LoadDataSet(again, once);
    std::string twice;
    SaveDataSet(again, twice);
    if (once != twice) std::abort();
  } catch (const Exception&) {
  }
  return 0;
}
