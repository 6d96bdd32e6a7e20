// Datasets: field definitions, the cursor and edit states, and typed field access over the row store.
#include "webdb/platform/dataset.h"

#include <cassert>
#include <cctype>
#include <cmath>
#include <limits>

#include "webdb/platform/datetime.h"
#include "webdb/platform/exceptions.h"

namespace webdb {

// Compares byte by byte after folding each byte with std::tolower; names of different byte lengths
// never match, so "Id" equals "ID" but not "Id ".
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Each byte goes through unsigned char because std::tolower is undefined for negative char
  // values other than EOF.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

namespace {

// Folds the same way SameText does, so names SameText calls equal hash alike.
char FoldCase(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

[[noreturn]] void TooManyFields(const std::string& name) {
  throw EDatabaseError("A dataset holds at most " + std::to_string(kMaxFieldCount) +
                       " fields; field '" + name + "' would be one more");
}

}  // namespace

// ---- TNameIndex ----

size_t TNameIndex::FoldedHash::operator()(std::string_view name) const noexcept {
  // FNV-1a over the folded bytes, so that names SameText calls equal hash alike.
  uint64_t h = 14695981039346656037ull;
  // Each byte is folded before it is mixed in, so "Name" and "NAME" give the same hash and land in
  // the same bucket.
  for (const char c : name) {
    h ^= static_cast<unsigned char>(FoldCase(c));
    h *= 1099511628211ull;
  }
  return static_cast<size_t>(h);
}

// Returns false and keeps the first position when the name is already present, because emplace
// never overwrites. CreateFields relies on this to detect duplicate names.
bool TNameIndex::Add(std::string_view name, int pos) {
  return map_.emplace(std::string(name), pos).second;
}

// Returns -1 for a name that is not indexed, which callers test with i < 0.
int TNameIndex::Find(std::string_view name) const {
  const auto it = map_.find(name);
  return it == map_.end() ? -1 : it->second;
}

// ---- TFieldDefs ----

TFieldDef& TFieldDefs::Add(std::string name, TFieldType type, int size) {
  // The limit is checked before anything changes, so a refused Add leaves the definitions and the
  // index as they were. A duplicate name is still appended; the index keeps the earlier position,
  // and CreateFields rejects the set when the dataset opens.
  if (defs_.size() >= static_cast<size_t>(kMaxFieldCount))
    TooManyFields(name);
  index_.Add(name, static_cast<int>(defs_.size()));
  defs_.push_back(TFieldDef{std::move(name), type, size});
  // The reference points into a vector, so a later Add that reallocates leaves it dangling.
  return defs_.back();
}

// at() throws std::out_of_range for a bad index. The index is keyed by name, so it is rebuilt
// after the rename.
void TFieldDefs::Rename(int i, std::string name) {
  defs_.at(static_cast<size_t>(i)).Name = std::move(name);
  RebuildIndex();
}

// Erasing shifts every later definition down one place, so every stored position after i is stale
// and the whole index is rebuilt.
void TFieldDefs::Delete(int i) {
  defs_.erase(defs_.begin() + static_cast<std::ptrdiff_t>(i));
  RebuildIndex();
}

void TFieldDefs::Clear() {
  defs_.clear();
  index_.Clear();
}

// Positions are re-added in order, so if two definitions share a name the lower position wins.
void TFieldDefs::RebuildIndex() {
  index_.Clear();
  index_.Reserve(defs_.size());
  for (size_t i = 0; i < defs_.size(); ++i)
    index_.Add(defs_[i].Name, static_cast<int>(i));
}

// The index maps a name to a position in defs_. The assert holds only while both change together,
// which Rename, Delete and Clear keep.
int TFieldDefs::IndexOf(std::string_view name) const {
  const int i = index_.Find(name);
  assert(i < 0 ||
         SameText(defs_[static_cast<size_t>(i)].Name, name));  // names change only by Rename
  return i;
}

// The pointer stays valid only until the next Add or Delete changes defs_.
TFieldDef* TFieldDefs::Find(std::string_view name) {
  const int i = IndexOf(name);
  return i < 0 ? nullptr : &defs_[static_cast<size_t>(i)];
}

// ---- typed conversions shared by fields ----

namespace {

// The variant kind a stored value of this field type reads as.
Variant FromInt(TFieldType t, int64_t v) {
  // The casts truncate; Coerce checks the value against IntRange before calling this. Types with
  // no case of their own, such as a 64-bit field, read as long long.
  switch (t) {
    // Any nonzero stored value reads as true.
    case TFieldType::ftBoolean: return Variant(v != 0);
    case TFieldType::ftSmallint: return Variant(static_cast<short>(v));
    case TFieldType::ftWord: return Variant(static_cast<unsigned short>(v));
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc: return Variant(static_cast<int>(v));
    case TFieldType::ftLongWord: return Variant(static_cast<unsigned int>(v));
    case TFieldType::ftShortint: return Variant(static_cast<signed char>(v));
    case TFieldType::ftByte: return Variant(static_cast<unsigned char>(v));
    // Currency keeps its scaled integer rather than being turned into a double.
    case TFieldType::ftCurrency: return Variant::Currency(v);
    default: return Variant(static_cast<long long>(v));
  }
}

// Date and time fields read as Date variants, so later conversions treat them as day counts with a
// fraction.
Variant FromFloat(TFieldType t, double v) {
  switch (t) {
    case TFieldType::ftSingle: return Variant(static_cast<float>(v));
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime: return Variant::Date(v);
    default: return Variant(v);
  }
}

// Wide string and memo fields read as UnicodeString; every other text type reads as String.
Variant FromText(TFieldType t, std::string_view v) {
  const VarType kind = (t == TFieldType::ftWideString || t == TFieldType::ftWideMemo)
                           ? VarType::UnicodeString
                           : VarType::String;
  return Variant::Text(std::string(v), kind);
}

// Inclusive bounds per integer type. For example, 300 for ftByte falls outside 0..255 and Coerce
// refuses it.
std::pair<int64_t, int64_t> IntRange(TFieldType t) {
  switch (t) {
    case TFieldType::ftSmallint: return {INT16_MIN, INT16_MAX};
    case TFieldType::ftWord: return {0, UINT16_MAX};
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc: return {INT32_MIN, INT32_MAX};
    case TFieldType::ftLongWord: return {0, UINT32_MAX};
    case TFieldType::ftShortint: return {INT8_MIN, INT8_MAX};
    case TFieldType::ftByte: return {0, UINT8_MAX};
    default: return {INT64_MIN, INT64_MAX};
  }
}

// Converts v to the typed value a field of type t holds; raises EConvertError naming the field.
Variant Coerce(const TFieldDef& def, const Variant& v) {
  // Null is accepted by every field type. An AnyKind field keeps the value unconverted, and Post
  // copes if the storage cannot take it.
  if (v.IsNull())
    return Variant::Null();
  if (def.AnyKind)
    return v;
  const TFieldType t = def.DataType;
  try {
    switch (StorageKindOf(t)) {
      case TStorageKind::Int: {
        // Boolean and Currency have their own conversions and skip the range check.
        if (t == TFieldType::ftBoolean) return Variant(v.AsBoolean());
        if (t == TFieldType::ftCurrency) return Variant::Currency(v.AsCurrency());
        const int64_t n = v.AsInt64();
        // For example, an ftSmallint given 40000 gets lo = -32768 and hi = 32767, and throws an
        // error naming the field and that range.
        const auto [lo, hi] = IntRange(t);
        if (n < lo || n > hi)
          throw EConvertError(v.AsString() + " is not a valid value for field '" + def.Name +
                              "'. The allowed range is " + std::to_string(lo) + " to " +
                              std::to_string(hi));
        return FromInt(t, n);
      }
      case TStorageKind::Float:
        if (t == TFieldType::ftDate || t == TFieldType::ftTime || t == TFieldType::ftDateTime)
          return Variant::Date(v.AsDate());
        if (t == TFieldType::ftSingle) {
          const double d = v.AsDouble();
          // Only finite values beyond float's maximum are refused. For example, 1e39 fails, while
          // infinity and NaN pass through to the float cast.
          if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
            throw EConvertError(v.AsString() + " is not a valid value for field '" + def.Name +
                                "'. It is beyond the range of a single-precision number");
          return FromFloat(t, d);
        }
        return FromFloat(t, v.AsDouble());
      case TStorageKind::Text:
        // BCD values are stored as canonical decimal text. A Boolean is refused whatever its
        // string form.
        if (t == TFieldType::ftBCD) {
          std::string text;
          const std::string given = v.AsString();
          if (v.Type() == VarType::Boolean || !CanonicalDecimal(given, text))
            throw EConvertError("'" + given + "' is not a valid decimal number");
          return FromText(t, text);
        }
        // Text variants hand over their raw text directly; any other kind is converted with
        // AsString.
        return FromText(t, v.IsText() ? std::string_view(v.RawText()) : std::string_view(v.AsString()));
    }
  } catch (const EConvertError& e) {
    const std::string msg = e.Message();
    if (msg.find("for field '") != std::string::npos) throw;
    throw EConvertError(msg + " for field '" + def.Name + "'");
  }
  // Reached only if StorageKindOf returns a kind the switch does not cover.
  return Variant::Null();
}

} // namespace

// ---- TField ----

bool TField::IsNull() const {
  // In edit or insert mode the pending buffer is read, not the store. With no current row the
  // field reads as null.
  if (ds_.Buffered()) return ds_.buffer_[static_cast<size_t>(index_)].IsNull();
  if (ds_.cur_ < 0) return true;
  return ds_.store_.IsNull(static_cast<size_t>(ds_.cur_), static_cast<size_t>(index_));
}

Variant TField::Value() const {
  if (ds_.Buffered()) {
    const Variant& v = ds_.buffer_[static_cast<size_t>(index_)];
    // An unassigned slot, left by Append or Insert, reads as Null.
    return v.IsEmpty() ? Variant::Null() : v;
  }
  return ds_.StoredValue(index_);
}

std::string TField::AsString() const {
  // Text read from the current stored row skips building a Variant; a null cell gives "".
  if (!ds_.Buffered() && ds_.cur_ >= 0 && StorageKindOf(def_.DataType) == TStorageKind::Text) {
    const auto row = static_cast<size_t>(ds_.cur_);
    if (ds_.store_.IsNull(row, static_cast<size_t>(index_))) return {};
    return std::string(ds_.store_.GetText(row, static_cast<size_t>(index_)));
  }
  // A time field is rendered as HH:MM:SS with any fraction, with no date part.
  if (def_.DataType == TFieldType::ftTime && !IsNull()) return TimeToText(Value().AsDate());
  return Value().AsString();
}

// The fast path reads the stored integer directly; any other case, including buffered values, goes
// through Value().
int64_t TField::AsLargeInt() const {
  // Currency is stored scaled and a Boolean as 1, which reads as -1 like any true value.
  if (!ds_.Buffered() && ds_.cur_ >= 0 && StorageKindOf(def_.DataType) == TStorageKind::Int &&
      def_.DataType != TFieldType::ftCurrency && def_.DataType != TFieldType::ftBoolean) {
    return ds_.store_.GetInt(static_cast<size_t>(ds_.cur_), static_cast<size_t>(index_));
  }
  return Value().AsInt64();
}

int32_t TField::AsInteger() const {
  const int64_t v = AsLargeInt();
  // For example, a value of 3000000000 passes AsLargeInt but throws here.
  if (v < INT32_MIN || v > INT32_MAX)
    throw EConvertError(std::to_string(v) + " does not fit a 32-bit integer (field '" + def_.Name + "')");
  return static_cast<int32_t>(v);
}

double TField::AsFloat() const {
  // Float-stored fields, date and time included, return the raw stored double. For a date that is
  // the day count with its fraction.
  if (!ds_.Buffered() && ds_.cur_ >= 0 && StorageKindOf(def_.DataType) == TStorageKind::Float) {
    return ds_.store_.GetFloat(static_cast<size_t>(ds_.cur_), static_cast<size_t>(index_));
  }
  return Value().AsDouble();
}

bool TField::AsBoolean() const { return Value().AsBoolean(); }
double TField::AsDateTime() const { return Value().AsDate(); }

// Values are converted when they are assigned, so a bad value fails at this call rather than at
// Post. Only the buffer changes; the store is written by Post.
void TField::SetValue(const Variant& v) {
  if (!ds_.Buffered())
    throw EDatabaseError("Dataset not in edit or insert mode (field '" + def_.Name + "')");
  ds_.buffer_[static_cast<size_t>(index_)] = Coerce(def_, v);
}

// Clearing stores Null, which differs from the unassigned state Append leaves.
void TField::Clear() { SetValue(Variant::Null()); }
void TField::SetAsString(std::string_view v) { SetValue(Variant(v)); }
void TField::SetAsInteger(int64_t v) { SetValue(Variant(static_cast<long long>(v))); }
void TField::SetAsFloat(double v) { SetValue(Variant(v)); }
void TField::SetAsBoolean(bool v) { SetValue(Variant(v)); }
void TField::SetAsDateTime(double v) { SetValue(Variant::Date(v)); }

// ---- TDataSet ----

TDataSet::TDataSet() = default;
TDataSet::~TDataSet() = default;

// field_index_ is filled by CreateFields and emptied by Close, so a closed dataset finds no
// fields.
TField* TDataSet::FindField(std::string_view name) const {
  const int i = field_index_.Find(name);
  return i < 0 ? nullptr : fields_[static_cast<size_t>(i)].get();
}

TField& TDataSet::FieldByName(std::string_view name) const {
  if (TField* f = FindField(name)) return *f;
  throw EDatabaseError("Field '" + std::string(name) + "' not found");
}

// Rejects an empty set or one over the limit before touching existing fields. A duplicate name
// clears the partial fields and index, leaving no fields built.
void TDataSet::CreateFields() {
  const int count = field_defs_.Count();
  if (count == 0)
    throw EDatabaseError("Cannot open a dataset without field definitions");
  if (count > kMaxFieldCount)
    throw EDatabaseError("Cannot open a dataset of " + std::to_string(count) +
                         " fields; the limit is " + std::to_string(kMaxFieldCount));
  fields_.clear();
  field_index_.Clear();
  field_index_.Reserve(static_cast<size_t>(count));
  std::vector<TStorageKind> kinds;
  kinds.reserve(static_cast<size_t>(count));
  fields_.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    if (!field_index_.Add(field_defs_[i].Name, i)) {
      fields_.clear();
      field_index_.Clear();
      throw EDatabaseError("Duplicate field name '" + field_defs_[i].Name + "'");
    }
    fields_.push_back(std::make_unique<TField>(*this, i, field_defs_[i]));
    kinds.push_back(StorageKindOf(field_defs_[i].DataType));
  }
  // Resets the store to one column per field, each of its storage kind; any rows it held are
  // dropped.
  store_.Reset(kinds);
}

// Replaces the definition and its TField, with Size reset to 0. If the storage kind stays the
// same, the stored values are kept as they are; otherwise the column is rebuilt from a snapshot.
void TDataSet::RetypeField(int col, TFieldType type) {
  const auto c = static_cast<size_t>(col);
  const TFieldDef old = field_defs_[col];
  const TStorageKind from = store_.Kind(c);
  const TStorageKind to = StorageKindOf(type);
  TFieldDef def = old;
  def.DataType = type;
  def.Size = 0;
  field_defs_[col] = def;
  // The old TField object is destroyed here, so a TField* obtained earlier for this column no
  // longer refers to a live object.
  fields_.at(c) = std::make_unique<TField>(*this, col, def);
  if (from == to) return;
  const size_t rows = store_.RowCount();
  // Null flags and values are copied out first, because ResetColumn discards them.
  std::vector<uint8_t> nulls(rows);
  std::vector<int64_t> ints;
  std::vector<double> floats;
  std::vector<std::string> texts;
  for (size_t r = 0; r < rows; ++r) {
    nulls[r] = store_.IsNull(r, c) ? 1 : 0;
    if (from == TStorageKind::Int) ints.push_back(store_.GetInt(r, c));
    else if (from == TStorageKind::Float) floats.push_back(store_.GetFloat(r, c));
    else texts.emplace_back(nulls[r] ? std::string_view() : store_.GetText(r, c));
  }
  store_.ResetColumn(c, to);
  for (size_t r = 0; r < rows; ++r) {
    if (nulls[r]) continue;
    // Only integers become floats. For example, 42 becomes 42.0.
    if (to == TStorageKind::Float) {
      if (from != TStorageKind::Int) throw EDatabaseError("RetypeField: only integers widen to floats");
      store_.SetFloat(r, c, static_cast<double>(ints[r]));
    } else if (to == TStorageKind::Text) {
      std::string text;
      if (from == TStorageKind::Int) {
        // Currency is held scaled, so it is formatted with FormatCurrency. Plain integers use
        // to_string, so 42 becomes "42".
        text = old.DataType == TFieldType::ftCurrency ? FormatCurrency(ints[r]) : std::to_string(ints[r]);
      } else if (old.DataType == TFieldType::ftTime) {
        text = TimeToText(floats[r]);
      } else if (old.DataType == TFieldType::ftDate || old.DataType == TFieldType::ftDateTime) {
        text = DateTimeToText(floats[r]);
      } else {
        text = FormatDouble(floats[r]);
      }
      store_.SetText(r, c, text);
    } else {
      throw EDatabaseError("RetypeField: a field cannot narrow to " + std::string(FieldTypeName(type)));
    }
  }
}

// With no rows the cursor is -1 and both bof_ and eof_ are true.
void TDataSet::SetCursorToFirst() {
  cur_ = store_.RowCount() > 0 ? 0 : -1;
  bof_ = true;
  eof_ = store_.RowCount() == 0;
}

// Opening an open dataset does nothing. If opening fails, fields, index and store are reset before
// the exception propagates, so the dataset stays closed.
void TDataSet::Open() {
  if (Active()) return;
  try {
    InternalOpen();
    if (fields_.empty()) CreateFields();
  } catch (...) {
    fields_.clear();
    field_index_.Clear();
    store_.Reset({});
    throw;
  }
  state_ = TDataSetState::dsBrowse;
  // The buffer holds one slot per field, null until an edit or insert.
  buffer_.assign(fields_.size(), Variant::Null());
  // passed_ counts rows a forward-only dataset has already read and discarded; RecNo and
  // RecordCount add it in.
  passed_ = 0;
  SetCursorToFirst();
}

// The mode can change only while closed, because Next and the positioning calls depend on it.
void TDataSet::SetForwardOnly(bool on) {
  if (Active()) throw EDatabaseError("Cannot make an open dataset forward-only or two-way");
  forward_only_ = on;
}

void TDataSet::CheckTwoWay(const char* op) const {
  if (forward_only_)
    throw EDatabaseError(std::string("Cannot perform ") + op +
                         " on a forward-only dataset: its rows are read once, in order, and not kept");
}

// Closing a closed dataset does nothing. Otherwise all fields, rows and cursor state are dropped.
void TDataSet::Close() {
  if (!Active()) return;
  InternalClose();
  fields_.clear();
  field_index_.Clear();
  store_.Reset({});
  buffer_.clear();
  state_ = TDataSetState::dsInactive;
  cur_ = -1;
  passed_ = 0;
  eof_ = bof_ = true;
}

void TDataSet::CheckActive(const char* op) const {
  if (!Active()) throw EDatabaseError(std::string("Cannot perform ") + op + " on a closed dataset");
}

// Moving away from a pending edit or insert posts it rather than discarding it, so a conversion
// failure in Post stops the move.
void TDataSet::CheckBrowseMode() {
  if (Buffered()) Post();
}

void TDataSet::First() {
  CheckActive("First");
  CheckBrowseMode();
  // A forward-only dataset can go to First only before it has moved past the first row of the
  // first batch.
  if (forward_only_ && (passed_ > 0 || cur_ > 0)) CheckTwoWay("First after Next");
  SetCursorToFirst();
}

void TDataSet::Next() {
  CheckActive("Next");
  CheckBrowseMode();
  // While rows remain in the store, Next just advances within them.
  if (cur_ + 1 < static_cast<int>(store_.RowCount())) {
    ++cur_;
    bof_ = eof_ = false;
  } else if (forward_only_ && !eof_) {
    passed_ += store_.RowCount();
    store_.Clear();
    cur_ = -1;
    eof_ = true;  // stays so when reading on fails or finds nothing
    if (ReadNextRows() && store_.RowCount() > 0) {
      cur_ = 0;
      bof_ = eof_ = false;
    }
  } else {
    // On the last row of a two-way dataset the cursor stays put and only eof_ is set.
    eof_ = true;
  }
}

void TDataSet::Prior() {
  CheckActive("Prior");
  CheckBrowseMode();
  // In forward-only mode Prior is allowed only on the first row of the first batch, where it just
  // sets bof_.
  if (passed_ > 0 || cur_ > 0) CheckTwoWay("Prior");
  if (cur_ > 0) {
    --cur_;
    bof_ = eof_ = false;
  } else {
    bof_ = true;
  }
}

void TDataSet::Last() {
  CheckActive("Last");
  CheckBrowseMode();
  CheckTwoWay("Last");
  // An empty store gives a cursor of -1, with both bof_ and eof_ true.
  cur_ = static_cast<int>(store_.RowCount()) - 1;
  eof_ = true;
  bof_ = store_.RowCount() == 0;
}

// Steps one row at a time and stops early at either end, so MoveBy(5) on the second-to-last row
// moves one row and sets eof_.
void TDataSet::MoveBy(int distance) {
  for (; distance > 0 && !eof_; --distance) Next();
  for (; distance < 0 && !bof_; ++distance) Prior();
}

// The number is 1-based and counts discarded rows, so it stays continuous across forward-only
// batches. It is 0 with no current row.
int TDataSet::RecNo() const { return cur_ < 0 ? 0 : static_cast<int>(passed_) + cur_ + 1; }

void TDataSet::SetRecNo(int recno) {
  CheckActive("SetRecNo");
  CheckBrowseMode();
  // Forward-only datasets can only walk ahead with Next. The call throws if the record is never
  // reached, for example when the data ends first.
  if (forward_only_) {
    if (recno < RecNo()) CheckTwoWay("SetRecNo backwards");
    while (RecNo() < recno && !eof_) Next();
    if (RecNo() != recno) throw EArgumentOutOfRange("Record number " + std::to_string(recno) + " out of range");
    return;
  }
  // Two-way numbers run from 1 to the row count.
  if (recno < 1 || recno > static_cast<int>(store_.RowCount()))
    throw EArgumentOutOfRange("Record number " + std::to_string(recno) + " out of range");
  cur_ = recno - 1;
  bof_ = eof_ = false;
}

// In forward-only mode this counts only the rows read so far, not the total.
int TDataSet::RecordCount() const { return static_cast<int>(passed_ + store_.RowCount()); }

void TDataSet::Append() {
  CheckActive("Append");
  CheckTwoWay("Append");
  CheckBrowseMode();
  // An insert_at_ of -1 means Post appends the new row at the end.
  buffer_.assign(fields_.size(), Variant());  // unassigned, not null
  insert_at_ = -1;
  state_ = TDataSetState::dsInsert;
}

void TDataSet::Insert() {
  CheckActive("Insert");
  CheckTwoWay("Insert");
  CheckBrowseMode();
  buffer_.assign(fields_.size(), Variant());  // unassigned, not null
  // The new row goes before the current row, or at 0 when there is none.
  insert_at_ = cur_ < 0 ? 0 : cur_;
  state_ = TDataSetState::dsInsert;
}

void TDataSet::Edit() {
  CheckActive("Edit");
  CheckTwoWay("Edit");
  // A second Edit keeps the pending buffer. On an empty dataset, or with no current row, Edit
  // falls back to Append.
  if (Buffered()) return;
  if (store_.RowCount() == 0 || cur_ < 0) {
    Append();
    return;
  }
  // The buffer starts as a copy of the stored row, so fields left unassigned keep their stored
  // values.
  for (size_t i = 0; i < fields_.size(); ++i) buffer_[i] = StoredValue(static_cast<int>(i));
  state_ = TDataSetState::dsEdit;
}

void TDataSet::Post() {
  if (!Buffered()) throw EDatabaseError("Dataset not in edit or insert mode");
  const bool inserting = state_ == TDataSetState::dsInsert;
  // The hook sees the buffer before any row is added.
  BeforePostRow(inserting, buffer_);
  size_t row;
  if (inserting) {
    // The row is created only now, so a cancelled insert never reaches the store.
    row = insert_at_ < 0 ? store_.AppendRow() : store_.InsertRow(static_cast<size_t>(insert_at_));
  } else {
    row = static_cast<size_t>(cur_);
  }
  for (size_t i = 0; i < fields_.size(); ++i) {
    try {
      StoreValue(row, static_cast<int>(i), buffer_[i]);
    } catch (const EConvertError&) {
      // Only an AnyKind field holds a value its storage may not take ('abc' in a NUMERIC
      // column); the back-end has stored it, the local copy of the row shows null.
      if (!fields_[i]->AnyKind())
        throw;
      store_.SetNull(row, i);
    }
  }
  // The cursor moves to the posted row, which may differ from the old cursor position when
  // inserting.
  cur_ = static_cast<int>(row);
  bof_ = eof_ = false;
  state_ = TDataSetState::dsBrowse;
}

// The buffer is left as it is; it is overwritten by the next Edit, Append or Insert and ignored in
// browse mode.
void TDataSet::Cancel() {
  if (!Buffered()) return;
  state_ = TDataSetState::dsBrowse;
}

// During an insert nothing is stored yet, so Delete just cancels it. A pending edit is dropped,
// and then the stored row is deleted.
void TDataSet::Delete() {
  CheckActive("Delete");
  CheckTwoWay("Delete");
  if (state_ == TDataSetState::dsInsert) {
    Cancel();
    return;
  }
  state_ = TDataSetState::dsBrowse;
  if (cur_ < 0 || store_.RowCount() == 0) throw EDatabaseError("Cannot delete from an empty dataset");
  store_.DeleteRow(static_cast<size_t>(cur_));
  const int count = static_cast<int>(store_.RowCount());
  // Deleting the last row moves the cursor to the new last row; deleting the only row leaves it at
  // -1.
  if (cur_ >= count) cur_ = count - 1;
  eof_ = count == 0 || eof_;
  bof_ = count == 0;
}

// The default hook does nothing.
void TDataSet::BeforePostRow(bool, const std::vector<Variant>&) {}

// Reads the current stored row, not the buffer; with no current row every field is null.
Variant TDataSet::StoredValue(int col) const {
  if (cur_ < 0) return Variant::Null();
  const auto row = static_cast<size_t>(cur_);
  const auto c = static_cast<size_t>(col);
  if (store_.IsNull(row, c)) return Variant::Null();
  const TFieldType t = fields_[c]->DataType();
  switch (store_.Kind(c)) {
    case TStorageKind::Int: return FromInt(t, store_.GetInt(row, c));
    case TStorageKind::Float: return FromFloat(t, store_.GetFloat(row, c));
    case TStorageKind::Text: return FromText(t, store_.GetText(row, c));
  }
  return Variant::Null();
}

// v is already coerced to the field's type by TField::SetValue or copied from a stored value.
void TDataSet::StoreValue(size_t row, int col, const Variant& v) {
  // Null clears the cell whatever the column's kind.
  const auto c = static_cast<size_t>(col);
  if (v.IsNull()) {
    store_.SetNull(row, c);
    return;
  }
  switch (store_.Kind(c)) {
    case TStorageKind::Int:
      // Boolean, Currency and Date variants are written from their raw values: a Boolean becomes 1
      // or 0, Currency its scaled integer, and a Date its day count.
      if (v.Type() == VarType::Boolean) store_.SetInt(row, c, v.RawBool() ? 1 : 0);
      else if (v.Type() == VarType::Currency) store_.SetInt(row, c, v.RawInt());
      else store_.SetInt(row, c, v.AsInt64());
      break;
    case TStorageKind::Float:
      store_.SetFloat(row, c, v.Type() == VarType::Date ? v.RawDouble() : v.AsDouble());
      break;
    case TStorageKind::Text:
      store_.SetText(row, c, v.IsText() ? std::string_view(v.RawText()) : std::string_view(v.AsString()));
      break;
  }
}

} // namespace webdb
