// TDB SQL operations: dispatch on the handle kind to SQLThread (local connections) or the
// remote path; InsertDataSet copies rows through an updatable query on the target table.
#include <cmath>
#include <string_view>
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

// "Row <n>, field '<f>': …" when the error already names its field, "Row <n>: …" otherwise.
[[noreturn]] void RethrowNamingRow(int row) {
  try {
    throw;
  } catch (const std::exception& e) {
    const bool names_field = std::string_view(e.what()).starts_with("field '");
    RethrowWithPrefix("Row " + std::to_string(row) + (names_field ? ", " : ": "));
  }
}

bool IsNumber(const Variant& v) {
  return v.IsInteger() || v.Type() == VarType::Single || v.Type() == VarType::Double;
}

// False when writing `from` into a field turned it into `to` with another numeric value: a
// real rounded into an integer column, an integer beyond 2^53 into a real column.
bool SameNumber(const Variant& from, const Variant& to) {
  if (!IsNumber(to))
    return true;
  int64_t i = 0;
  double d = 0;
  if (IsNumber(from)) {
    if (from.IsInteger() && to.IsInteger())
      return true;  // the field checks its range
    if (from.Type() == VarType::UInt64 || to.Type() == VarType::UInt64)
      return from.AsString() == to.AsString();
    if (from.IsInteger()) {
      i = from.RawInt();
      d = to.RawDouble();
    } else if (to.IsInteger()) {
      i = to.RawInt();
      d = from.RawDouble();
    } else {
      return to.Type() != VarType::Single ||
             static_cast<double>(static_cast<float>(from.RawDouble())) == from.RawDouble();
    }
  } else if (from.IsText() && !to.IsInteger() && ParseInt64(from.RawText(), i)) {
    d = to.AsDouble();  // an integer text read into a real column
  } else {
    return true;
  }
  return std::isfinite(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0 &&
         static_cast<int64_t>(d) == i && static_cast<double>(i) == d;
}

}  // namespace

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
      try {
        if (target->State() != TDataSetState::dsInsert)
          target->Append();
        // A null source value is written as NULL; only the table's columns that the source
        // lacks are left unassigned, so that their defaults apply.
        for (int i = 0; i < ADs->FieldCount(); ++i) {
          TField* to = map[static_cast<size_t>(i)];
          if (!to)
            continue;
          const TField& from = ADs->Fields(i);
          try {
            if (from.IsNull()) {
              to->Clear();
              continue;
            }
            const Variant v = from.Value();
            to->SetValue(v);
            if (!SameNumber(v, to->Value()))
              throw EConvertError(v.AsString() + " would be stored as " + to->Value().AsString() +
                                  " (a " + FieldTypeName(to->DataType()) + " column)");
          } catch (...) {
            RethrowWithPrefix("field '" + from.FieldName() + "': ");
          }
        }
        target->Post();
      } catch (...) {
        RethrowNamingRow(ADs->RecNo());
      }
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
                const std::function<void(TDataSet&)>& OnResult, bool WithThread,
                bool ForwardOnly) {
  if (auto* c = Local(object_))
    return SQLThread::RunSQL(c, std::move(SQL), Parameters, OnResult, WithThread, ForwardOnly);
  throw Exception("DB_U.TDB.RunSQL: the handle is no local connection");
}

std::string TDB::SQLMerge(const TStrArray& ASQLs, const std::string& AIndent, const std::string& ALineBreak) {
  return SQLThread::SQLMerge(ASQLs, AIndent, ALineBreak);
}

} // namespace webdb
