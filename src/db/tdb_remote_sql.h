// The point where the SQL operations of a handle take the remote path. Private to src/db.
#pragma once

#include "webdb/db/remote_sql.h"
#include "webdb/platform/object.h"

namespace webdb::detail {

using RemoteSQLCall = TRemoteSQLCall;

// Runs `call` on a remote handle and returns true; returns false ("not handled") when the
// object is no remote handle. Remote handles plug in here through InstallRemoteHandles.
bool RunRemoteSQL(TObject* handle, RemoteSQLCall& call);

} // namespace webdb::detail
