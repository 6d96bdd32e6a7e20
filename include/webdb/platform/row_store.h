// Column-wise row storage behind every dataset: int64, double or text columns with null flags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "webdb/platform/field_type.h"

namespace webdb {

// Rows of typed values kept column by column, so that a number takes 8 bytes and a text
// its own bytes plus 8 (an offset and a length into one shared buffer per column).
// Rows are indexed from 0. Not thread-safe; owned by one dataset.
class TRowStore {
public:
  void Reset(const std::vector<TStorageKind>& kinds);  // drops every row and column
  [[nodiscard]] size_t RowCount() const { return rows_; }
  [[nodiscard]] size_t ColumnCount() const { return columns_.size(); }
  [[nodiscard]] TStorageKind Kind(size_t col) const { return columns_[col].kind; }

  // Adds a row of nulls at the end (or before `row`) and returns its index.
  size_t AppendRow();
  size_t InsertRow(size_t row);
  void DeleteRow(size_t row);
  void Clear();  // drops the rows, keeps the columns
  // Gives column `col` the storage `kind` with every row null (a field changing type).
  void ResetColumn(size_t col, TStorageKind kind);
  void Reserve(size_t rows);
  // Adds n rows of nulls at the end at once (bulk loaders: faster than n AppendRow calls).
  void AppendRows(size_t n) {
    for (Column& c : columns_) {
      c.nulls.resize(rows_ + n, 1);
      switch (c.kind) {
        case TStorageKind::Int: c.ints.resize(rows_ + n, 0); break;
        case TStorageKind::Float: c.floats.resize(rows_ + n, 0.0); break;
        case TStorageKind::Text:
          c.offsets.resize(rows_ + n, 0);
          c.lengths.resize(rows_ + n, 0);
          break;
      }
    }
    rows_ += n;
  }
  // Bulk loaders set each cell of rows that AppendRows just added at most once; these skip
  // the bookkeeping that replacing a value needs. The caller keeps a text column's total
  // under 4 GiB.
  void LoadInt(size_t row, size_t col, int64_t v) {
    Column& c = columns_[col];
    c.ints[row] = v;
    c.nulls[row] = 0;
  }
  void LoadFloat(size_t row, size_t col, double v) {
    Column& c = columns_[col];
    c.floats[row] = v;
    c.nulls[row] = 0;
  }
  void LoadText(size_t row, size_t col, std::string_view v) {
    Column& c = columns_[col];
    c.offsets[row] = static_cast<uint32_t>(c.arena.size());
    c.lengths[row] = static_cast<uint32_t>(v.size());
    c.arena.append(v);
    c.nulls[row] = 0;
  }

  [[nodiscard]] bool IsNull(size_t row, size_t col) const { return columns_[col].nulls[row] != 0; }
  [[nodiscard]] int64_t GetInt(size_t row, size_t col) const { return columns_[col].ints[row]; }
  [[nodiscard]] double GetFloat(size_t row, size_t col) const { return columns_[col].floats[row]; }
  [[nodiscard]] std::string_view GetText(size_t row, size_t col) const;

  void SetNull(size_t row, size_t col);
  void SetInt(size_t row, size_t col, int64_t v);
  void SetFloat(size_t row, size_t col, double v);
  void SetText(size_t row, size_t col, std::string_view v);

  // Bytes held, for memory reports.
  [[nodiscard]] size_t MemoryBytes() const;

private:
  struct Column {
    TStorageKind kind = TStorageKind::Int;
    std::vector<uint8_t> nulls;
    std::vector<int64_t> ints;
    std::vector<double> floats;
    std::vector<uint32_t> offsets;  // text: start in arena
    std::vector<uint32_t> lengths;  // text: byte length
    std::string arena;              // text bytes of every row, appended
    size_t garbage = 0;             // arena bytes no row refers to any more
  };
  void Compact(Column& c);

  std::vector<Column> columns_;
  size_t rows_ = 0;
};

} // namespace webdb
