// webdb import: copies the rows of a CSV file into a table with InsertDataSet, chunk by
// chunk, with a progress bar on a terminal.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>

#include "commands.h"
#include "csv_reader.h"
#include "input_file.h"
#include "target.h"
#include "webdb/platform/utf8.h"
#include "webdb/platform/exceptions.h"
#include "webdb/platform/memtable.h"

namespace webdb::cli {

namespace {

struct ImportOptions {
  std::string csv_file;
  std::string target;
  std::string table;
  bool just_existing = false;
  bool replace_invalid = false;
};

constexpr int kChunkRows = 10000;  // rows per InsertDataSet call (and per progress step)

class ProgressBar {
public:
  explicit ProgressBar(int64_t total_bytes) : total_(total_bytes), on_(::isatty(STDERR_FILENO) == 1) {}
  void Show(int64_t bytes, int64_t rows) {
    if (!on_) return;
    const int pct = total_ > 0 ? static_cast<int>(bytes * 100 / total_) : 100;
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

// The text of a CSV field as it goes to the table. With `replace` every byte that is not
// UTF-8, and every NUL character, becomes U+FFFD and `changed` is set; without it the text
// is kept as it came (a target that cannot hold it fails the row, naming it).
std::string FieldText(const std::string& text, bool replace, bool& changed) {
  changed = false;
  if (!replace)
    return text;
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

ImportCounts RunImport(const ImportOptions& o) {
  std::ifstream in = OpenInputFile(o.csv_file, "CSV file");
  in.seekg(0, std::ios::end);
  ProgressBar bar(static_cast<int64_t>(in.tellg()));
  in.seekg(0);

  CsvReader reader(in);
  // No record may be wider than a dataset; a wider header is refused while it is read.
  reader.SetMaxFields(static_cast<size_t>(kMaxFieldCount));
  std::optional<CsvRecord> header;
  try {
    header = reader.Next();
  } catch (const Exception& e) {
    throw Exception("The CSV header: " + std::string(e.what()));
  }
  if (!header) throw Exception("The CSV file " + o.csv_file + " is empty: it needs a header row");
  TMemTable rows;
  for (const CsvField& f : *header) {
    if (f.text.empty()) throw Exception("The CSV header has an empty field name");
    rows.FieldDefs().Add(f.text, TFieldType::ftString);
  }
  rows.Open();

  Target target(o.target);
  TDB db = target.Handle();
  // The table is read once before any row: a table that is not there, or a field it lacks
  // (unless such fields are skipped), is refused with nothing written and no row named.
  const FieldMatch match = MatchFields(db, o.table, rows);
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

  // Writes the rows gathered so far; a failing row is named by its data row number.
  auto flush = [&] {
    if (rows.IsEmpty()) return;
    bool ok = false;
    try {
      ok = db.InsertDataSet(&rows, o.table, o.just_existing);
    } catch (const std::exception& e) {
      throw Exception(RowMessage(e.what(), rows.RecNo(), done + rows.RecNo()));
    }
    if (!ok && !TDB::Error.empty()) {  // a remote insert's failure comes back as data
      const int row = ChunkRowOf(TDB::Error);
      throw Exception(row > 0 ? RowMessage(TDB::Error, row, done + row)
                              : "Table " + o.table + ": " + TDB::Error);
    }
    if (!ok) throw Exception("Table " + o.table + " took no rows");
    done += rows.RecordCount();
    rows.EmptyDataSet();
    bar.Show(reader.BytesRead(), done);
  };

  // The error for a row that does not fit, raised after the rows before it are written.
  auto refusal = [&](const std::string& reason) {
    const int64_t row_no = done + rows.RecordCount() + 1;
    flush();
    return Exception("Row " + std::to_string(row_no) + ": " + reason);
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
        bool changed = false;
        rows.Fields(static_cast<int>(i)).SetAsString(FieldText(f.text, o.replace_invalid, changed));
        if (changed)
          ++replaced;
      }
      rows.Post();
      if (rows.RecordCount() >= kChunkRows) flush();
    }
    flush();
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
      "empty text. Rows are numbered from 1 after the header; when a row "
      "fails, the rows before it stay in the table.");
  cmd->add_option("CSVFILE", opts->csv_file, "CSV file to read")->required();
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
