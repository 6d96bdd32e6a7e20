// First example: open a SQLite database file and run a parameterised query on it.
// Usage: sqlite_query [DATABASE]   (default: example.db in the current folder)
#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include "webdb/webdb.h"

int main(int argc, char** argv) {
  using namespace webdb;
  const std::string file = argc > 1 ? argv[1] : "example.db";
  try {
    // The application object owns the connection the factory makes; the TDB handle only
    // refers to it. The file is created when it does not exist.
    TDB db = TDB::CreateSQLiteConn(file);

    // A script: batches separated by lines reading "Go". A failing statement raises.
    db.DoSQL("CREATE TABLE IF NOT EXISTS stock(item TEXT PRIMARY KEY, qty INTEGER, price REAL)\n"
             "Go\n"
             "INSERT OR REPLACE INTO stock VALUES ('apple', 5, 0.5), ('pear', 2, 0.75), ('plum', 9, 0.2)");

    // Values travel as positional parameters (?), never as part of the SQL text.
    const TValues minimum{Variant(3)};
    std::unique_ptr<TDataSet> rows =
        db.GetSQLResult("SELECT item, qty, price FROM stock WHERE qty > ? ORDER BY qty DESC", minimum);

    // The dataset is open on its first row; Eof is true once Next has passed the last one.
    for (; !rows->Eof(); rows->Next()) {
      std::cout << rows->FieldByName("item").AsString() << '\t' << rows->FieldByName("qty").AsInteger()
                << '\t' << rows->FieldByName("price").AsFloat() << '\n';
    }

    // The caller owns the dataset: free it before its connection.
    rows.reset();
    TDB::Free(db);
  } catch (const std::exception& e) {
    std::cerr << "sqlite_query: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
