// The remote path of the SQL operations: no remote handle kind is known yet, so nothing is
// handled here and the caller takes its "any other handle" branch.
#include "tdb_remote_sql.h"

namespace webdb::detail {

bool RunRemoteSQL(TObject* /*handle*/, RemoteSQLCall& /*call*/) { return false; }

} // namespace webdb::detail
