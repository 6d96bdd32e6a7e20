// webdb schema: placeholder until the subcommand lands.
#include "commands.h"

namespace webdb::cli {

void AddSchemaCommand(CLI::App& app, int& exit_code) {
  auto* cmd = app.add_subcommand("schema", "(not built yet)");
  cmd->callback([&exit_code] { exit_code = 2; });
}

} // namespace webdb::cli
