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
  bool FetchRows(bool all) override;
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

  // One result column read in blocks: `rows` cells of `width` bytes bound with SQLBindCol
  // and their length indicators. A cell that does not fit (or narrow text that is not UTF-8)
  // is read again with SQLGetData; a column of width 0 is always read so.
  struct BoundColumn {
    SQLSMALLINT c_type = SQL_C_CHAR;  // SQL_C_CHAR, SQL_C_WCHAR or SQL_C_BINARY
    size_t width = 0;
    std::vector<char> cells;
    std::vector<SQLLEN> lengths;
  };
  // Binds the described result's columns and sets its rows per fetch (block_rows_).
  void BindBlock();
  void UnbindBlock();
  // Stores cell `block_row` of column `c` of the fetched block into store row `row`.
  void ReadCell(size_t row, size_t block_row, int c);
  // Reads cell `block_row` of column `c` whole with SQLGetData; false when it is null.
  bool ReadCellAgain(size_t block_row, int c, bool binary);
  // Stores the text form of a value by its field's type, widening the field when the value
  // does not read as that type exactly.
  void StoreText(size_t row, int c, std::string_view text);

  std::vector<BoundColumn> bound_;       // per column of the result being read
  std::vector<SQLUSMALLINT> row_status_;  // per row of the fetched block
  SQLULEN block_rows_ = 0;               // rows per SQLFetch; 0 while nothing is bound
  SQLULEN fetched_ = 0;                  // rows the last SQLFetch gave (the driver writes it)
  std::vector<bool> big_ints_;           // per column: an integer beyond 2^53 was stored
  std::u16string wide_;                  // buffers reused for every cell
  std::string text_;
  std::string canonical_;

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
