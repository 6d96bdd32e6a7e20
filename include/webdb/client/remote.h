// Remote handles made on a client: remote connections (a connection command the server
// confirmed, queued on its client for the client's life) and the remote path of the facade's
// SQL operations on them, which the client layer installs into the facade.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "webdb/client/client.h"
#include "webdb/command/db_connection_command.h"

namespace webdb::remote {

// Installs the remote path into the facade (TClient's constructor does it; later calls do
// nothing).
void InstallRemoteSQL();

// A new client for host and port (the caller owns it) with the TCP client's notifications set.
[[nodiscard]] std::unique_ptr<TClient> CreateClient(const std::string& Host, uint16_t Port,
                                                    std::function<void()> OnConnected = {},
                                                    std::function<void()> OnDisconnected = {});

// Opens a remote database on client and waits (GUI thread, bounded by the command's time-out)
// for the server to settle it. Returns the handle, which stays queued on client and is freed
// with it; null when client is null or the server refused or never confirmed it, with
// TDB::Error set to the server's message or "connection to DATABASE on HOST:PORT was not
// confirmed".
TDBConnectionCommand* CreateSQLiteConn(TClient* client, const std::string& DataBaseName,
                                       const std::string& Password = {},
                                       const std::string& NewPassword = {});
TDBConnectionCommand* CreateSQLServerConn(TClient* client, const std::string& Server,
                                          const std::string& DataBaseName, bool OSAuthent,
                                          const std::string& UserName, const std::string& Password,
                                          const std::string& ApplicationName, bool Encrypt);

}  // namespace webdb::remote
