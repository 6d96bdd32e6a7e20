// webdb-server: the remote server host (accepts line-protocol clients). Not built yet.
#include <CLI/CLI.hpp>

int main(int argc, char** argv) {
  CLI::App app{"webdb-server: serves webdb clients over TCP (not built yet)"};
  CLI11_PARSE(app, argc, argv);
  return 2;
}
