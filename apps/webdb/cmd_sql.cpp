// webdb sql: runs every statement of its input against a SQLite file or an ODBC data source,
// batch by batch, and prints every result set the statements produce, in order.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "input_file.h"
#include "result_printer.h"
#include "target.h"
#include "webdb/db/sql_statements.h"
#include "webdb/db/sql_thread.h"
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

bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && IsBlank(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back()))
    s.remove_suffix(1);
  return s;
}

bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(a[i]) != lower(b[i]))
      return false;
  }
  return true;
}

// One batch of a script: the bytes [begin, end) of the text and the input line it starts on.
struct Batch {
  size_t begin = 0;
  size_t end = 0;
  int first_line = 1;
};

// Splits a script into its batches: a line that is "Go" (blanks around it and letter case
// ignored) ends a batch; a "--<Command>" line is dropped. Dropped lines keep their line
// break, so that a line of a batch keeps its number in the input. The text is compacted in
// place (no copy of it is made); the batches point into it.
std::vector<Batch> SplitBatches(std::string& text) {
  std::vector<Batch> batches;
  Batch current;
  size_t r = 0, w = 0;
  int line = 1;
  const auto keep = [&](size_t from, size_t to) {
    if (w != from)
      std::memmove(&text[w], &text[from], to - from);
    w += to - from;
  };
  while (r < text.size()) {
    size_t eol = text.find_first_of("\r\n", r);
    if (eol == std::string::npos)
      eol = text.size();
    size_t next = eol;
    if (eol < text.size())
      next =
          text[eol] == '\r' && eol + 1 < text.size() && text[eol + 1] == '\n' ? eol + 2 : eol + 1;
    const std::string_view t = Trimmed(std::string_view(text).substr(r, eol - r));
    if (t.size() >= 11 && SameAscii(t.substr(0, 11), "--<Command>")) {
      keep(eol, next);
    } else if (SameAscii(t, "Go")) {
      current.end = w;
      batches.push_back(current);
      current = Batch{w, w, line + 1};
    } else {
      keep(r, next);
    }
    r = next;
    ++line;
  }
  current.end = w;
  batches.push_back(current);
  text.resize(w);
  return batches;
}

// The 1-based line of `text` on which byte `offset` lies; CR LF, LF and CR each end a line.
int LineOf(std::string_view text, size_t offset) {
  int line = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i)
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')))
      ++line;
  return line;
}

// -p values. A kind written in front ("text:", "int:", "real:", "null:") binds the rest as
// that kind. Without one, a value that is exactly an integer (no leading zero, within 64
// bits) binds as an integer, exactly a decimal number with a fraction or an exponent as a
// real, and anything else as text: 007, 1e999 and 12345678901234567890 stay text.
bool IsPlainInteger(std::string_view s) {
  if (!s.empty() && s.front() == '-')
    s.remove_prefix(1);
  if (s.empty() || (s.size() > 1 && s.front() == '0'))
    return false;
  for (const char c : s)
    if (c < '0' || c > '9')
      return false;
  return true;
}

bool IsPlainReal(std::string_view s) {
  size_t i = 0;
  const auto digits = [&] {
    const size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
      ++i;
    return i - from;
  };
  if (i < s.size() && s[i] == '-')
    ++i;
  const size_t int_start = i;
  const size_t int_digits = digits();
  if (int_digits == 0 || (int_digits > 1 && s[int_start] == '0'))
    return false;
  bool fraction_or_exponent = false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (digits() == 0)
      return false;
    fraction_or_exponent = true;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
      ++i;
    if (digits() == 0)
      return false;
    fraction_or_exponent = true;
  }
  return fraction_or_exponent && i == s.size();
}

bool ToInt64(std::string_view s, int64_t& out) {
  const char* end = s.data() + s.size();
  const auto [p, ec] = std::from_chars(s.data(), end, out);
  return ec == std::errc() && p == end;
}

bool ToFiniteDouble(std::string_view s, double& out) {
  const char* end = s.data() + s.size();
  const auto [p, ec] = std::from_chars(s.data(), end, out);
  return ec == std::errc() && p == end && std::isfinite(out);
}

Variant ParamValue(const std::string& p) {
  const std::string_view v(p);
  const auto refuse = [&](const char* what) -> Variant {
    throw Exception("-p " + p + ": " + what);
  };
  if (v.starts_with("text:"))
    return Variant(v.substr(5));
  if (v.starts_with("null:"))
    return v.size() == 5 ? Variant::Null() : refuse("null: takes no value");
  if (v.starts_with("int:")) {
    int64_t n = 0;
    return ToInt64(v.substr(4), n) ? Variant(n) : refuse("not an integer of 64 bits");
  }
  if (v.starts_with("real:")) {
    double d = 0;
    return ToFiniteDouble(v.substr(5), d) ? Variant(d) : refuse("not a finite real number");
  }
  int64_t n = 0;
  if (IsPlainInteger(v) && ToInt64(v, n))
    return Variant(n);
  double d = 0;
  if (IsPlainReal(v) && ToFiniteDouble(v, d))
    return Variant(d);
  return Variant(v);
}

OutputFormat ParseFormat(const std::string& f) {
  if (f == "csv")
    return OutputFormat::Csv;
  if (f == "json")
    return OutputFormat::Json;
  return OutputFormat::Table;
}

std::string ReadSql(const SqlOptions& o) {
  if (!o.file.empty())
    return ReadInputFile(o.file, "SQL file");
  if (o.sql_given)
    return o.sql;
  return ReadStandardInput("SQL");
}

// One batch on a database of a webdb server. The line protocol answers one query with one
// dataset, so a SQLite batch goes statement by statement (split as SQLite completes them) and
// every result set is printed; a statement that produces none has run all the same. A SQL
// Server batch goes whole and prints the result set the server hands back. A failure names
// the batch and the line of its statement, with the server's message.
void RunRemoteBatch(TDB db, bool sqlite, std::string_view text, const Batch& b, size_t batch_no,
                    const TValues& params, bool thread, const std::function<void(TDataSet&)>& print) {
  const std::string_view batch = text.substr(b.begin, b.end - b.begin);
  std::vector<TStatementSpan> pieces =
      sqlite ? SQLiteStatements(batch) : std::vector<TStatementSpan>{{0, batch.size()}};
  if (!params.empty() && pieces.size() > 1)
    throw Exception("batch " + std::to_string(batch_no) + ": parameters (-p) on a remote target " +
                    "bind to a batch of one statement, but it has " +
                    std::to_string(pieces.size()));
  for (const TStatementSpan& piece : pieces) {
    const std::string_view sql = batch.substr(piece.begin, piece.end - piece.begin);
    std::unique_ptr<TDataSet> ds = db.GetSQLResult(std::string(sql), params, thread);
    if (ds) {
      print(*ds);
      continue;
    }
    if (std::string_view(TDB::Error).ends_with(kNoResultSetMessage))
      continue;  // it ran; there is nothing to print
    const size_t start = static_cast<size_t>(Trimmed(sql).data() - batch.data());
    throw Exception("batch " + std::to_string(batch_no) + ", line " +
                    std::to_string(b.first_line + LineOf(batch, start) - 1) + ": " + TDB::Error);
  }
}

void RunSql(const SqlOptions& o) {
  std::string text = ReadSql(o);
  // A NUL byte ends the text for the back-ends: refuse the input before any of it runs.
  if (const size_t nul = text.find('\0'); nul != std::string::npos)
    throw Exception("line " + std::to_string(LineOf(text, nul)) +
                    ": the SQL text holds a NUL byte; nothing ran (SQL is read as UTF-8 text)");
  TValues params;
  for (const std::string& p : o.params)
    params.push_back(ParamValue(p));

  std::vector<Batch> batches = SplitBatches(text);
  const auto has_sql = [&](const Batch& b) {
    return !Trimmed(std::string_view(text).substr(b.begin, b.end - b.begin)).empty();
  };
  size_t with_sql = 0;
  for (const Batch& b : batches)
    with_sql += has_sql(b) ? 1 : 0;
  if (!params.empty() && with_sql > 1)
    throw Exception("Parameters (-p) bind to the ? markers of one batch, but the SQL has " +
                    std::to_string(with_sql) + " batches separated by Go lines");

  Target target(o.target);
  TDB db = target.Handle();
  const OutputFormat format = ParseFormat(o.format);
  int printed = 0;
  const std::function<void(TDataSet&)> print = [&](TDataSet& ds) {
    if (printed++ > 0 && format == OutputFormat::Table)
      std::fputc('\n', stdout);
    PrintDataSet(ds, format, stdout);
  };
  if (target.Remote()) {
    for (size_t i = 0; i < batches.size(); ++i)
      if (has_sql(batches[i]))
        RunRemoteBatch(db, target.RemoteSQLite(), text, batches[i], i + 1, params, o.thread, print);
    return;
  }
  for (size_t i = 0; i < batches.size(); ++i) {
    const Batch& b = batches[i];
    if (!has_sql(b))
      continue;
    // The last batch takes the text over (a single big statement is not copied again).
    std::string sql;
    if (i + 1 == batches.size()) {
      sql = std::move(text);
      sql.resize(b.end);
      sql.erase(0, b.begin);
    } else {
      sql = text.substr(b.begin, b.end - b.begin);
    }
    try {
      db.RunSQL(std::move(sql), params, print, o.thread);
    } catch (const EStatementError& e) {
      const std::string where = e.StatementLine() > 0
                                    ? "batch " + std::to_string(i + 1) + ", line " +
                                          std::to_string(b.first_line + e.StatementLine() - 1)
                                    : "batch " + std::to_string(i + 1) + " (from line " +
                                          std::to_string(b.first_line) + ")";
      throw Exception(where + ": " + e.what());
    }
  }
}

}  // namespace

void AddSqlCommand(CLI::App& app, int& exit_code) {
  auto opts = std::make_shared<SqlOptions>();
  auto* cmd = app.add_subcommand(
      "sql",
      "Run SQL against a SQLite file, an ODBC data source or a database on a webdb server. "
      "Every statement runs, in order; "
      "every result set a statement produces (a query, INSERT ... RETURNING, a PRAGMA that "
      "answers) is printed, one after the other. A script may separate batches with Go lines; "
      "on an error the batch and line of the failing statement are named, and the statements "
      "before it stay done.");
  cmd->add_option("TARGET", opts->target,
                  kTargetHelp)
      ->required();
  auto* sql =
      cmd->add_option("SQL", opts->sql,
                      "SQL text; without it (and without -f) the SQL is read from standard input");
  cmd->add_option("-f,--file", opts->file,
                  "Read the SQL from FILE (a script may separate batches with Go lines)")
      ->excludes(sql);
  cmd->add_option(
      "-p,--param", opts->params,
      "Value for the next ? marker (repeatable, in order). A value that is exactly an integer "
      "(no leading zero, within 64 bits) binds as an integer, exactly a decimal number with a "
      "fraction or exponent (1.5, -2e3) as a real, anything else as text (007 stays text). "
      "A kind in front binds the rest as that kind: text:007, int:42, real:1.5, null: (NULL)");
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

}  // namespace webdb::cli
