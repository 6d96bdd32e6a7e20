// The remote path of the SQL operations: handed to the remote handles the client layer
// installed; without them no object is a remote handle and the caller takes its "any other
// handle" branch.
#include "tdb_remote_sql.h"

#include <atomic>

#include "webdb/db/tdb.h"

namespace webdb {

std::string TDB::Error;

namespace {
std::atomic<TRemoteHandles*> g_remote_handles{nullptr};
}

void InstallRemoteHandles(TRemoteHandles* handles) { g_remote_handles.store(handles); }

TRemoteHandles* RemoteHandles() { return g_remote_handles.load(); }

namespace detail {

bool RunRemoteSQL(TObject* handle, RemoteSQLCall& call) {
  TRemoteHandles* handles = g_remote_handles.load();
  return handles && handles->RunSQL(handle, call);
}

} // namespace detail
} // namespace webdb
