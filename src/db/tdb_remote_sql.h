// The point where the SQL operations of a handle take the remote path. Private to src/db.
#pragma once

#include <memory>
#include <string>

#include "webdb/platform/dataset.h"
#include "webdb/platform/object.h"
#include "webdb/platform/variant.h"

namespace webdb::detail {

// One SQL operation of a handle, with the slot for its result.
struct RemoteSQLCall {
  enum class Op { DoScript, DoStatement, GetDataSet, GetValues, InsertDataSet };
  Op op = Op::DoScript;
  const std::string* sql = nullptr;
  const TValues* parameters = nullptr;
  const TStrArray* field_names = nullptr;
  bool with_thread = false;
  TDataSet* source = nullptr;             // InsertDataSet: the rows to copy (borrowed)
  const std::string* table_name = nullptr;
  bool just_exists_fields = false;

  bool ok = false;                        // DoScript, DoStatement, InsertDataSet
  std::unique_ptr<TDataSet> dataset;      // GetDataSet; handed to the caller
  TValues values;                         // GetValues
};

// Runs `call` on a remote handle and returns true; returns false ("not handled") when the
// object is no remote handle. Remote handles plug in here.
bool RunRemoteSQL(TObject* handle, RemoteSQLCall& call);

} // namespace webdb::detail
