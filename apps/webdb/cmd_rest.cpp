// webdb rest: placeholder until the subcommand lands.
#include "commands.h"

namespace webdb::cli {

void AddRestCommand(CLI::App& app, int& exit_code) {
  auto* cmd = app.add_subcommand("rest", "(not built yet)");
  cmd->callback([&exit_code] { exit_code = 2; });
}

} // namespace webdb::cli
