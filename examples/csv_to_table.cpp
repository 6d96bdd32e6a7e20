// Second example: copy CSV-shaped rows into a table through an in-memory dataset.
// Usage: csv_to_table [DATABASE]   (default: example.db in the current folder)
#include <exception>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "webdb/webdb.h"

namespace {

// The rows as a CSV file would hold them; an empty field stands for NULL.
const char* const kCsv =
    "item,qty,price\n"
    "apple,5,0.50\n"
    "pear,,0.75\n"
    "plum,9,0.20\n";

std::vector<std::string> SplitLine(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, ','))
    fields.push_back(field);
  if (!line.empty() && line.back() == ',')
    fields.emplace_back();
  return fields;
}

} // namespace

int main(int argc, char** argv) {
  using namespace webdb;
  const std::string file = argc > 1 ? argv[1] : "example.db";
  try {
    TDB db = TDB::CreateSQLiteConn(file);
    db.DoSQL("CREATE TABLE IF NOT EXISTS fruit(item TEXT, qty INTEGER, price REAL)");

    // The dataset's fields are typed; each text is converted when it is written, and a text
    // that does not fit its field raises an error naming the value and the field.
    TMemTable rows;
    rows.FieldDefs().Add("item", TFieldType::ftString, 40);
    rows.FieldDefs().Add("qty", TFieldType::ftInteger);
    rows.FieldDefs().Add("price", TFieldType::ftFloat);
    rows.Open();

    std::istringstream csv(kCsv);
    std::string line;
    std::getline(csv, line);  // the header names the fields in this order
    while (std::getline(csv, line)) {
      const std::vector<std::string> values = SplitLine(line);
      rows.Append();
      for (int i = 0; i < rows.FieldCount() && i < static_cast<int>(values.size()); ++i) {
        if (values[static_cast<size_t>(i)].empty())
          rows.Fields(i).Clear();  // an explicit NULL
        else
          rows.Fields(i).SetAsString(values[static_cast<size_t>(i)]);
      }
      rows.Post();
    }

    // Fields match the table's columns by name. A row the table refuses raises, naming the
    // row and the field; the rows before it stay in the table.
    if (!db.InsertDataSet(&rows, "fruit"))
      throw Exception("the table lacks a field of the dataset");

    const TValues count = db.GetSQLResult(TStrArray{"n"}, "SELECT count(*) AS n FROM fruit");
    std::cout << "fruit holds " << count.at(0).AsString() << " rows\n";
    TDB::Free(db);
  } catch (const std::exception& e) {
    std::cerr << "csv_to_table: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
