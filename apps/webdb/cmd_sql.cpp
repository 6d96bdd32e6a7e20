// webdb sql: runs a script, a statement or a query against a SQLite file or an ODBC data
// source and prints a query's rows.
#include <cctype>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "input_file.h"
#include "result_printer.h"
#include "target.h"
#include "webdb/platform/exceptions.h"

namespace webdb::cli {

namespace {

struct SqlOptions {
  std::string target;
  std::string sql;
  bool sql_given = false;  // SQL given as an argument, even as empty text
  std::string file;
  std::vector<std::string> params;
  std::string format = "table";
  bool thread = false;
};

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// True when some line of sql, trimmed, is "Go" (any letter case): the text is a script.
bool HasGoLine(const std::string& sql) {
  std::istringstream lines(sql);
  std::string line;
  while (std::getline(lines, line)) {
    size_t b = 0, e = line.size();
    while (b < e && IsBlank(line[b])) ++b;
    while (e > b && IsBlank(line[e - 1])) --e;
    if (e - b == 2 && std::tolower(static_cast<unsigned char>(line[b])) == 'g' &&
        std::tolower(static_cast<unsigned char>(line[b + 1])) == 'o')
      return true;
  }
  return false;
}

// The first word of sql, upper case, after blanks and comments.
std::string FirstKeyword(const std::string& sql) {
  size_t i = 0;
  for (;;) {
    while (i < sql.size() && (IsBlank(sql[i]) || sql[i] == '(')) ++i;
    if (sql.compare(i, 2, "--") == 0) {
      i = sql.find('\n', i);
      if (i == std::string::npos) return {};
    } else if (sql.compare(i, 2, "/*") == 0) {
      i = sql.find("*/", i + 2);
      if (i == std::string::npos) return {};
      i += 2;
    } else {
      break;
    }
  }
  std::string word;
  while (i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i])))
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i++])));
  return word;
}

// Statements that hand back rows are opened as queries; everything else runs as a statement.
bool ReturnsRows(const std::string& sql) {
  const std::string w = FirstKeyword(sql);
  return w == "SELECT" || w == "WITH" || w == "VALUES" || w == "PRAGMA" || w == "EXPLAIN" || w == "SHOW";
}

OutputFormat ParseFormat(const std::string& f) {
  if (f == "csv") return OutputFormat::Csv;
  if (f == "json") return OutputFormat::Json;
  return OutputFormat::Table;
}

void RunSql(const SqlOptions& o) {
  std::string sql;
  if (!o.file.empty()) {
    sql = ReadInputFile(o.file, "SQL file");
  } else if (o.sql_given) {
    sql = o.sql;
  } else {
    sql.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  TValues params;
  for (const std::string& p : o.params) params.emplace_back(p);

  Target target(o.target);
  TDB db = target.Handle();
  if (HasGoLine(sql)) {
    if (!params.empty()) throw Exception("Parameters need a single statement, not a script with Go lines");
    if (!db.DoSQL(sql, o.thread)) throw Exception("The script did not run");
  } else if (ReturnsRows(sql)) {
    std::unique_ptr<TDataSet> ds = db.GetSQLResult(sql, params, o.thread);
    if (!ds) throw Exception("The query gave no result");
    PrintDataSet(*ds, ParseFormat(o.format), stdout);
  } else if (params.empty()) {
    if (!db.DoSQL(sql, o.thread)) throw Exception("The statement did not run");
  } else {
    if (!db.DoSQL(sql, params, o.thread)) throw Exception("The statement did not run");
  }
}

} // namespace

void AddSqlCommand(CLI::App& app, int& exit_code) {
  auto opts = std::make_shared<SqlOptions>();
  auto* cmd = app.add_subcommand(
      "sql",
      "Run SQL against a SQLite file or an ODBC data source. A query prints its rows; a "
      "statement or a script (batches separated by Go lines) prints nothing on success.");
  cmd->add_option("TARGET", opts->target,
                  "SQLite database file, or an ODBC connection string (\"Driver=...;...\" or \"DSN=...;...\")")
      ->required();
  auto* sql = cmd->add_option("SQL", opts->sql, "SQL text; without it (and without -f) the SQL is read from standard input");
  cmd->add_option("-f,--file", opts->file, "Read the SQL from FILE (a script may separate batches with Go lines)")
      ->excludes(sql);
  cmd->add_option("-p,--param", opts->params, "Positional parameter value for the ? markers (repeatable, in order)");
  cmd->add_option("--format", opts->format, kOutputFormatHelp)
      ->check(CLI::IsMember({"table", "csv", "json"}))
      ->capture_default_str();
  cmd->add_flag("--thread", opts->thread, "Run on a background SQL thread");
  cmd->callback([opts, sql, &exit_code] {
    opts->sql_given = sql->count() > 0;
    RunSql(*opts);
    exit_code = 0;
  });
}

} // namespace webdb::cli
