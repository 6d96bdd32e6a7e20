// Reading CSV records.
#include "csv_reader.h"

#include "webdb/platform/exceptions.h"

namespace webdb::cli {

int CsvReader::Get() {
  const int c = in_.rdbuf()->sbumpc();
  // The end of input is not counted, so BytesRead never exceeds the bytes actually there.
  if (c != std::char_traits<char>::eof()) ++bytes_;
  // CR LF, LF and a lone CR each end one line.
  if (c == '\n' || (c == '\r' && Peek() != '\n')) ++line_;
  return c;
}

std::optional<CsvRecord> CsvReader::Next() {
  constexpr int kEof = std::char_traits<char>::eof();
  CsvRecord record;
  CsvField field;
  // Set before any byte is read, so a record that raises Exception still reports the line it began
  // on.
  record_line_ = line_;
  if (bytes_ == 0) {
    // A UTF-8 byte-order mark before the first record is no part of its text.
    static constexpr unsigned char kBom[] = {0xEF, 0xBB, 0xBF};
    for (unsigned char b : kBom) {
      if (Peek() != b)
        break;
      // Bytes of a partial mark stay in the first field's text, so input starting "\xEF\xBB" then
      // "x" keeps all three bytes.
      field.text += static_cast<char>(Get());
    }
    if (field.text.size() == sizeof kBom)
      field.text.clear();
  }
  // An input holding only the mark, or nothing, gives no record.
  if (Peek() == kEof && field.text.empty())
    return std::nullopt;
  for (;;) {
    int c = Get();
    // A quote opens quoting only as a field's first byte; later quotes in an unquoted field stay
    // text.
    if (c == '"' && field.text.empty() && !field.quoted) {
      field.quoted = true;
      for (;;) {
        c = Get();
        if (c == kEof)
          throw Exception("a quoted field is not closed");
        if (c == '"') {
          if (Peek() == '"') {
            Get();
            field.text += '"';
            continue;
          }
          break;
        }
        field.text += static_cast<char>(c);
      }
      c = Get();
      if (c != delimiter_ && c != '\r' && c != '\n' && c != kEof)
        throw Exception("text after a closing quote");
    }
    if (c == delimiter_) {
      record.push_back(std::move(field));
      // With a limit of 3, the delimiter after the third field throws, since a fourth field
      // starts.
      if (max_fields_ != 0 && record.size() >= max_fields_)
        throw Exception("more than " + std::to_string(max_fields_) + " fields in one record");
      field = {};
    } else if (c == '\r' || c == '\n' || c == kEof) {
      // CR LF is taken as one record end, leaving the next record to start cleanly.
      if (c == '\r' && Peek() == '\n') Get();
      record.push_back(std::move(field));
      return record;
    } else {
      field.text += static_cast<char>(c);
    }
  }
}

} // namespace webdb::cli
