// webdb import: copies the rows of a CSV file into a table with InsertDataSet, chunk by
// chunk inside one transaction, with a progress bar on a terminal.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "csv_reader.h"
#include "input_file.h"
#include "target.h"
#include "webdb/platform/connection.h"
#include "webdb/platform/exceptions.h"
#include "webdb/platform/utf8.h"
#include "webdb/platform/memtable.h"

namespace webdb::cli {

namespace {

struct ImportOptions {
  std::string csv_file;  // "-": standard input
  std::string target;
  std::string table;
  std::string delimiter = ",";
  bool just_existing = false;
  bool replace_invalid = false;
  bool create = false;
};

constexpr int kChunkRows = 10000;  // rows per InsertDataSet call (and per progress step)

class ProgressBar {
public:
  explicit ProgressBar(int64_t total_bytes) : total_(total_bytes), on_(::isatty(STDERR_FILENO) == 1) {}
  void Show(int64_t bytes, int64_t rows) {
    if (!on_) return;
    if (total_ <= 0) {  // a pipe: its size is not known ahead
      std::fprintf(stderr, "\r%lld rows", static_cast<long long>(rows));
      std::fflush(stderr);
      shown_ = true;
      return;
    }
    const int pct = static_cast<int>(std::min<int64_t>(bytes * 100 / total_, 100));
    const int filled = pct * 30 / 100;
    std::fprintf(stderr, "\r[%s%s] %3d%%  %lld rows", std::string(static_cast<size_t>(filled), '#').c_str(),
                 std::string(static_cast<size_t>(30 - filled), ' ').c_str(), pct, static_cast<long long>(rows));
    std::fflush(stderr);
    shown_ = true;
  }
  void Done() {
    if (shown_) std::fputc('\n', stderr);
    shown_ = false;
  }

private:
  int64_t total_;
  bool on_;
  bool shown_ = false;
};

// Names of the CSV's fields that the table lacks, comma separated, and how many it has;
// raises the back-end's error when the table cannot be read.
struct FieldMatch {
  std::string missing;
  int found = 0;
};
FieldMatch MatchFields(TDB db, const std::string& table, const TMemTable& rows) {
  std::unique_ptr<TDataSet> target = db.GetSQLResult("SELECT * FROM " + table + " WHERE 1=2");
  if (!target)  // a remote table that cannot be read says why in Error
    throw Exception("Table " + table + " cannot be read" +
                    (TDB::Error.empty() ? std::string() : ": " + TDB::Error));
  FieldMatch m;
  for (int i = 0; i < rows.FieldCount(); ++i) {
    const std::string& name = rows.Fields(i).FieldName();
    if (target->FindField(name))
      ++m.found;
    else
      m.missing += (m.missing.empty() ? "" : ", ") + name;
  }
  return m;
}

// The text of a CSV field as --replace-invalid writes it: every byte that is not UTF-8, and
// every NUL character, becomes U+FFFD and `changed` is set. Without that option the text is
// kept as it came (a target that cannot hold it fails the row, naming it).
std::string ReplacedText(const std::string& text, bool& changed) {
  changed = false;
  std::string out = text;
  changed = ReplaceInvalidUtf8(out) != 0;
  for (size_t at = out.find('\0'); at != std::string::npos; at = out.find('\0', at + 3)) {
    out.replace(at, 1, "\xEF\xBF\xBD");
    changed = true;
  }
  return out;
}

// The message of an InsertDataSet error with its row renumbered: the library counts rows
// from 1 within the chunk (`chunk_row`), the file from 1 after the header (`file_row`).
std::string RowMessage(const std::string& message, int chunk_row, int64_t file_row) {
  const std::string own = "Row " + std::to_string(chunk_row);
  const std::string file = "Row " + std::to_string(file_row);
  if (message.starts_with(own) && message.size() > own.size() &&
      (message[own.size()] == ',' || message[own.size()] == ':'))
    return file + message.substr(own.size());
  return file + ": " + message;
}

// The chunk row a "Row <n>..." message names; 0 when it names none.
int ChunkRowOf(const std::string& message) {
  if (!message.starts_with("Row "))
    return 0;
  int n = 0;
  for (size_t i = 4; i < message.size() && std::isdigit(static_cast<unsigned char>(message[i])); ++i)
    n = n > 100000000 ? n : n * 10 + (message[i] - '0');
  return n;
}

struct ImportCounts {
  int64_t rows = 0;
  int64_t replaced = 0;  // values whose text --replace-invalid changed
};

// The one field delimiter --delimiter names: one character, or "tab" / "\t" for a tab.
char ParseDelimiter(const std::string& text) {
  if (text == "tab" || text == "\\t") return '\t';
  if (text.size() != 1)
    throw Exception("--delimiter takes one character (or tab), not '" + text + "'");
  if (text[0] == '"' || text[0] == '\r' || text[0] == '\n' || text[0] == '\0')
    throw Exception("--delimiter cannot be a quote, a line break or NUL");
  return text[0];
}

// The CSV input: the named file, or standard input for "-"; its size when known ahead.
struct CsvInput {
  std::ifstream stream;
  std::string name;  // as errors name it
  int64_t size = 0;  // 0 when unknown (a pipe)
};
CsvInput OpenCsv(const std::string& path) {
  CsvInput in;
  if (path == "-") {
    in.name = "standard input";
    in.stream.open("/dev/stdin", std::ios::binary);
    if (!in.stream) throw Exception("Cannot read the CSV from standard input");
  } else {
    in.name = path;
    in.stream = OpenInputFile(path, "CSV file");
  }
  in.stream.seekg(0, std::ios::end);
  const std::streamoff end = in.stream.tellg();
  if (end > 0) {
    in.size = static_cast<int64_t>(end);
    in.stream.seekg(0);
  }
  in.stream.clear();
  return in;
}

// `name` as a double-quoted SQL identifier (quotes inside doubled).
std::string QuotedName(const std::string& name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// Makes `table` with one TEXT column per header field, in header order. Every column is text
// so that each value is stored as it was written ("007" stays "007", "1.50" keeps its zero).
void CreateTextTable(TDB db, const std::string& table, const TMemTable& rows) {
  std::string sql = "CREATE TABLE " + table + " (";
  for (int i = 0; i < rows.FieldCount(); ++i)
    sql += (i > 0 ? ", " : "") + QuotedName(rows.Fields(i).FieldName()) + " TEXT";
  sql += ")";
  if (!db.DoSQL(sql, TValues{}, false)) throw Exception("Table " + table + " could not be created");
}

// The connection's own transaction around the whole import: one commit at the end instead of
// one per chunk. Rows written before a failing one are committed before the error goes on,
// so they stay. A handle without a local connection (a remote one) writes chunk by chunk.
class ImportTransaction {
public:
  explicit ImportTransaction(TDB db) : conn_(dynamic_cast<TCustomConnection*>(db.Object())) {
    if (conn_ && !conn_->InTransaction()) conn_->StartTransaction();
    else conn_ = nullptr;
  }
  ~ImportTransaction() {
    if (!conn_ || !conn_->InTransaction()) return;
    try {
      conn_->Commit();  // the rows before a failing one stay
    } catch (...) {
      try {
        if (conn_->InTransaction()) conn_->Rollback();
      } catch (...) {
        // the import's own error is the one to report
      }
    }
  }
  ImportTransaction(const ImportTransaction&) = delete;
  ImportTransaction& operator=(const ImportTransaction&) = delete;
  // Commits; a refused commit raises and leaves no transaction open.
  void Commit() {
    if (!conn_) return;
    TCustomConnection* conn = std::exchange(conn_, nullptr);
    try {
      conn->Commit();
    } catch (...) {
      try {
        if (conn->InTransaction()) conn->Rollback();
      } catch (...) {
        // the commit's error is the one to report
      }
      throw;
    }
  }

private:
  TCustomConnection* conn_;  // borrowed from the handle; null when the import owns no transaction
};

ImportCounts RunImport(const ImportOptions& o) {
  CsvInput input = OpenCsv(o.csv_file);
  ProgressBar bar(input.size);

  CsvReader reader(input.stream, ParseDelimiter(o.delimiter));
  // Every error names the file and the line its record began on.
  const auto at_line = [&](int64_t line) { return input.name + ", line " + std::to_string(line) + ": "; };
  // No record may be wider than a dataset; a wider header is refused while it is read.
  reader.SetMaxFields(static_cast<size_t>(kMaxFieldCount));
  std::optional<CsvRecord> header;
  try {
    header = reader.Next();
  } catch (const Exception& e) {
    throw Exception(at_line(reader.RecordLine()) + "the CSV header: " + e.what());
  }
  if (!header) throw Exception("The CSV file " + input.name + " is empty: it needs a header row");
  TMemTable rows;
  for (const CsvField& f : *header) {
    if (f.text.empty()) throw Exception(at_line(1) + "the CSV header has an empty field name");
    rows.FieldDefs().Add(f.text, TFieldType::ftString);
  }
  rows.Open();

  Target target(o.target);
  TDB db = target.Handle();
  // The table is read once before any row: a table that is not there, or a field it lacks
  // (unless such fields are skipped), is refused with nothing written and no row named.
  FieldMatch match;
  try {
    match = MatchFields(db, o.table, rows);
  } catch (const std::exception& e) {
    if (!o.create) throw;
    const std::string unreadable = e.what();
    try {
      CreateTextTable(db, o.table, rows);
    } catch (const std::exception& c) {
      throw Exception("Table " + o.table + " cannot be read (" + unreadable + ") nor created: " + c.what());
    }
    std::fprintf(stderr, "webdb: created table %s with %d TEXT columns from the CSV header\n",
                 o.table.c_str(), rows.FieldCount());
    match = MatchFields(db, o.table, rows);
  }
  if (!match.missing.empty() && !o.just_existing)
    throw Exception("Table " + o.table + " has no field " + match.missing +
                    " (--just-existing-fields skips such fields)");
  if (match.found == 0)
    throw Exception("Table " + o.table + " has none of the CSV's fields (" + match.missing +
                    "): nothing to import");
  if (!match.missing.empty())
    std::fprintf(stderr, "webdb: warning: table %s has no field %s; these CSV fields are skipped\n",
                 o.table.c_str(), match.missing.c_str());
  int64_t done = 0;      // data rows written
  int64_t replaced = 0;  // values changed by --replace-invalid
  std::vector<int64_t> lines;  // line of each row gathered in `rows`
  lines.reserve(kChunkRows);

  ImportTransaction transaction(db);
  // Writes the rows gathered so far; a failing row is named by its line and data row number.
  auto flush = [&] {
    if (rows.IsEmpty()) return;
    bool ok = false;
    try {
      ok = db.InsertDataSet(&rows, o.table, o.just_existing);
    } catch (const std::exception& e) {
      const int in_chunk = rows.RecNo();
      throw Exception(at_line(lines[static_cast<size_t>(in_chunk - 1)]) +
                      RowMessage(e.what(), in_chunk, done + in_chunk));
    }
    if (!ok && !TDB::Error.empty()) {  // a remote insert's failure comes back as data
      const int row = ChunkRowOf(TDB::Error);
      if (row > 0 && static_cast<size_t>(row) <= lines.size())
        throw Exception(at_line(lines[static_cast<size_t>(row - 1)]) +
                        RowMessage(TDB::Error, row, done + row));
      throw Exception("Table " + o.table + ": " + TDB::Error);
    }
    if (!ok) throw Exception("Table " + o.table + " took no rows");
    done += rows.RecordCount();
    rows.EmptyDataSet();
    lines.clear();
    bar.Show(reader.BytesRead(), done);
  };

  // The error for a row that does not fit, raised after the rows before it are written.
  auto refusal = [&](const std::string& reason) {
    const int64_t row_no = done + rows.RecordCount() + 1;
    const int64_t line = reader.RecordLine();
    flush();
    return Exception(at_line(line) + "Row " + std::to_string(row_no) + ": " + reason);
  };
  auto next = [&]() -> std::optional<CsvRecord> {
    try {
      return reader.Next();
    } catch (const Exception& e) {
      throw refusal(e.what());
    }
  };

  try {
    while (std::optional<CsvRecord> rec = next()) {
      if (rec->size() == 1 && rec->front().text.empty() && !rec->front().quoted) continue;  // blank line
      if (rec->size() != static_cast<size_t>(rows.FieldCount()))
        throw refusal(std::to_string(rec->size()) + " fields where the header has " + std::to_string(rows.FieldCount()));
      rows.Append();
      for (size_t i = 0; i < rec->size(); ++i) {
        const CsvField& f = (*rec)[i];
        if (f.text.empty() && !f.quoted)
          continue;  // NULL
        if (!o.replace_invalid) {
          rows.Fields(static_cast<int>(i)).SetAsString(f.text);
          continue;
        }
        bool changed = false;
        rows.Fields(static_cast<int>(i)).SetAsString(ReplacedText(f.text, changed));
        if (changed)
          ++replaced;
      }
      rows.Post();
      lines.push_back(reader.RecordLine());
      if (rows.RecordCount() >= kChunkRows) flush();
    }
    flush();
    transaction.Commit();
  } catch (...) {
    bar.Done();
    throw;
  }
  bar.Done();
  return {done, replaced};
}

} // namespace

void AddImportCommand(CLI::App& app, int& exit_code) {
  auto opts = std::make_shared<ImportOptions>();
  auto* cmd = app.add_subcommand(
      "import",
      "Copy the rows of a CSV file (RFC 4180, header row with field names) into a table. "
      "A UTF-8 byte-order mark is skipped. An unquoted empty field is NULL, a quoted one (\"\") an "
      "empty text. The import runs in one transaction. Rows are numbered from 1 after the "
      "header; when a row fails, its file and line are named and the rows before it stay in "
      "the table.");
  cmd->add_option("CSVFILE", opts->csv_file, "CSV file to read; - reads standard input")->required();
  cmd->add_option("TARGET", opts->target, kTargetHelp)
      ->required();
  cmd->add_option("TABLE", opts->table, "Table to insert into (written into the SQL as given)")
      ->required();
  cmd->add_flag("--just-existing-fields", opts->just_existing,
                "Skip CSV fields the table lacks (named in a warning on standard error) instead of "
                "refusing the import; a header none of whose fields the table has is refused");
  cmd->add_flag("--replace-invalid", opts->replace_invalid,
                "Write bytes that are not UTF-8, and NUL characters, as U+FFFD and report how many "
                "values changed; without it such a value fails its row, naming row and field");
  cmd->add_flag("--create", opts->create,
                "Make the table when it does not exist: one TEXT column per header field, so "
                "every value is stored as it was written");
  cmd->add_option("--delimiter", opts->delimiter,
                  "Field delimiter: one character, or tab (default ,)");
  cmd->footer("Examples:\n"
              "  webdb import stock.csv shop.db stock\n"
              "  webdb import --create --delimiter ';' prices.csv shop.db prices\n"
              "  zcat stock.csv.gz | webdb import - shop.db stock");
  cmd->callback([opts, &exit_code] {
    const ImportCounts n = RunImport(*opts);
    std::printf("%lld rows imported\n", static_cast<long long>(n.rows));
    if (opts->replace_invalid)
      std::printf("%lld values had invalid text replaced with U+FFFD\n",
                  static_cast<long long>(n.replaced));
    exit_code = 0;
  });
}

} // namespace webdb::cli
