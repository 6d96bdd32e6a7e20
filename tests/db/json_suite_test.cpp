// Every file of the public JSON parsing test suite goes through AddJsonToDataSet on a closed
// and an open dataset: a result or one of the documented exceptions, never a crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "webdb/db/tdb.h"
#include "webdb/platform/exceptions.h"
#include "webdb/platform/memtable.h"

namespace webdb {
namespace {

namespace fs = std::filesystem;

// "true", "false", or the kind of exception the call raised.
std::string Outcome(TDataSet& ds, const std::string& text) {
  try {
    return TDB::AddJsonToDataSet(ds, text, {}) ? "true" : "false";
  } catch (const TDB::EDataTypeCoersion&) {
    return "EDataTypeCoersion";
  } catch (const EDatabaseError&) {
    return "EDatabaseError";
  } catch (const EConvertError&) {
    return "EConvertError";
  }
}

TEST(JsonSuiteTest, EveryInputOnAClosedAndAnOpenDataset) {
  const fs::path root(WEBDB_JSON_SUITE_DIR);
  if (!fs::is_directory(root)) GTEST_SKIP() << "JSON test suite not found at " << root;

  std::map<std::string, int> outcomes;
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".json") continue;
    SCOPED_TRACE(entry.path().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ++files;

    TMemTable closed;
    const std::string first = Outcome(closed, text);
    ++outcomes["closed " + first];
    if (first == "true") {
      // The same text again on the dataset it opened adds the same records once more.
      const int records = closed.RecordCount();
      const std::string again = Outcome(closed, text);
      EXPECT_TRUE(again == "true" || again == "EDatabaseError") << again;  // quotes in member names
      if (again == "true") {
        EXPECT_EQ(closed.RecordCount(), 2 * records);
      }
    }

    TMemTable open;
    open.FieldDefs().Add("a", TFieldType::ftWideString);
    open.FieldDefs().Add("n", TFieldType::ftFloat);
    open.Open();
    ++outcomes["open " + Outcome(open, text)];
  }
  ASSERT_GT(files, 0);
  for (const auto& [outcome, count] : outcomes) std::printf("  %-28s %d\n", outcome.c_str(), count);
}

} // namespace
} // namespace webdb
