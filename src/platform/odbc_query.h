// The query dataset of the ODBC connections (connection-string and native SQL Server).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/odbc_session.h"
#include "webdb/platform/connection.h"

namespace webdb {

// Buffers one bound parameter value; they must stay put until the statement has run.
struct OdbcParamBuffer {
  int64_t i = 0;
  double d = 0;
  std::u16string text;
  std::string bytes;
  SQLLEN indicator = 0;
};

// Executes its SQL on an ODBC statement; Open takes the first result set that has
// columns, NextRecordset moves on with SQLMoreResults. A one-table query inserts posted
// appended rows with a cached prepared INSERT.
class TOdbcQuery final : public TBackendQuery, private HandleHolder {
public:
  // `session` connects when needed and returns the connection's session; borrowed.
  TOdbcQuery(TCustomConnection& connection, std::function<OdbcSession&()> session);
  ~TOdbcQuery() override;

  int64_t ExecSQL() override;

protected:
  bool AdvanceToResult(bool first, std::vector<TFieldDef>& defs) override;
  void FetchRows() override;
  void ReleaseResult() override;
  void BeforePostRow(bool inserting, const std::vector<Variant>& values) override;

private:
  void ReleaseHandles() override;
  OdbcSession& Session();
  // A new statement with the SQL executed and the parameters the statement has bound.
  OdbcHandle Run(std::vector<OdbcParamBuffer>& buffers);
  // Skips results without columns; describes the first with columns, false when none is left.
  bool DescribeResult(std::vector<TFieldDef>& defs);

  std::function<OdbcSession&()> session_provider_;
  OdbcSession* session_ = nullptr;  // the session the handles below belong to
  uint64_t generation_ = 0;         // its Generation() when they were allocated

  OdbcHandle stmt_;                       // the statement whose results are read
  std::vector<OdbcParamBuffer> buffers_;  // its parameter values

  std::map<std::string, OdbcHandle> inserts_;  // prepared INSERTs by null mask
};

} // namespace webdb
