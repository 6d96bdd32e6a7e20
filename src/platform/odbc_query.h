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
// appended rows with a cached prepared INSERT. Only as many parameter values are bound as
// the driver reports markers (SQLNumParams); surplus values are ignored.
class TOdbcQuery final : public TBackendQuery, private HandleHolder {
public:
  // What a caller asking for one dataset receives, and how its failure reads.
  enum class DataSetRule : uint8_t {
    FirstResult,  // the first result set; the message names the SQL first (native connections)
    LastResult,   // the last result set of the batch; the driver's message alone
  };
  // `session` connects when needed and returns the connection's session; borrowed.
  TOdbcQuery(TCustomConnection& connection, std::function<OdbcSession&()> session,
             DataSetRule rule = DataSetRule::FirstResult);
  ~TOdbcQuery() override;

  // Statements, and the statement-by-statement run of OpenFirstResult, run without the
  // session's command time-out; Open of a query keeps it.
  int64_t ExecSQL() override;
  bool OpenFirstResult() override;
  void OpenDataSet() override;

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
  // Runs `fn` with statements made without a command time-out.
  template <typename Fn>
  auto WithoutTimeout(Fn fn);
  // Skips results without columns; describes the first with columns, false when none is left.
  bool DescribeResult(std::vector<TFieldDef>& defs);

  std::function<OdbcSession&()> session_provider_;
  DataSetRule rule_;
  bool no_timeout_ = false;         // statements made now run without a command time-out
  OdbcSession* session_ = nullptr;  // the session the handles below belong to
  uint64_t generation_ = 0;         // its Generation() when they were allocated

  OdbcHandle stmt_;                       // the statement whose results are read
  std::vector<OdbcParamBuffer> buffers_;  // its parameter values

  std::map<std::string, OdbcHandle> inserts_;  // prepared INSERTs by null mask
};

} // namespace webdb
