// Printing a dataset's rows as an aligned table, CSV or JSON.
#include "result_printer.h"

#include <algorithm>
#include <vector>

namespace webdb::cli {

namespace {

// Output is collected in a buffer and written in large pieces.
class Out {
public:
  explicit Out(std::FILE* f) : f_(f) {}
  ~Out() { Flush(); }
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;
  Out& operator<<(const std::string& s) { return Put(s.data(), s.size()); }
  Out& operator<<(const char* s) { return Put(s, std::char_traits<char>::length(s)); }
  Out& operator<<(char c) { return Put(&c, 1); }
  Out& Put(const char* p, size_t n) {
    buf_.append(p, n);
    if (buf_.size() > (1u << 16)) Flush();
    return *this;
  }
  void Flush() {
    if (!buf_.empty()) std::fwrite(buf_.data(), 1, buf_.size(), f_);
    buf_.clear();
  }

private:
  std::FILE* f_;
  std::string buf_;
};

// Display width of UTF-8 text: one column per code point.
size_t Width(const std::string& s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

bool RightAligned(TFieldType t) { return StorageKindOf(t) != TStorageKind::Text && t != TFieldType::ftBoolean; }

void PrintTable(TDataSet& ds, Out& out) {
  const int n = ds.FieldCount();
  std::vector<size_t> width(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) width[static_cast<size_t>(i)] = Width(ds.Fields(i).FieldName());
  // Line breaks and tabs are shown escaped so that every row stays on one line.
  auto cell = [](const TField& f) {
    if (f.IsNull()) return std::string("NULL");
    std::string out;
    for (char c : f.AsString()) out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : std::string(1, c);
    return out;
  };
  for (ds.First(); !ds.Eof(); ds.Next())
    for (int i = 0; i < n; ++i) width[static_cast<size_t>(i)] = std::max(width[static_cast<size_t>(i)], Width(cell(ds.Fields(i))));

  auto put = [&](const std::string& text, size_t w, bool right, bool last) {
    const std::string pad(w - Width(text), ' ');
    if (right) out << pad << text; else out << text << (last ? std::string() : pad);
    if (!last) out << " | ";
  };
  for (int i = 0; i < n; ++i) put(ds.Fields(i).FieldName(), width[static_cast<size_t>(i)], false, i == n - 1);
  out << '\n';
  for (int i = 0; i < n; ++i) {
    out << std::string(width[static_cast<size_t>(i)], '-');
    if (i != n - 1) out << "-+-";
  }
  out << '\n';
  for (ds.First(); !ds.Eof(); ds.Next()) {
    for (int i = 0; i < n; ++i) {
      const TField& f = ds.Fields(i);
      put(cell(f), width[static_cast<size_t>(i)], RightAligned(f.DataType()), i == n - 1);
    }
    out << '\n';
  }
}

void PrintCsv(TDataSet& ds, Out& out) {
  const int n = ds.FieldCount();
  for (int i = 0; i < n; ++i) out << (i ? "," : "") << CsvQuote(ds.Fields(i).FieldName());
  out << "\r\n";
  for (ds.First(); !ds.Eof(); ds.Next()) {
    for (int i = 0; i < n; ++i) {
      const TField& f = ds.Fields(i);
      if (i) out << ',';
      if (!f.IsNull()) out << CsvQuote(f.AsString());
    }
    out << "\r\n";
  }
}

std::string JsonString(const std::string& s) {
  std::string r = "\"";
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': r += "\\\""; break;
      case '\\': r += "\\\\"; break;
      case '\n': r += "\\n"; break;
      case '\r': r += "\\r"; break;
      case '\t': r += "\\t"; break;
      default:
        if (c < 0x20) {
          static const char* hex = "0123456789abcdef";
          r += "\\u00";
          r += hex[c >> 4];
          r += hex[c & 15];
        } else {
          r += ch;
        }
    }
  }
  return r + "\"";
}

std::string JsonValue(const TField& f) {
  if (f.IsNull()) return "null";
  switch (f.DataType()) {
    case TFieldType::ftBoolean: return f.AsBoolean() ? "true" : "false";
    case TFieldType::ftDate: case TFieldType::ftTime: case TFieldType::ftDateTime:
      return JsonString(f.AsString());
    default:
      if (StorageKindOf(f.DataType()) != TStorageKind::Text) {
        const std::string text = f.AsString();
        // Non-finite doubles have no JSON number form.
        if (text.find_first_of("nN") == std::string::npos) return text;
      }
      return JsonString(f.AsString());
  }
}

void PrintJson(TDataSet& ds, Out& out) {
  const int n = ds.FieldCount();
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back(JsonString(ds.Fields(i).FieldName()));
  out << '[';
  bool first_row = true;
  for (ds.First(); !ds.Eof(); ds.Next()) {
    out << (first_row ? "\n  {" : ",\n  {");
    first_row = false;
    for (int i = 0; i < n; ++i)
      out << (i ? ", " : "") << names[static_cast<size_t>(i)] << ": " << JsonValue(ds.Fields(i));
    out << '}';
  }
  out << (first_row ? "]\n" : "\n]\n");
}

} // namespace

std::string CsvQuote(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string r = "\"";
  for (char c : text) {
    if (c == '"') r += '"';
    r += c;
  }
  return r + "\"";
}

void PrintDataSet(TDataSet& ds, OutputFormat format, std::FILE* out_file) {
  Out out(out_file);
  switch (format) {
    case OutputFormat::Table: PrintTable(ds, out); break;
    case OutputFormat::Csv: PrintCsv(ds, out); break;
    case OutputFormat::Json: PrintJson(ds, out); break;
  }
}

} // namespace webdb::cli
