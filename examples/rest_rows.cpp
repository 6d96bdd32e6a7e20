// Third example: call a REST service and turn its JSON answer (an array of objects) into rows.
// Usage: rest_rows BASE-URL [RESOURCE]   e.g. rest_rows http://127.0.0.1:8080 items
#include <exception>
#include <iostream>
#include <string>

#include "webdb/webdb.h"
#include "webdb/db/rest_result.h"

int main(int argc, char** argv) {
  using namespace webdb;
  if (argc < 2) {
    std::cerr << "usage: rest_rows BASE-URL [RESOURCE]\n";
    return 2;
  }
  const std::string base_url = argv[1];
  const std::string resource = argc > 2 ? argv[2] : "";
  int index = -1;
  try {
    // The answer is kept in a numbered result record that this program owns and frees.
    const bool ok = TDB::GetRESTResult(index, base_url, resource, {}, nullptr,
                                       TRESTContentType::ctNone, TRESTRequestMethod::rmGET, "", "");
    const TRESTResult& answer = *TDB::RESTResults()[index];
    if (!ok)
      throw Exception("the service answered: " + answer.ErrMsg);

    // A closed dataset takes its fields from the members of the objects, in document order.
    TMemTable rows;
    if (!TDB::AddJsonToDataSet(rows, answer.Content, {}))
      throw Exception("the answer holds no array of objects");

    for (int i = 0; i < rows.FieldCount(); ++i)
      std::cout << (i ? "\t" : "") << rows.Fields(i).FieldName();
    std::cout << '\n';
    for (rows.First(); !rows.Eof(); rows.Next()) {
      for (int i = 0; i < rows.FieldCount(); ++i)
        std::cout << (i ? "\t" : "") << (rows.Fields(i).IsNull() ? "NULL" : rows.Fields(i).AsString());
      std::cout << '\n';
    }
  } catch (const std::exception& e) {
    std::cerr << "rest_rows: " << e.what() << '\n';
    if (index >= 0) TDB::RESTResults().Free(index);
    return 1;
  }
  TDB::RESTResults().Free(index);
  return 0;
}
