// webdb import: placeholder until the subcommand lands.
#include "commands.h"

namespace webdb::cli {

void AddImportCommand(CLI::App& app, int& exit_code) {
  auto* cmd = app.add_subcommand("import", "(not built yet)");
  cmd->callback([&exit_code] { exit_code = 2; });
}

} // namespace webdb::cli
