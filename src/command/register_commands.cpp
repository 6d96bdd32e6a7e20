// The one explicit registration of the system's command classes (no static registration
// objects, which a static library's linker may drop).
#include <mutex>

#include "webdb/command/db_command.h"
#include "webdb/command/db_connection_command.h"
#include "webdb/command/image_command.h"
#include "webdb/command/request_received_command.h"
#include "webdb/command/rest_command.h"
#include "webdb/command/webdb_command.h"

namespace webdb {

void RegisterCommandClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterCommandClass<TImageCommand>("Image");
    RegisterCommandClass<TRequestReceivedCommand>("RequestReceived");
    RegisterCommandClass<TDBConnectionCommand>("DBConnection");
    RegisterCommandClass<TDBCommand>("DBCommand");
    RegisterCommandClass<TRESTCommand>("RESTCommand");
  });
}

}  // namespace webdb
