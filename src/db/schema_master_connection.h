// The temporary connection on the "master" catalogue that CreateDB and DeleteDB run their
// SQL Server scripts on, and an observer hook that lets tests see it before the script runs.
#pragma once

#include <functional>
#include <memory>

#include "webdb/platform/connection.h"

namespace webdb::detail {

// A new connection to the same server as `handle` (a SQL Server handle: an ODBC connection or
// a native MSSQL connection) whose catalogue is "master". The handle itself is not changed.
// Null when the handle is of neither class. The caller owns the result.
[[nodiscard]] std::unique_ptr<TCustomConnection> MakeMasterConnection(TObject* handle);

// Called with the temporary connection after it is made and before the script runs on it.
// Tests only; pass an empty function to remove it. Not thread-safe (GUI thread).
using MasterConnectionObserver = std::function<void(TCustomConnection&)>;
void SetMasterConnectionObserver(MasterConnectionObserver observer);

} // namespace webdb::detail
