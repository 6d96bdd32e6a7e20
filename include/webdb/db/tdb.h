// TDB: the one handle type through which applications reach a database. A TDB is a small
// value that refers to (does not own) a connection object; every operation tests the
// object's run-time class and takes the path of that back-end.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "webdb/db/rest_types.h"
#include "webdb/db/types.h"
#include "webdb/platform/connection.h"
#include "webdb/platform/dataset.h"
#include "webdb/platform/exceptions.h"
#include "webdb/platform/memtable.h"
#include "webdb/platform/object.h"
#include "webdb/platform/stream.h"
#include "webdb/platform/variant.h"

namespace webdb {

class TRESTResult;
class TRESTResults;

class TDB {
public:
  using TFv = webdb::TFv;
  using TFvs = webdb::TFvs;
  using TFieldMap = webdb::TFieldMap;
  using TFieldMaps = webdb::TFieldMaps;
  using TColumnDef = webdb::TColumnDef;
  using TRESTResult = webdb::TRESTResult;

  // Raised by AddJsonToDataSet when one member name meets two value types. The message
  // stays empty; Member() names the definition the types met in.
  class EDataTypeCoersion : public Exception {
  public:
    EDataTypeCoersion() : Exception(std::string()) {}
    explicit EDataTypeCoersion(std::string member)
        : Exception(std::string()), member_(std::move(member)) {}
    [[nodiscard]] const std::string& Member() const { return member_; }

  private:
    std::string member_;
  };

  TDB() = default;
  TDB(TObject* object) : object_(object) {}  // NOLINT: a handle is made from any object
  [[nodiscard]] TObject* Object() const { return object_; }
  [[nodiscard]] bool Assigned() const { return object_ != nullptr; }
  explicit operator bool() const { return object_ != nullptr; }
  friend bool operator==(const TDB& a, const TDB& b) { return a.object_ == b.object_; }

  // ---- Kinds (tdb_kinds.cpp) ----
  [[nodiscard]] TDBType DBType() const;
  [[nodiscard]] bool IsSqlServer() const;
  [[nodiscard]] bool IsSQLite() const;
  [[nodiscard]] bool IsCustomConnection() const;

  // ---- Factories (tdb_factories.cpp). Native connections belong to the application
  // object; free one early with Free(). ----
  static TDB Create();
  static TDB CreateSQLiteConn(const std::string& DataBaseName, const std::string& Password = {},
                              const std::string& NewPassword = std::string(1, '\0'));
  static TDB CreateSQLServerConn(const std::string& Server, const std::string& DataBaseName,
                                 bool OSAuthent, const std::string& UserName,
                                 const std::string& Password, const std::string& ApplicationName,
                                 bool Encrypt);
  // Frees the object behind a handle that the application object owns; false otherwise.
  static bool Free(TDB handle);

  // ---- Running SQL (tdb_sql.cpp) ----
  bool DoSQL(const std::string& SQL, bool WithThread = false);
  bool DoSQL(const std::string& SQL, const TValues& Parameters, bool WithThread = false);
  // The open result dataset, owned by the caller; null for a handle that is no connection.
  [[nodiscard]] std::unique_ptr<TDataSet> GetSQLResult(const std::string& SQL,
                                                       const TValues& Parameters = {},
                                                       bool WithThread = false);
  [[nodiscard]] TValues GetSQLResult(const TStrArray& AFieldNames, const std::string& SQL,
                                     const TValues& Parameters = {}, bool WithThread = false);
  bool InsertDataSet(TDataSet* ADs, const std::string& TableName, bool JustExistsFields = false);
  // Runs every statement of SQL in order and hands each result set a statement produces to
  // OnResult, in order, on the calling thread; the dataset is valid only during the call
  // (SQLThread::RunSQL in webdb/db/sql_thread.h, with its EStatementError). Returns the
  // number of result sets. A handle that is no local connection raises: the remote path
  // has no such operation.
  int RunSQL(std::string SQL, const TValues& Parameters,
             const std::function<void(TDataSet&)>& OnResult, bool WithThread = false);

  static std::string SQLMerge(const TStrArray& ASQLs, const std::string& AIndent,
                              const std::string& ALineBreak);
  static TFv Fv(const std::string& FieldName, const Variant& Value) { return {FieldName, Value}; }
  static TFieldMap Map(const std::string& FromField, const std::string& ToField) {
    return {FromField, ToField};
  }

  // ---- Schema (tdb_schema.cpp) ----
  static TColumnDef ColumnDef(const std::string& Name, const std::string& ColType, bool HasIndex) {
    return {Name, ColType, HasIndex};
  }
  bool CreateDB(const std::string& Name, const std::string& Path, bool WithThread = false);
  bool CreateTable(const std::string& Name, const TColumnDefs& Cols, const std::string& Schema = {},
                   bool WithThread = false);
  bool ExistsTable(const std::string& Name, const std::string& Schema = {}, bool WithThread = false);
  bool DeleteDB(const std::string& Name, const std::string& Path, bool WithThread = false);
  bool DeleteTable(const std::string& Name, const std::string& Schema = {}, bool WithThread = false);
  bool AddCols(const std::string& TableName, const TColumnDefs& Cols,
               const std::string& TableSchema = {}, bool WithThread = false);

  // ---- REST (tdb_rest.cpp, tdb_json.cpp) ----
  static bool GetRESTResult(int& ResultIndex, const std::string& BaseURL, const std::string& Resource,
                            const TRESTParameters& Parameters, TStream* BodyContent,
                            TRESTContentType BodyContentType, TRESTRequestMethod Method,
                            const std::string& UserName, const std::string& Password);
  // Remote form: the server behind AClient (a TClient) makes the call and its answer lands in
  // a new record, as the local form fills it. AClient null: false at once, ResultIndex
  // untouched, no record. An answer that does not come within the command's time-out gives
  // false with ErrMsg saying so; so does a lost connection. GUI thread only.
  static bool GetRESTResult(int& ResultIndex, TObject* AClient, const std::string& BaseURL,
                            const std::string& Resource, const TRESTParameters& Parameters,
                            TStream* BodyContent, TRESTContentType BodyContentType,
                            TRESTRequestMethod Method, const std::string& UserName,
                            const std::string& Password);
  static TRESTParameter RestParam(const std::string& AName, const std::string& AValue,
                                  TRESTRequestParameterKind AKind,
                                  TRESTRequestParameterOptions AOptions = 0) {
    return {AName, AValue, AKind, AOptions};
  }
  static std::unique_ptr<TStringStream> GetBodyContent(TDataSet* DataSet, const TFieldMaps& Maps);
  static std::unique_ptr<TStringStream> GetBodyContent(std::vector<TStringStream*> Items,
                                                       bool FreeItemAfterUse);
  static std::unique_ptr<TStringStream> GetBodyContent(const TFvs& Items,
                                                       const std::string& DetailFieldName,
                                                       TStringStream* Detail, bool FreeDetailAfterUse);
  // Objects with more distinct member names than kMaxJsonFields (the most fields a dataset
  // has) raise EArgumentOutOfRange while the definitions are derived, before it opens.
  static constexpr int kMaxJsonFields = kMaxFieldCount;
  static bool AddJsonToDataSet(TDataSet& DataSet, std::string_view JsonContent, const TFieldMaps& Maps);
  // The process-wide store of REST result records, numbered by slot (rest_result.h).
  static TRESTResults& RESTResults();

  // Text of the last remote failure (kept until the next remote operation starts).
  static std::string Error;

private:
  TObject* object_ = nullptr;
};

// The value of one property of a "name=value;…" connection string, or "".
std::string CSPValue(const std::string& AConnectionString, const std::string& APropertyName,
                     bool DelBrakets);
// File name (with extension, no directory) of the running program.
std::string GetAppName();

} // namespace webdb
