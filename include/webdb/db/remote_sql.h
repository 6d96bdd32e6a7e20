// The seam through which the facade's SQL operations reach remote handles. Remote handles live
// in a higher layer (the client), which installs its implementation when it starts; until then
// no object is a remote handle.
#pragma once

#include <memory>
#include <string>

#include "webdb/platform/dataset.h"
#include "webdb/platform/object.h"
#include "webdb/platform/variant.h"

namespace webdb {

// One SQL operation of a handle, with the slot for its result.
struct TRemoteSQLCall {
  enum class Op { DoScript, DoStatement, GetDataSet, GetValues, InsertDataSet };
  Op op = Op::DoScript;
  const std::string* sql = nullptr;
  const TValues* parameters = nullptr;
  const TStrArray* field_names = nullptr;
  bool with_thread = false;
  TDataSet* source = nullptr;  // InsertDataSet: the rows to copy (borrowed)
  const std::string* table_name = nullptr;
  bool just_exists_fields = false;

  bool ok = false;                    // DoScript, DoStatement, InsertDataSet
  std::unique_ptr<TDataSet> dataset;  // GetDataSet; handed to the caller
  TValues values;                     // GetValues
};

// Implemented by the layer that owns remote handles.
class TRemoteHandles {
public:
  virtual ~TRemoteHandles() = default;
  // Runs call on handle and returns true when handle is a remote handle; false otherwise.
  virtual bool RunSQL(TObject* handle, TRemoteSQLCall& call) = 0;
};

// Installs the remote handles (not owned; they must outlive every call). Null uninstalls.
void InstallRemoteHandles(TRemoteHandles* handles);

}  // namespace webdb
