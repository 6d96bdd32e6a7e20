// TDB SQL operations: dispatch on the handle kind to SQLThread (local connections) or the
// remote path; InsertDataSet copies rows through an updatable query on the target table.
#include <vector>

#include "tdb_remote_sql.h"
#include "webdb/db/sql_thread.h"
#include "webdb/db/tdb.h"
#include "webdb/platform/exceptions.h"

namespace webdb {

namespace {

TCustomConnection* Local(TObject* obj) { return dynamic_cast<TCustomConnection*>(obj); }

// Runs a remote call; returns whether a remote handle took it.
bool Remote(TObject* obj, detail::RemoteSQLCall& call) { return obj && detail::RunRemoteSQL(obj, call); }

using Op = detail::RemoteSQLCall::Op;

detail::RemoteSQLCall Call(Op op, const std::string& sql, const TValues* parameters, bool with_thread) {
  detail::RemoteSQLCall call;
  call.op = op;
  call.sql = &sql;
  call.parameters = parameters;
  call.with_thread = with_thread;
  return call;
}

// Commits the transaction InsertDataSet opened. A commit that fails (a deferred constraint)
// is rolled back before its error goes on, so the caller's connection is never left inside
// a transaction it did not start.
void EndOwnTransaction(TCustomConnection& conn) {
  if (!conn.InTransaction()) return;
  try {
    conn.Commit();
  } catch (...) {
    try {
      if (conn.InTransaction()) conn.Rollback();
    } catch (...) {
      // the commit's error is the one to report
    }
    throw;
  }
}

} // namespace

bool TDB::DoSQL(const std::string& SQL, bool WithThread) {
  if (auto* c = Local(object_)) return SQLThread::DoSQL(c, SQL, WithThread);
  detail::RemoteSQLCall call = Call(Op::DoScript, SQL, nullptr, WithThread);
  return Remote(object_, call) && call.ok;
}

bool TDB::DoSQL(const std::string& SQL, const TValues& Parameters, bool WithThread) {
  if (auto* c = Local(object_)) return SQLThread::DoSQL(c, SQL, Parameters, WithThread);
  detail::RemoteSQLCall call = Call(Op::DoStatement, SQL, &Parameters, WithThread);
  return Remote(object_, call) && call.ok;
}

std::unique_ptr<TDataSet> TDB::GetSQLResult(const std::string& SQL, const TValues& Parameters,
                                            bool WithThread) {
  if (auto* c = Local(object_)) return SQLThread::GetSQLResult(c, SQL, Parameters, WithThread);
  detail::RemoteSQLCall call = Call(Op::GetDataSet, SQL, &Parameters, WithThread);
  return Remote(object_, call) ? std::move(call.dataset) : nullptr;
}

TValues TDB::GetSQLResult(const TStrArray& AFieldNames, const std::string& SQL, const TValues& Parameters,
                          bool WithThread) {
  if (auto* c = Local(object_)) return SQLThread::GetSQLResult(c, AFieldNames, SQL, Parameters, WithThread);
  detail::RemoteSQLCall call = Call(Op::GetValues, SQL, &Parameters, WithThread);
  call.field_names = &AFieldNames;
  return Remote(object_, call) ? std::move(call.values) : TValues{};
}

// Rows are posted one by one; a failing post leaves the rows before it in the table and the
// source on the failing row. When the connection has no transaction open, the posts run
// inside one (committed also when a row fails, before the error goes on), which keeps that
// behaviour and spares a commit per row. Only a commit refused at its end (a deferred
// constraint) differs: then nothing of the call stays, and no transaction is left open.
bool TDB::InsertDataSet(TDataSet* ADs, const std::string& TableName, bool JustExistsFields) {
  if (!ADs) return false;
  ADs->Open();  // no-op when open
  ADs->First();
  if (ADs->IsEmpty()) return true;  // before the kind test: true for every handle

  TCustomConnection* conn = Local(object_);
  if (!conn) {
    detail::RemoteSQLCall call;
    call.op = Op::InsertDataSet;
    call.source = ADs;
    call.table_name = &TableName;
    call.just_exists_fields = JustExistsFields;
    return Remote(object_, call) && call.ok;
  }

  std::unique_ptr<TDataSet> target = GetSQLResult("SELECT * FROM " + TableName + " WHERE 1=2", {}, false);
  if (!target) return false;

  // Target field of each source field, in source field order; null when the table lacks it.
  std::vector<TField*> map(static_cast<size_t>(ADs->FieldCount()));
  for (int i = 0; i < ADs->FieldCount(); ++i) {
    map[static_cast<size_t>(i)] = target->FindField(ADs->Fields(i).FieldName());
    if (!map[static_cast<size_t>(i)] && !JustExistsFields) return false;  // nothing written
  }

  const bool own_transaction = !conn->InTransaction();
  if (own_transaction) conn->StartTransaction();
  try {
    while (!ADs->Eof()) {
      if (target->State() != TDataSetState::dsInsert) target->Append();
      for (int i = 0; i < ADs->FieldCount(); ++i) {
        TField* to = map[static_cast<size_t>(i)];
        if (!to) continue;
        const TField& from = ADs->Fields(i);
        if (from.IsNull())
          to->Clear();
        else
          to->SetValue(from.Value());
      }
      target->Post();
      ADs->Next();
    }
    target->Close();
  } catch (...) {
    if (target->State() == TDataSetState::dsInsert) target->Cancel();
    if (own_transaction) {
      try {
        EndOwnTransaction(*conn);  // the rows before stay
      } catch (...) {
        // the failing row's error is the one to report
      }
    }
    throw;
  }
  if (own_transaction) EndOwnTransaction(*conn);
  return true;
}

int TDB::RunSQL(std::string SQL, const TValues& Parameters,
                const std::function<void(TDataSet&)>& OnResult, bool WithThread) {
  if (auto* c = Local(object_))
    return SQLThread::RunSQL(c, std::move(SQL), Parameters, OnResult, WithThread);
  throw Exception("DB_U.TDB.RunSQL: the handle is no local connection");
}

std::string TDB::SQLMerge(const TStrArray& ASQLs, const std::string& AIndent, const std::string& ALineBreak) {
  return SQLThread::SQLMerge(ASQLs, AIndent, ALineBreak);
}

} // namespace webdb
