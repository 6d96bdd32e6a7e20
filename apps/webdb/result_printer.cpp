// Printing a dataset's rows as an aligned table, CSV or JSON.
#include "result_printer.h"

#include <algorithm>
#include <vector>

#include "webdb/platform/utf8.h"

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

// Line breaks and tabs are shown escaped so that every row stays on one line.
std::string TableCell(const TField& f) {
  if (f.IsNull()) return std::string("NULL");
  std::string out;
  for (char c : f.AsString()) out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : std::string(1, c);
  return out;
}

void PutTableCell(Out& out, const std::string& text, size_t w, bool right, bool last) {
  const std::string pad(w - std::min(w, Width(text)), ' ');
  if (right) out << pad << text; else out << text << (last ? std::string() : pad);
  if (!last) out << " | ";
}

void PutTableHeader(TDataSet& ds, Out& out, const std::vector<size_t>& width) {
  const int n = ds.FieldCount();
  for (int i = 0; i < n; ++i) PutTableCell(out, ds.Fields(i).FieldName(), width[static_cast<size_t>(i)], false, i == n - 1);
  out << '\n';
  for (int i = 0; i < n; ++i) {
    out << std::string(width[static_cast<size_t>(i)], '-');
    if (i != n - 1) out << "-+-";
  }
  out << '\n';
}

// A forward-only result is printed as it is read: page by page, each page's rows aligned
// with the widths found so far (widths only grow), the header aligned to the first page.
void PrintTablePaged(TDataSet& ds, Out& out) {
  constexpr size_t kPageRows = 10000;
  const auto n = static_cast<size_t>(ds.FieldCount());
  std::vector<size_t> width(n);
  for (size_t i = 0; i < n; ++i) width[i] = Width(ds.Fields(static_cast<int>(i)).FieldName());
  std::vector<std::string> page;  // kPageRows rows of n cells
  std::vector<uint8_t> right;     // per cell of the page
  bool header = false;
  ds.First();
  while (!header || !ds.Eof()) {
    page.clear();
    right.clear();
    for (size_t r = 0; r < kPageRows && !ds.Eof(); ++r, ds.Next()) {
      for (size_t i = 0; i < n; ++i) {
        const TField& f = ds.Fields(static_cast<int>(i));
        page.push_back(TableCell(f));
        right.push_back(RightAligned(f.DataType()) ? 1 : 0);
        width[i] = std::max(width[i], Width(page.back()));
      }
    }
    if (!header) PutTableHeader(ds, out, width);
    header = true;
    for (size_t k = 0; k < page.size(); ++k) {
      PutTableCell(out, page[k], width[k % n], right[k] != 0, k % n == n - 1);
      if (k % n == n - 1) out << '\n';
    }
  }
}

void PrintTable(TDataSet& ds, Out& out) {
  if (ds.ForwardOnly()) return PrintTablePaged(ds, out);
  const int n = ds.FieldCount();
  std::vector<size_t> width(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) width[static_cast<size_t>(i)] = Width(ds.Fields(i).FieldName());
  const auto cell = TableCell;
  for (ds.First(); !ds.Eof(); ds.Next())
    for (int i = 0; i < n; ++i) width[static_cast<size_t>(i)] = std::max(width[static_cast<size_t>(i)], Width(cell(ds.Fields(i))));

  PutTableHeader(ds, out, width);
  for (ds.First(); !ds.Eof(); ds.Next()) {
    for (int i = 0; i < n; ++i) {
      const TField& f = ds.Fields(i);
      PutTableCell(out, cell(f), width[static_cast<size_t>(i)], RightAligned(f.DataType()), i == n - 1);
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
      if (i)
        out << ',';
      if (f.IsNull())
        continue;  // NULL: nothing between the commas
      if (f.DataType() == TFieldType::ftBoolean) {
        out << (f.AsBoolean() ? "true" : "false");
        continue;
      }
      const std::string text = f.AsString();
      out << (text.empty() ? std::string("\"\"") : CsvQuote(text));
    }
    out << "\r\n";
  }
}

// A JSON string literal of s. Bytes that are not UTF-8 are written as U+FFFD and counted
// in `replaced` (the caller reports them), so the output always parses.
std::string JsonString(const std::string& s, int64_t& replaced) {
  std::string r = "\"";
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const size_t len = Utf8SequenceLength(s, i);
      if (len == 0) {
        r += "\xEF\xBF\xBD";
        ++replaced;
        ++i;
      } else {
        r.append(s, i, len);
        i += len;
      }
      continue;
    }
    switch (c) {
      case '"': r += "\\\""; break;
      case '\\': r += "\\\\"; break;
      case '\n': r += "\\n"; break;
      case '\r': r += "\\r"; break;
      case '\t': r += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static const char* hex = "0123456789abcdef";
          r += "\\u00";
          r += hex[c >> 4];
          r += hex[c & 15];
        } else {
          r += static_cast<char>(c);
        }
    }
    ++i;
  }
  return r + "\"";
}

std::string Base64(const std::string& bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                       static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6)
      out += kAlphabet[(n >> shift) & 63];
  }
  if (i < bytes.size()) {
    uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size())
      n |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// True when text is a JSON number as it stands ("-12.5e3"; not "NAN", "1.", ".5", "+1").
bool IsJsonNumber(const std::string& t) {
  size_t i = 0;
  const auto digits = [&] {
    const size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9')
      ++i;
    return i > start;
  };
  if (i < t.size() && t[i] == '-')
    ++i;
  if (i < t.size() && t[i] == '0')
    ++i;
  else if (!digits())
    return false;
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!digits())
      return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
      ++i;
    if (!digits())
      return false;
  }
  return i == t.size();
}

// Numbers are written from their exact text (integers of every width, exact decimals), never
// through a double; blobs as base64 text; dates and times as text.
std::string JsonValue(const TField& f, int64_t& replaced) {
  if (f.IsNull())
    return "null";
  const TFieldType t = f.DataType();
  if (t == TFieldType::ftBoolean)
    return f.AsBoolean() ? "true" : "false";
  if (IsBinaryFieldType(t))
    return "\"" + Base64(f.AsString()) + "\"";
  const std::string text = f.AsString();
  const bool number = !IsTextFieldType(t) && t != TFieldType::ftUnknown &&
                      t != TFieldType::ftDate && t != TFieldType::ftTime &&
                      t != TFieldType::ftDateTime;
  // Non-finite doubles have no JSON number form and are written as text.
  if (number && IsJsonNumber(text))
    return text;
  return JsonString(text, replaced);
}

void PrintJson(TDataSet& ds, Out& out) {
  const int n = ds.FieldCount();
  int64_t replaced = 0;
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i)
    names.push_back(JsonString(ds.Fields(i).FieldName(), replaced));
  out << '[';
  bool first_row = true;
  for (ds.First(); !ds.Eof(); ds.Next()) {
    out << (first_row ? "\n  {" : ",\n  {");
    first_row = false;
    for (int i = 0; i < n; ++i)
      out << (i ? ", " : "") << names[static_cast<size_t>(i)] << ": "
          << JsonValue(ds.Fields(i), replaced);
    out << '}';
  }
  out << (first_row ? "]\n" : "\n]\n");
  if (replaced > 0)
    std::fprintf(stderr, "webdb: warning: %lld bytes that are not UTF-8 were written as U+FFFD\n",
                 static_cast<long long>(replaced));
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
