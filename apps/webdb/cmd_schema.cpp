// webdb schema: create and drop databases and tables, add columns and test for tables through a
// handle, or print the script that would run (--print-only) without connecting.
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands.h"
#include "target.h"
#include "webdb/db/schema_scripts.h"
#include "webdb/db/tdb.h"

namespace webdb::cli {
namespace {

using schema::TSqlDialect;

struct SchemaOptions {
  std::string target;
  std::string action;
  std::vector<std::string> args;
  std::string schema;
  std::string path;
  std::string dialect;
  bool print_only = false;
  bool with_thread = false;
};

// Arguments each action takes after ACTION: the name, then columns or nothing.
struct ActionShape {
  bool takes_columns;
};
const std::map<std::string, ActionShape>& Actions() {
  static const std::map<std::string, ActionShape> actions{
      {"create-table", {true}}, {"add-cols", {true}}, {"exists", {false}},
      {"drop-table", {false}},  {"drop-db", {false}}, {"create-db", {false}},
  };
  return actions;
}

// "NAME=TYPE" or "NAME=TYPE!" ("!" asks for an index of the column).
TColumnDef ParseColumn(const std::string& text) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0) {
    throw std::runtime_error("column must be written NAME=TYPE (NAME=TYPE! for an indexed column): " + text);
  }
  TColumnDef col{text.substr(0, eq), text.substr(eq + 1), false};
  if (!col.ColType.empty() && col.ColType.back() == '!') {
    col.ColType.pop_back();
    col.HasIndex = true;
  }
  return col;
}

// The --path folder as the library takes it, with its trailing separator: the library puts
// Path and Name together as they stand, so "dir" and "shop" would name "dirshop.sdb". A folder
// written with backslashes (a server's Windows path) gets a backslash.
std::string Folder(const std::string& path) {
  if (path.empty() || path.back() == '/' || path.back() == '\\')
    return path;
  const bool windows = path.find('\\') != std::string::npos && path.find('/') == std::string::npos;
  return path + (windows ? '\\' : '/');
}

// Writes the bytes as they are (CR LF kept). Statements that run one by one are separated by a
// "Go" line, so that the output runs again as one script.
void PrintStatements(const std::vector<std::string>& statements) {
  std::string out;
  for (size_t i = 0; i < statements.size(); ++i) {
    if (i > 0) {
      if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) out += "\r\n";
      out += "Go\r\n";
    }
    out += statements[i];
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
}

int PrintOnly(const SchemaOptions& o, const std::string& name, const TColumnDefs& cols) {
  if (o.dialect.empty()) throw std::runtime_error("--print-only needs --dialect sqlite|mssql");
  const TSqlDialect d = o.dialect == "mssql" ? TSqlDialect::SQLServer : TSqlDialect::SQLite;
  if (o.action == "create-table") {
    PrintStatements(schema::CreateTableStatements(d, name, cols, o.schema));
  } else if (o.action == "add-cols") {
    PrintStatements({schema::AddColsScript(d, name, cols, o.schema)});
  } else if (o.action == "exists") {
    PrintStatements({schema::ExistsTableQuery(d, name, o.schema)});
  } else if (o.action == "drop-table") {
    PrintStatements({schema::DeleteTableScript(d, name, o.schema)});
  } else if (o.action == "create-db") {
    if (d != TSqlDialect::SQLServer) throw std::runtime_error("DB_U.TDB.CreateDB: Connection type not declared!");
    PrintStatements({schema::CreateDBScript(name, Folder(o.path))});
  } else if (d == TSqlDialect::SQLServer) {  // drop-db
    PrintStatements({schema::DeleteDBScript(name)});
  } else {
    std::fprintf(stderr, "webdb: drop-db on sqlite runs no SQL; it deletes the file %s\n",
                 schema::SQLiteDBFileName(name, Folder(o.path)).c_str());
  }
  return 0;
}

// drop-db: on SQLite a file that is not there is success with a note on standard error, so
// that a mistyped name or folder does not pass unseen.
int DropDB(TDB& db, const SchemaOptions& o, const std::string& name) {
  const std::string folder = Folder(o.path);
  std::string missing;
  if (db.IsSQLite()) {
    const std::string file = schema::SQLiteDBFileName(name, folder);
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec)))
      missing = file;
  }
  const bool ok = db.DeleteDB(name, folder, o.with_thread);
  if (!ok)
    std::fprintf(stderr, "webdb: schema drop-db %s did not succeed\n", name.c_str());
  else if (!missing.empty())
    std::fprintf(stderr, "webdb: nothing to delete: %s does not exist\n", missing.c_str());
  return ok ? 0 : 1;
}

// The handle is not opened here: create-db and drop-db must not connect to (or create) the
// database they are about to make or delete; the other operations connect on first use.
int Run(const SchemaOptions& o, const std::string& name, const TColumnDefs& cols) {
  const Target target(o.target, /*open=*/false);
  TDB db = target.Handle();

  const bool t = o.with_thread;
  bool ok = false;
  if (o.action == "create-table") ok = db.CreateTable(name, cols, o.schema, t);
  else if (o.action == "add-cols") ok = db.AddCols(name, cols, o.schema, t);
  else if (o.action == "drop-table") ok = db.DeleteTable(name, o.schema, t);
  else if (o.action == "create-db")
    ok = db.CreateDB(name, Folder(o.path), t);
  else if (o.action == "drop-db")
    return DropDB(db, o, name);
  else {  // exists
    ok = db.ExistsTable(name, o.schema, t);
    if (!ok && !TDB::Error.empty())  // a remote test that failed is no answer
      throw std::runtime_error(TDB::Error);
    std::printf("%s\n", ok ? "true" : "false");
    return ok ? 0 : 1;
  }
  if (!ok)
    std::fprintf(stderr, "webdb: schema %s %s did not succeed%s%s\n", o.action.c_str(), name.c_str(),
                 TDB::Error.empty() ? "" : ": ", TDB::Error.c_str());
  return ok ? 0 : 1;
}

int RunSchema(const SchemaOptions& o) {
  const ActionShape shape = Actions().at(o.action);
  if (o.args.empty()) throw std::runtime_error("schema " + o.action + " needs a name");
  const std::string& name = o.args.front();
  TColumnDefs cols;
  for (size_t i = 1; i < o.args.size(); ++i) {
    if (!shape.takes_columns) throw std::runtime_error("schema " + o.action + " takes one name: " + o.args[i]);
    cols.push_back(ParseColumn(o.args[i]));
  }
  if (shape.takes_columns && cols.empty()) {
    throw std::runtime_error("schema " + o.action + " needs at least one column NAME=TYPE");
  }
  if (o.action == "create-db" && o.path.empty()) throw std::runtime_error("schema create-db needs --path DIR");
  if (!o.print_only && o.target == "-") throw std::runtime_error("TARGET - is only for --print-only");
  return o.print_only ? PrintOnly(o, name, cols) : Run(o, name, cols);
}

} // namespace

void AddSchemaCommand(CLI::App& app, int& exit_code) {
  auto o = std::make_shared<SchemaOptions>();
  auto* cmd = app.add_subcommand(
      "schema",
      "Create tables (with indexes) and SQL Server databases, add columns, test for and drop "
      "tables and databases.\n"
      "  create-table NAME COL=TYPE[!] ...   ('!' gives the column an index)\n"
      "  add-cols TABLE COL=TYPE ...\n"
      "  exists TABLE                        (prints true or false; exit code 0 or 1)\n"
      "  drop-table TABLE\n"
      "  drop-db NAME [--path DIR]           (SQLite: deletes DIR/NAME, .sdb when NAME has no\n"
      "                                       extension, only when it is a SQLite database;\n"
      "                                       when there is no such file it says so on\n"
      "                                       standard error and exits with 0)\n"
      "  create-db NAME --path DIR           (SQL Server)\n"
      "Names of tables, schemas, columns and databases must be plain identifiers (letters,\n"
      "digits, _ $ # @ .); a column type holds no ';', comment or control character.");
  cmd->add_option("TARGET", o->target, std::string(kTargetHelp) + "; - with --print-only")
      ->required();
  std::vector<std::string> names;
  for (const auto& [action, shape] : Actions()) names.push_back(action);
  cmd->add_option("ACTION", o->action, "What to do")->required()->check(CLI::IsMember(names));
  cmd->add_option("ARGS", o->args, "The name, then the columns (COL=TYPE, COL=TYPE! for an index)");
  cmd->add_option("--schema", o->schema, "Schema (SQL Server owner; SQLite table-name prefix S_)");
  cmd->add_option("--path", o->path,
                  "Folder of the database files (a separator is added when it ends without one)");
  auto* print_only = cmd->add_flag("--print-only", o->print_only,
                                   "Print the script byte for byte (CR LF kept) without connecting");
  cmd->add_option("--dialect", o->dialect, "Dialect of the printed script")
      ->check(CLI::IsMember({"sqlite", "mssql"}))
      ->needs(print_only);
  cmd->add_flag("--thread", o->with_thread, "Run the statements on the background SQL thread");
  cmd->callback([o, &exit_code] { exit_code = RunSchema(*o); });
}

} // namespace webdb::cli
