// TDB: the one handle type through which applications reach a database. A TDB is a small
// value that refers to (does not own) a connection object; every operation tests the
// object's run-time class and takes the path of that back-end.
//
// Failures, the same for every operation unless its comment says otherwise:
// - a local connection (SQLite, SQL Server, ODBC connection string) raises the back-end's
//   error as webdb::Exception (or a subclass), with the back-end's message whole;
// - a remote handle returns false or nothing and leaves the message in TDB::Error;
// - a handle that is no connection at all (unassigned, freed, another object) returns false or
//   nothing without raising.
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
  // A handle on a new, empty native connection that the application object owns. Nothing is
  // opened: a connection opens on its first use, so a bad name or server raises there.
  static TDB Create();
  // A native SQLite connection to the file DataBaseName, owned by the application object. The
  // file is opened (and made when missing) on first use; a Password the linked engine cannot
  // honour raises then. An unassigned handle only when no connection could be made.
  static TDB CreateSQLiteConn(const std::string& DataBaseName, const std::string& Password = {},
                              const std::string& NewPassword = std::string(1, '\0'));
  // A native SQL Server connection through the ODBC driver registered as "SQL Server", owned
  // by the application object; opened on first use (a refused login raises there).
  static TDB CreateSQLServerConn(const std::string& Server, const std::string& DataBaseName,
                                 bool OSAuthent, const std::string& UserName,
                                 const std::string& Password, const std::string& ApplicationName,
                                 bool Encrypt);
  // Frees the object behind a handle that the application object owns (every handle a factory
  // made); false, and nothing freed, for any other handle. Datasets read through the handle
  // must be freed before it. Never raises.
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
  // A remote call (a remote connection handle) never raises for a failure on the server, a
  // lost connection or a time-out: false / null / empty with Error set (a later remote call
  // empties it). It runs on the GUI thread only; elsewhere it raises.
  // Runs SQL as a script (batches separated by lines reading "Go"). True when it ran; a
  // failing statement raises (local) or returns false with Error set (remote); the statements
  // before it stay done. WithThread runs it on the background SQL thread while this thread
  // keeps processing its messages; the result and errors are the same.
  bool DoSQL(const std::string& SQL, bool WithThread = false);
  // Runs SQL as one statement with positional parameters; results and errors as above.
  bool DoSQL(const std::string& SQL, const TValues& Parameters, bool WithThread = false);
  // The open result dataset, on its first row, owned by the caller, who frees it before the
  // connection (a local query dataset stays attached to it; a remote one is an in-memory
  // table that outlives the handle and its client). Null for a handle that is no
  // connection, when the connection can make no query, and on a remote failure (Error set);
  // a failing local query raises.
  [[nodiscard]] std::unique_ptr<TDataSet> GetSQLResult(const std::string& SQL,
                                                       const TValues& Parameters = {},
                                                       bool WithThread = false);
  // The values of the named fields in the first row, one per name (Null for a name the result
  // lacks, all Null when there is no row); with no names, every field of the first row. The
  // caller owns the copy. Empty for a handle that is no connection and on a remote failure
  // (Error set); a failing local query raises.
  [[nodiscard]] TValues GetSQLResult(const TStrArray& AFieldNames, const std::string& SQL,
                                     const TValues& Parameters = {}, bool WithThread = false);
  // Copies every row of ADs (borrowed; opened if closed, read from its first row) into
  // TableName, matching fields by name. True when every row is in the table, and at once for an
  // empty ADs. False, with nothing written, for a null ADs, a handle that is no connection, or
  // a source field the table lacks (unless JustExistsFields, which skips such fields). A row
  // the table refuses raises, naming the row and the field; the rows before it stay. Remote:
  // false with Error set instead of raising.
  bool InsertDataSet(TDataSet* ADs, const std::string& TableName, bool JustExistsFields = false);
  // Runs every statement of SQL in order and hands each result set a statement produces to
  // OnResult, in order, on the calling thread; the dataset is valid only during the call
  // (SQLThread::RunSQL in webdb/db/sql_thread.h, with its EStatementError). Returns the
  // number of result sets. A handle that is no local connection raises: the remote path
  // has no such operation. ForwardOnly hands each result set over forward-only: its rows are
  // read as the handler moves on and are not kept, so memory stays flat.
  int RunSQL(std::string SQL, const TValues& Parameters,
             const std::function<void(TDataSet&)>& OnResult, bool WithThread = false,
             bool ForwardOnly = false);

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

  // The non-empty texts joined, each after AIndent, with ALineBreak between them. Never raises.
  static std::string SQLMerge(const TStrArray& ASQLs, const std::string& AIndent,
                              const std::string& ALineBreak);
  static TFv Fv(const std::string& FieldName, const Variant& Value) { return {FieldName, Value}; }
  static TFieldMap Map(const std::string& FromField, const std::string& ToField) {
    return {FromField, ToField};
  }

  // ---- Schema (tdb_schema.cpp) ----
  // On a handle that is neither SQLite nor SQL Server every schema operation raises
  // "Connection type not declared!"; on a remote connection the table operations run on the
  // server in its database's dialect (failures as remote DoSQL), CreateDB and DeleteDB raise.
  // Names must be plain identifiers (others raise before any SQL runs). The results of the SQL
  // they run follow DoSQL.
  static TColumnDef ColumnDef(const std::string& Name, const std::string& ColType, bool HasIndex) {
    return {Name, ColType, HasIndex};
  }
  // SQL Server only (raises on SQLite): creates database Name with its files under Path,
  // through a temporary connection to "master" that is freed on every path.
  bool CreateDB(const std::string& Name, const std::string& Path, bool WithThread = false);
  // Creates the table and then each requested index; the result is that of the last statement.
  bool CreateTable(const std::string& Name, const TColumnDefs& Cols, const std::string& Schema = {},
                   bool WithThread = false);
  // True when a user table of that name exists; false when not (and on a remote failure).
  bool ExistsTable(const std::string& Name, const std::string& Schema = {}, bool WithThread = false);
  // SQL Server: drops the database through "master". SQLite: deletes the file Path/Name when it
  // is a SQLite database (true also when it is missing); false when it cannot be read or
  // removed or is no regular file; raises, keeping the file, when it holds something else.
  bool DeleteDB(const std::string& Name, const std::string& Path, bool WithThread = false);
  bool DeleteTable(const std::string& Name, const std::string& Schema = {}, bool WithThread = false);
  bool AddCols(const std::string& TableName, const TColumnDefs& Cols,
               const std::string& TableSchema = {}, bool WithThread = false);

  // ---- REST (tdb_rest.cpp, tdb_json.cpp) ----
  // Sends one request and keeps the answer in a new record of RESTResults(), whose slot goes
  // to ResultIndex before anything can fail; the caller owns the record and frees it through
  // RESTResults().Free(ResultIndex), also after a failure. BodyContent is borrowed (read
  // whole, position kept). True for a 1xx-3xx answer; false for an HTTP error status, with the
  // record's ErrMsg set and the answer still kept. A request that cannot be made or answered
  // (bad URL, refused connection, a header holding CR or LF, an oversized answer) raises.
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
  // The same for a client handle (TDB::CreateClient).
  static bool GetRESTResult(int& ResultIndex, TDB AClient, const std::string& BaseURL,
                            const std::string& Resource, const TRESTParameters& Parameters,
                            TStream* BodyContent, TRESTContentType BodyContentType,
                            TRESTRequestMethod Method, const std::string& UserName,
                            const std::string& Password) {
    return GetRESTResult(ResultIndex, AClient.Object(), BaseURL, Resource, Parameters, BodyContent,
                         BodyContentType, Method, UserName, Password);
  }
  static TRESTParameter RestParam(const std::string& AName, const std::string& AValue,
                                  TRESTRequestParameterKind AKind,
                                  TRESTRequestParameterOptions AOptions = 0) {
    return {AName, AValue, AKind, AOptions};
  }
  // JSON request bodies; the caller owns the returned stream. A value that cannot be written
  // as JSON (text that is not UTF-8, a kind JSON has no form for) raises EConvertError naming it.
  // From the current record of DataSet (borrowed) to its end, one object per record with the
  // mapped fields (every field when Maps is empty); an empty body for a null, closed or
  // finished dataset.
  static std::unique_ptr<TStringStream> GetBodyContent(TDataSet* DataSet, const TFieldMaps& Maps);
  // A JSON array of the items' texts. The items are borrowed, or owned and deleted here when
  // FreeItemAfterUse.
  static std::unique_ptr<TStringStream> GetBodyContent(std::vector<TStringStream*> Items,
                                                       bool FreeItemAfterUse);
  // One JSON object of the field-value pairs, with Detail's JSON text under DetailFieldName when
  // Detail is given (borrowed, or owned and deleted here when FreeDetailAfterUse).
  static std::unique_ptr<TStringStream> GetBodyContent(const TFvs& Items,
                                                       const std::string& DetailFieldName,
                                                       TStringStream* Detail, bool FreeDetailAfterUse);
  // Objects with more distinct member names than kMaxJsonFields (the most fields a dataset
  // has) raise EArgumentOutOfRange while the definitions are derived, before it opens.
  static constexpr int kMaxJsonFields = kMaxFieldCount;
  // Appends one record per object of JsonContent (an array of objects, or one object) to
  // DataSet (borrowed). A closed dataset first gets its field definitions from the members in
  // document order and is opened. False, with no record added, for empty, invalid or non-object
  // JSON and an empty array; one member name meeting two value types raises EDataTypeCoersion.
  static bool AddJsonToDataSet(TDataSet& DataSet, std::string_view JsonContent, const TFieldMaps& Maps);
  // The same for a text handed over (the string is left empty): a JSON array is parsed where
  // it stands instead of being copied into a wrapper, with the parser's padding in the
  // string's spare capacity (grown once when it has too little), and the text is released
  // once parsed, before the rows are made.
  static bool AddJsonToDataSet(TDataSet& DataSet, std::string&& JsonContent, const TFieldMaps& Maps);
  static bool AddJsonToDataSet(TDataSet& DataSet, const char* JsonContent, const TFieldMaps& Maps) {
    return AddJsonToDataSet(DataSet, std::string_view(JsonContent), Maps);
  }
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
