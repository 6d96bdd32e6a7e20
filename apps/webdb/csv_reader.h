// Reading CSV records (RFC 4180: comma separated unless another delimiter is chosen,
// double-quoted fields with doubled quotes inside, CR LF or LF line ends, line breaks allowed
// inside quotes). A UTF-8 byte-order mark
// at the start is skipped. A quoted empty field is an empty text, an unquoted one is null.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace webdb::cli {

struct CsvField {
  std::string text;
  bool quoted = false;  // an unquoted empty field reads as null
};
using CsvRecord = std::vector<CsvField>;

class CsvReader {
public:
  // `delimiter` separates fields; it is never '"', CR or LF (the caller refuses those).
  explicit CsvReader(std::istream& in, char delimiter = ',') : in_(in), delimiter_(delimiter) {}
  // The next record; nothing at the end of the input. A quote that is never closed, or
  // text after a closing quote, raises Exception with the reason (the caller names the row).
  std::optional<CsvRecord> Next();
  // Bytes consumed so far, for progress.
  [[nodiscard]] int64_t BytesRead() const { return bytes_; }
  // Line (from 1) on which the record Next last returned or refused began.
  [[nodiscard]] int64_t RecordLine() const { return record_line_; }
  // A record of more fields than this raises Exception as soon as the field past it starts,
  // before the rest of the record is read (0: no limit).
  void SetMaxFields(size_t n) { max_fields_ = n; }

private:
  int Get();
  int Peek() { return in_.rdbuf()->sgetc(); }

  std::istream& in_;
  char delimiter_;
  int64_t bytes_ = 0;
  int64_t line_ = 1;         // line of the next byte
  int64_t record_line_ = 1;
  size_t max_fields_ = 0;
};

} // namespace webdb::cli
