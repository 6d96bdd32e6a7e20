// The binary dataset format: writes a dataset's row store into bytes and reads it back into
// an in-memory table, checking every count and length before it reads or allocates.
#include "webdb/platform/dataset_format.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/byte_order.h"
#include "webdb/platform/dataset.h"
#include "webdb/platform/exceptions.h"
#include "webdb/platform/memtable.h"

namespace webdb {
namespace {

constexpr size_t kHeaderSize = 12;       // magic, version, reserved, field count
constexpr size_t kMinFieldDefSize = 9;   // name length, type, size

[[noreturn]] void Fail(const std::string& text) {
  throw EProtocolError("Dataset format: " + text);
}

// Reads fixed-width values from the input, refusing any read past its end.
class Reader {
public:
  explicit Reader(std::string_view bytes) : p_(bytes.data()), end_(bytes.data() + bytes.size()), begin_(p_) {}
  [[nodiscard]] size_t Remaining() const { return static_cast<size_t>(end_ - p_); }
  [[nodiscard]] size_t Offset() const { return static_cast<size_t>(p_ - begin_); }
  void Need(size_t n, const char* what) const {
    if (n > Remaining()) [[unlikely]]
      Short(n, what);
  }
  template <class T> T Get(const char* what) {
    Need(sizeof(T), what);
    T v = bytes::LoadLE<T>(p_);
    p_ += sizeof(T);
    return v;
  }
  std::string_view Take(size_t n, const char* what) {
    Need(n, what);
    std::string_view s(p_, n);
    p_ += n;
    return s;
  }

private:
  [[noreturn]] __attribute__((noinline, cold)) void Short(size_t n, const char* what) const {
    Fail(std::string(what) + " needs " + std::to_string(n) + " bytes at offset " + std::to_string(Offset()) +
         ", only " + std::to_string(Remaining()) + " there");
  }
  const char* p_;
  const char* end_;
  const char* begin_;
};

template <class T> inline char* Put(char* p, T v) {
  std::memcpy(p, &v, sizeof v);
  return p + sizeof v;
}

} // namespace

bool IsDataSetFormat(std::string_view bytes) {
  return bytes.size() >= kDataSetMagic.size() && bytes.substr(0, kDataSetMagic.size()) == kDataSetMagic;
}

void SaveDataSet(TDataSet& ds, std::string& out) {
  if (!ds.Active()) ds.Open();
  ds.First();  // posts a pending edit; the rows saved are the stored ones
  const TRowStore& store = ds.Store();
  const size_t ncols = static_cast<size_t>(ds.FieldCount());
  const size_t nrows = store.RowCount();
  const size_t bitmap = (ncols + 7) / 8;

  // Room for the header, every fixed-width value and all text the store holds (an upper
  // bound), in a buffer that is not zero-filled; text grows it should the bound be short.
  size_t capacity = kHeaderSize + 4 + nrows * (bitmap + 8 * ncols) + store.MemoryBytes();
  for (size_t c = 0; c < ncols; ++c) capacity += kMinFieldDefSize + ds.Fields(static_cast<int>(c)).FieldName().size();

  std::unique_ptr<char[]> buf(new char[capacity]);
  char* p = buf.get();
  const char* end = p + capacity;
  std::memcpy(p, kDataSetMagic.data(), kDataSetMagic.size());
  p += kDataSetMagic.size();
  p = Put<uint16_t>(p, kDataSetFormatVersion);
  p = Put<uint16_t>(p, 0);
  p = Put<uint32_t>(p, static_cast<uint32_t>(ncols));
  std::vector<TStorageKind> kinds(ncols);
  for (size_t c = 0; c < ncols; ++c) {
    const TField& f = ds.Fields(static_cast<int>(c));
    p = Put<uint32_t>(p, static_cast<uint32_t>(f.FieldName().size()));
    std::memcpy(p, f.FieldName().data(), f.FieldName().size());
    p += f.FieldName().size();
    p = Put<uint8_t>(p, static_cast<uint8_t>(f.DataType()));
    p = Put<int32_t>(p, f.Size());
    kinds[c] = store.Kind(c);
  }
  p = Put<uint32_t>(p, static_cast<uint32_t>(nrows));
  for (size_t r = 0; r < nrows; ++r) {
    // Enough for the rest of the fixed-width part of this row and all later rows.
    const size_t fixed_left = (nrows - r) * (bitmap + 8 * ncols);
    for (size_t b = 0, c = 0; b < bitmap; ++b) {
      unsigned bits = 0;
      for (unsigned bit = 0; bit < 8 && c < ncols; ++bit, ++c) bits |= unsigned{store.IsNull(r, c)} << bit;
      *p++ = static_cast<char>(bits);
    }
    for (size_t c = 0; c < ncols; ++c) {
      if (store.IsNull(r, c)) continue;
      switch (kinds[c]) {
        case TStorageKind::Int: p = Put<int64_t>(p, store.GetInt(r, c)); break;
        case TStorageKind::Float: p = Put<double>(p, store.GetFloat(r, c)); break;
        case TStorageKind::Text: {
          const std::string_view t = store.GetText(r, c);
          // A text takes 4 + size bytes where the fixed part counted 8.
          if (static_cast<size_t>(end - p) < fixed_left + t.size() + 4) [[unlikely]] {
            const size_t used = static_cast<size_t>(p - buf.get());
            capacity = std::max(capacity * 2, used + fixed_left + t.size() + 4);
            std::unique_ptr<char[]> bigger(new char[capacity]);
            std::memcpy(bigger.get(), buf.get(), used);
            buf = std::move(bigger);
            p = buf.get() + used;
            end = buf.get() + capacity;
          }
          p = Put<uint32_t>(p, static_cast<uint32_t>(t.size()));
          std::memcpy(p, t.data(), t.size());
          p += t.size();
          break;
        }
      }
    }
  }
  out.assign(buf.get(), static_cast<size_t>(p - buf.get()));
}

void LoadDataSet(TMemTable& table, std::string_view bytes, size_t max_size) {
  table.Close();
  if (bytes.size() > max_size)
    Fail("dataset of " + std::to_string(bytes.size()) + " bytes exceeds the limit of " + std::to_string(max_size) +
         " bytes");
  // Text columns hold at most 4 GiB, so no column of a smaller input can overflow.
  if (bytes.size() > UINT32_MAX) Fail("dataset of " + std::to_string(bytes.size()) + " bytes is larger than 4 GiB");
  if (!IsDataSetFormat(bytes)) Fail("bytes do not start with the magic number \"WDBD\"");
  Reader in(bytes);
  in.Take(kDataSetMagic.size(), "magic number");
  const auto version = in.Get<uint16_t>("version");
  if (version != kDataSetFormatVersion) Fail("unsupported version " + std::to_string(version));
  if (in.Get<uint16_t>("reserved word") != 0) Fail("reserved word is not 0");
  const auto nfields = in.Get<uint32_t>("field count");
  if (nfields == 0) Fail("no field definitions");
  if (nfields > static_cast<uint32_t>(kMaxFieldCount))
    Fail("field count " + std::to_string(nfields) + " exceeds the limit of " +
         std::to_string(kMaxFieldCount) + " fields");
  if (nfields > in.Remaining() / kMinFieldDefSize)
    Fail("field count " + std::to_string(nfields) + " is more than the bytes can hold");

  TFieldDefs& defs = table.FieldDefs();
  defs.Clear();
  std::vector<TStorageKind> kinds;
  kinds.reserve(nfields);
  try {
    for (uint32_t i = 0; i < nfields; ++i) {
      const auto len = in.Get<uint32_t>("field name length");
      std::string name(in.Take(len, "field name"));
      const auto type = in.Get<uint8_t>("field type");
      if (type > kLastFieldType) Fail("field \"" + name + "\" has unknown type " + std::to_string(type));
      const auto size = in.Get<int32_t>("field size");
      if (size < 0) Fail("field \"" + name + "\" has negative size " + std::to_string(size));
      defs.Add(std::move(name), static_cast<TFieldType>(type), size);
      kinds.push_back(StorageKindOf(static_cast<TFieldType>(type)));
    }
    const auto nrows = in.Get<uint32_t>("row count");
    const size_t bitmap = (nfields + 7) / 8;
    if (nrows > in.Remaining() / bitmap)
      Fail("row count " + std::to_string(nrows) + " is more than the bytes can hold");
    // A cell without null marker takes at least 4 bytes, so no table that fits the limit has
    // more cells than this; the bound keeps null-marked rows from costing far more than that.
    const uint64_t cells = uint64_t{nrows} * nfields;
    if (cells > max_size / 4)
      Fail(std::to_string(nrows) + " rows of " + std::to_string(nfields) + " fields are more cells than the limit of " +
           std::to_string(max_size) + " bytes allows");

    table.Open();
    TRowStore* bulk = table.BulkAppendStore();
    if (!bulk) throw EDatabaseError("LoadDataSet: the table takes no direct row appends");
    TRowStore& store = *bulk;
    store.Reset(kinds);
    store.AppendRows(nrows);  // every row null until its values are read
    for (size_t row = 0; row < nrows; ++row) {
      const char* nulls = in.Take(bitmap, "row null markers").data();
      for (uint32_t c = 0; c < nfields; ++c) {
        if (nulls[c >> 3] & (1 << (c & 7))) continue;
        switch (kinds[c]) {
          case TStorageKind::Int: store.LoadInt(row, c, in.Get<int64_t>("integer value")); break;
          case TStorageKind::Float: store.LoadFloat(row, c, in.Get<double>("float value")); break;
          case TStorageKind::Text: {
            const auto len = in.Get<uint32_t>("text length");
            store.LoadText(row, c, in.Take(len, "text value"));
            break;
          }
        }
      }
    }
    table.EndBulkAppend();
    table.First();
  } catch (...) {
    table.Close();
    throw;
  }
}

} // namespace webdb
