// Column-wise row storage: typed vectors per column and one text arena per text column.
#include "webdb/platform/row_store.h"

#include <cassert>
#include <limits>

#include "webdb/platform/exceptions.h"

namespace webdb {

// Discards all stored rows and texts; each column starts empty with its new kind.
void TRowStore::Reset(const std::vector<TStorageKind>& kinds) {
  columns_.clear();
  columns_.resize(kinds.size());
  for (size_t i = 0; i < kinds.size(); ++i) columns_[i].kind = kinds[i];
  rows_ = 0;
}

void TRowStore::ResetColumn(size_t col, TStorageKind kind) {
  Column fresh;
  fresh.kind = kind;
  // A flag of 1 marks null: the replacement column has one null entry for each existing row, so it
  // stays aligned with the other columns.
  fresh.nulls.assign(rows_, 1);
  switch (kind) {
    case TStorageKind::Int: fresh.ints.assign(rows_, 0); break;
    case TStorageKind::Float: fresh.floats.assign(rows_, 0.0); break;
    case TStorageKind::Text:
      fresh.offsets.assign(rows_, 0);
      fresh.lengths.assign(rows_, 0);
      break;
  }
  // at() throws std::out_of_range for a column index past the end; the old column's arena goes
  // with it.
  columns_.at(col) = std::move(fresh);
}

// Only capacity changes; the row count stays as it is.
void TRowStore::Reserve(size_t rows) {
  for (Column& c : columns_) {
    c.nulls.reserve(rows);
    switch (c.kind) {
      case TStorageKind::Int: c.ints.reserve(rows); break;
      case TStorageKind::Float: c.floats.reserve(rows); break;
      case TStorageKind::Text:
        c.offsets.reserve(rows);
        c.lengths.reserve(rows);
        break;
    }
  }
}

size_t TRowStore::AppendRow() {
  for (Column& c : columns_) {
    c.nulls.push_back(1);
    switch (c.kind) {
      case TStorageKind::Int: c.ints.push_back(0); break;
      case TStorageKind::Float: c.floats.push_back(0.0); break;
      case TStorageKind::Text:
        c.offsets.push_back(0);
        c.lengths.push_back(0);
        break;
    }
  }
  // Returns the old count as the new row's index, so with 3 rows it returns 3 and the row is null
  // in every column.
  return rows_++;
}

// Rows at and after `row` shift down one place; arena offsets need no change, since the arena
// itself is untouched. When `row` equals the row count, the row is appended.
size_t TRowStore::InsertRow(size_t row) {
  assert(row <= rows_);
  for (Column& c : columns_) {
    c.nulls.insert(c.nulls.begin() + static_cast<std::ptrdiff_t>(row), 1);
    const auto at = static_cast<std::ptrdiff_t>(row);
    switch (c.kind) {
      case TStorageKind::Int: c.ints.insert(c.ints.begin() + at, 0); break;
      case TStorageKind::Float: c.floats.insert(c.floats.begin() + at, 0.0); break;
      case TStorageKind::Text:
        c.offsets.insert(c.offsets.begin() + at, 0);
        c.lengths.insert(c.lengths.begin() + at, 0);
        break;
    }
  }
  ++rows_;
  return row;
}

void TRowStore::DeleteRow(size_t row) {
  assert(row < rows_);
  const auto at = static_cast<std::ptrdiff_t>(row);
  for (Column& c : columns_) {
    c.nulls.erase(c.nulls.begin() + at);
    switch (c.kind) {
      case TStorageKind::Int: c.ints.erase(c.ints.begin() + at); break;
      case TStorageKind::Float: c.floats.erase(c.floats.begin() + at); break;
      case TStorageKind::Text:
        // The length is read before the erase and counted as garbage, to be reclaimed by a later
        // compaction.
        c.garbage += c.lengths[row];
        c.offsets.erase(c.offsets.begin() + at);
        c.lengths.erase(c.lengths.begin() + at);
        break;
    }
  }
  --rows_;
}

// Column kinds and the column count are kept.
void TRowStore::Clear() {
  for (Column& c : columns_) {
    c.nulls.clear();
    c.ints.clear();
    c.floats.clear();
    c.offsets.clear();
    c.lengths.clear();
    c.arena.clear();
    c.garbage = 0;
  }
  rows_ = 0;
}

std::string_view TRowStore::GetText(size_t row, size_t col) const {
  const Column& c = columns_[col];
  // A null text has length 0 and gives an empty view. The view points into the arena, so a later
  // SetText on this column may leave it dangling.
  return std::string_view(c.arena).substr(c.offsets[row], c.lengths[row]);
}

void TRowStore::SetNull(size_t row, size_t col) {
  Column& c = columns_[col];
  if (c.kind == TStorageKind::Text) {
    // The offset is left as it is; a length of 0 is enough for GetText and Compact.
    c.garbage += c.lengths[row];
    c.lengths[row] = 0;
  }
  c.nulls[row] = 1;
}

void TRowStore::SetInt(size_t row, size_t col, int64_t v) {
  Column& c = columns_[col];
  assert(c.kind == TStorageKind::Int);
  c.ints[row] = v;
  c.nulls[row] = 0;
}

void TRowStore::SetFloat(size_t row, size_t col, double v) {
  Column& c = columns_[col];
  assert(c.kind == TStorageKind::Float);
  c.floats[row] = v;
  c.nulls[row] = 0;
}

void TRowStore::SetText(size_t row, size_t col, std::string_view v) {
  Column& c = columns_[col];
  assert(c.kind == TStorageKind::Text);
  // Refused before anything changes when even a compacted arena could not take v.
  constexpr size_t kMax = std::numeric_limits<uint32_t>::max();
  // `live` is the text that other rows still use. With an arena of 100, garbage of 30 and a row
  // length of 10, live is 60, so v may hold at most 2^32−1−60 bytes.
  const size_t live = c.arena.size() - c.garbage - c.lengths[row];
  if (v.size() > kMax - live) throw EDatabaseError("Text column exceeds 4 GiB of stored text");
  // The row lets go of its old text first, so that a compaction drops it too.
  c.garbage += c.lengths[row];
  c.lengths[row] = 0;
  // Compacts when garbage is over 4096 bytes and over half the arena, e.g. 6000 of 10000, or when
  // appending would push the arena past what uint32 offsets can address.
  if ((c.garbage > 4096 && c.garbage > c.arena.size() / 2) || c.arena.size() + v.size() > kMax) Compact(c);
  c.offsets[row] = static_cast<uint32_t>(c.arena.size());
  c.lengths[row] = static_cast<uint32_t>(v.size());
  c.arena.append(v);
  c.nulls[row] = 0;
}

// Rewrites the arena with only the texts rows still refer to.
void TRowStore::Compact(Column& c) {
  // Rows keep their order; a null or empty text adds nothing.
  std::string fresh;
  fresh.reserve(c.arena.size() - c.garbage);
  for (size_t r = 0; r < rows_; ++r) {
    const uint32_t off = static_cast<uint32_t>(fresh.size());
    fresh.append(c.arena, c.offsets[r], c.lengths[r]);
    c.offsets[r] = off;
  }
  c.arena.swap(fresh);
  c.garbage = 0;
}

size_t TRowStore::MemoryBytes() const {
  // The total is an estimate from capacities: one byte per null flag, 8 per integer or float, 4
  // per offset or length, plus each arena's capacity.
  size_t total = sizeof(*this) + columns_.capacity() * sizeof(Column);
  for (const Column& c : columns_) {
    total += c.nulls.capacity() + c.ints.capacity() * 8 + c.floats.capacity() * 8 +
             c.offsets.capacity() * 4 + c.lengths.capacity() * 4 + c.arena.capacity();
  }
  return total;
}

} // namespace webdb
