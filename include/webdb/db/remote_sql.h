// The seam through which the facade reaches remote handles (kind tests, factories, the SQL
// operations). Remote handles live in a higher layer (the client), which installs its
// implementation when the program starts; until then no object is a remote handle and the
// remote factories raise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "webdb/db/types.h"
#include "webdb/platform/dataset.h"
#include "webdb/platform/object.h"
#include "webdb/platform/variant.h"

namespace webdb {

// One SQL operation of a handle, with the slot for its result.
struct TRemoteSQLCall {
  enum class Op { DoScript, DoStatement, GetDataSet, GetValues, InsertDataSet };
  Op op = Op::DoScript;
  const std::string* sql = nullptr;
  const TValues* parameters = nullptr;
  const TStrArray* field_names = nullptr;
  bool with_thread = false;
  TDataSet* source = nullptr;  // InsertDataSet: the rows to copy (borrowed)
  const std::string* table_name = nullptr;
  bool just_exists_fields = false;

  bool ok = false;                    // DoScript, DoStatement, InsertDataSet
  std::unique_ptr<TDataSet> dataset;  // GetDataSet; handed to the caller
  TValues values;                     // GetValues
};

// What a remote connection asks the server to open.
struct TRemoteOpen {
  TDBType db_type = TDBType::tSQLite;
  std::string server;  // SQL Server: the server name the server host maps
  std::string database_name;
  bool os_authent = false;
  std::string user_name;
  std::string password;
  std::string new_password;  // SQLite
  std::string application_name;
  bool encrypt = false;
};

// Implemented by the layer that owns remote handles. GUI thread, except the kind tests.
class TRemoteHandles {
public:
  virtual ~TRemoteHandles() = default;
  // Runs call on handle and returns true when handle is a remote connection; false otherwise.
  // A failed call leaves a non-empty TDB::Error.
  virtual bool RunSQL(TObject* handle, TRemoteSQLCall& call) = 0;
  [[nodiscard]] virtual bool IsClient(const TObject* handle) const = 0;
  [[nodiscard]] virtual bool IsConnectionCommand(const TObject* handle) const = 0;
  // The client a handle stands on: a client itself, a command's client; null otherwise.
  [[nodiscard]] virtual TObject* ClientOf(TObject* handle) const = 0;
  // The database kind a remote connection opened; tUnknown for any other object.
  [[nodiscard]] virtual TDBType RemoteDBType(const TObject* handle) const = 0;
  // A new client (the caller owns it) for host and port; its TCP connection opens lazily.
  [[nodiscard]] virtual std::unique_ptr<TObject> CreateClient(
      const std::string& host, uint16_t port, std::function<void()> on_connected,
      std::function<void()> on_disconnected) = 0;
  // Opens a remote connection on client and waits until the server settles it. The handle
  // stays queued on client and is freed with it; null (TDB::Error set) when it did not open.
  virtual TObject* Open(TObject* client, const TRemoteOpen& what) = 0;
};

// Installs the remote handles (not owned; they must outlive every call). Null uninstalls.
void InstallRemoteHandles(TRemoteHandles* handles);
// The installed remote handles, or null.
[[nodiscard]] TRemoteHandles* RemoteHandles();

}  // namespace webdb
