// TDB: the one handle type through which applications reach a database. A TDB is a small
// value that refers to (does not own) a connection object; every operation tests the
// object's run-time class and takes the path of that back-end.
#pragma once

#include <cstdint>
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

  // ---- Remote handles (tdb_remote.cpp) ----
  // A client is one TCP connection to a webdb server with its command queue; a remote
  // connection is a database the server opened for that client. The client layer provides
  // them (webdb::remote::InstallRemoteSQL, called by the program at start); without it the
  // factories below raise and no handle is remote. Factories and operations run on the GUI
  // thread (Application::BindGuiThread); elsewhere they raise.
  // Local handles: false, false, empty. A client: false, true, itself. A remote connection:
  // true, false, its client. IsSQLite/IsSqlServer/DBType answer only for local connections.
  [[nodiscard]] bool IsConnectionCommand() const;
  [[nodiscard]] bool IsClient() const;
  [[nodiscard]] TDB Client() const;
  // A new client for Host and Port; it connects when its first command is sent. The caller
  // owns it and frees it with FreeClient. The notifications run on the GUI thread.
  static TDB CreateClient(const std::string& Host, uint16_t Port,
                          std::function<void()> OnConnected = {},
                          std::function<void()> OnDisconnected = {});
  // Opens a database on AClient's server and waits (messages running) until the server
  // confirms it, at most the connection command's time-out (20 s). The handle lives on
  // AClient and is freed with it. Empty when AClient is no client; empty with Error set to
  // the server's message or "connection to DATABASE on HOST:PORT was not confirmed" when
  // it did not open.
  static TDB CreateSQLServerConn(TDB AClient, const std::string& Server,
                                 const std::string& DataBaseName, bool OSAuthent,
                                 const std::string& UserName, const std::string& Password,
                                 const std::string& ApplicationName, bool Encrypt);
  // The SQLite database DataBaseName under the server's data folder.
  static TDB CreateSQLiteConn(TDB AClient, const std::string& DataBaseName,
                              const std::string& Password = {}, const std::string& NewPassword = {});
  // The same on a new client for Host and Port. The client belongs to the caller: close the
  // handle with FreeClient(handle). When the connection does not open, the client is freed
  // here and the result is empty (Error set).
  static TDB CreateSQLServerConn(const std::string& Host, uint16_t Port, const std::string& Server,
                                 const std::string& DataBaseName, bool OSAuthent,
                                 const std::string& UserName, const std::string& Password,
                                 const std::string& ApplicationName, bool Encrypt,
                                 std::function<void()> OnConnected = {},
                                 std::function<void()> OnDisconnected = {});
  static TDB CreateSQLiteConn(const std::string& Host, uint16_t Port,
                              const std::string& DataBaseName, const std::string& Password = {},
                              const std::string& NewPassword = {},
                              std::function<void()> OnConnected = {},
                              std::function<void()> OnDisconnected = {});
  // From an OLE DB style string ("Host", "Port", "Data Source", "Initial Catalog",
  // "ApplicationName", "Persist Security Info", "User ID", "Password"): a remote SQL Server
  // connection on a new client (owned by the caller: FreeClient) when "Host" is not blank,
  // else a native SQL Server connection (owned by the application object: Free). Empty for
  // an empty string. A "Port" that is not a decimal number raises EConvertError.
  static TDB CreateSQLServerConn(const std::string& AConnectionString);
  // Frees Client() of handle: a client, or the client of a remote connection, with every
  // command and connection on it (those handles are dead afterwards). False, nothing freed,
  // for a local or empty handle.
  static bool FreeClient(TDB handle);

  // ---- Running SQL (tdb_sql.cpp) ----
  // On a local connection a failure raises (the back-end's message). On a remote connection
  // nothing raises for a failure on the server, a lost connection or a time-out: the result
  // is false / null / empty and Error holds the text (a later remote call empties it). A
  // remote call off the GUI thread raises. Any other handle raises its kind error.
  // Script (Go lines separate batches); true when every batch ran.
  bool DoSQL(const std::string& SQL, bool WithThread = false);
  // One statement with positional parameters; true when it ran.
  bool DoSQL(const std::string& SQL, const TValues& Parameters, bool WithThread = false);
  // The open result dataset; the caller owns it (a remote one is an in-memory table that
  // outlives the handle and its client). Null for a handle that is no connection and for a
  // failed remote call.
  [[nodiscard]] std::unique_ptr<TDataSet> GetSQLResult(const std::string& SQL,
                                                       const TValues& Parameters = {},
                                                       bool WithThread = false);
  // Values of the named fields of the first row (Null for a missing field or no row); every
  // field when AFieldNames is empty. Empty for a failed remote call.
  [[nodiscard]] TValues GetSQLResult(const TStrArray& AFieldNames, const std::string& SQL,
                                     const TValues& Parameters = {}, bool WithThread = false);
  // Copies ADs's rows (from the first) into TableName; ADs stays the caller's. A null ADs
  // gives false, an empty one true, before anything reaches the back-end.
  bool InsertDataSet(TDataSet* ADs, const std::string& TableName, bool JustExistsFields = false);
  int RunSQL(std::string SQL, const TValues& Parameters,
             const std::function<void(TDataSet&)>& OnResult, bool WithThread = false);

  // ---- One-shot operations on a connection string (tdb_remote.cpp) ----
  // Kept apart in OneShot: beside the member operations of the same names a connection string
  // and a braced field list would each be taken for the other's text.
  // Each makes a handle with CreateSQLServerConn(ConnStr), runs the operation of the same
  // name, and releases what it made on every path: the client (and so its connection and
  // TCP connection) of a remote string, the native connection of a local one. A failed
  // remote call raises Exception with the text of Error (every form, the field-value one
  // included), as does a remote connection that did not open; a local failure raises as the
  // local operation does. An empty ConnStr raises. A dataset returned belongs to the caller.
  struct OneShot {
    static bool DoSQL(const std::string& ConnStr, const std::string& SQL, bool WithThread = false);
    static bool DoSQL(const std::string& ConnStr, const std::string& SQL, const TValues& Parameters,
                      bool WithThread = false);
    [[nodiscard]] static std::unique_ptr<TDataSet> GetSQLResult(const std::string& ConnStr,
                                                                const std::string& SQL,
                                                                const TValues& Parameters,
                                                                bool WithThread = false);
    [[nodiscard]] static TValues GetSQLResult(const std::string& ConnStr,
                                              const TStrArray& AFieldNames, const std::string& SQL,
                                              const TValues& Parameters, bool WithThread = false);
    static bool InsertDataSet(const std::string& ConnStr, TDataSet* ADs,
                              const std::string& TableName, bool JustExistsFields = false);
  };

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

  // Text of the last remote failure (kept until the next remote operation starts). GUI thread.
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
