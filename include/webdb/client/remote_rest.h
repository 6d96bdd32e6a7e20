// The remote form of TDB::GetRESTResult: a "RESTCommand" queued on a client, its answer loaded
// into the caller's record.
#pragma once

namespace webdb::remote {

// Installs the remote REST call into the facade (TClient's constructor does it; later calls
// do nothing).
void InstallRemoteREST();

}  // namespace webdb::remote
