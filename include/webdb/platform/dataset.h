// Datasets: field definitions, fields, a cursor over rows, and the edit states.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "webdb/platform/field_type.h"
#include "webdb/platform/object.h"
#include "webdb/platform/row_store.h"
#include "webdb/platform/variant.h"

namespace webdb {

class TDataSet;

// Letter-case-insensitive comparison of ASCII names, as field lookups use.
bool SameText(std::string_view a, std::string_view b);

// The most fields a dataset has, and the most definitions a field definition list holds.
// 32,767 is the most columns any back-end here can give one table or result (SQLite's hard
// ceiling; PostgreSQL stops at 1,600, SQL Server at 30,000 for a wide table), so every table
// fits; it bounds what a hostile CSV header, JSON object or dataset byte stream can make us
// build (each field costs some hundred bytes before its first row). Adding a definition past
// it, opening a dataset with more, and the readers of field lists (the binary dataset format,
// CSV headers in `webdb import`) refuse it before they do the work.
inline constexpr int kMaxFieldCount = 32767;

// Positions of names found without regard to ASCII letter case (as SameText compares), in
// constant time. Keeps the first position of each name.
class TNameIndex {
public:
  void Clear() { map_.clear(); }
  void Reserve(size_t n) { map_.reserve(n); }
  // Adds name at position pos; false (and nothing changed) when the name is already there.
  bool Add(std::string_view name, int pos);
  [[nodiscard]] int Find(std::string_view name) const;  // -1 when absent

private:
  struct FoldedHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const noexcept;
  };
  struct FoldedEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept {
      return SameText(a, b);
    }
  };
  std::unordered_map<std::string, int, FoldedHash, FoldedEqual> map_;
};

struct TFieldDef {
  std::string Name;
  TFieldType DataType = TFieldType::ftUnknown;
  int Size = 0;  // declared text size; 0 when unknown
  // The column takes a value of any kind as it is (a SQLite column without a declared type
  // or of NUMERIC affinity): values written to the field keep their own kind until posted.
  bool AnyKind = false;
};

// The definitions a dataset creates its fields from when it opens. Lookups by name go
// through an index kept by Add, Rename, Delete and Clear: change a definition's Name only
// through Rename (type and size may be changed through the references handed out).
class TFieldDefs {
public:
  // Raises EDatabaseError when the list already holds kMaxFieldCount definitions. A name
  // that is already there is added too (opening refuses it); lookups find the first.
  TFieldDef& Add(std::string name, TFieldType type, int size = 0);
  void Rename(int i, std::string name);
  void Delete(int i);
  [[nodiscard]] int Count() const { return static_cast<int>(defs_.size()); }
  [[nodiscard]] TFieldDef& operator[](int i) { return defs_.at(static_cast<size_t>(i)); }
  [[nodiscard]] const TFieldDef& operator[](int i) const { return defs_.at(static_cast<size_t>(i)); }
  [[nodiscard]] int IndexOf(std::string_view name) const;  // ignores letter case; -1 when absent
  [[nodiscard]] TFieldDef* Find(std::string_view name);
  void Clear();
  [[nodiscard]] const std::vector<TFieldDef>& Items() const { return defs_; }

private:
  void RebuildIndex();

  std::vector<TFieldDef> defs_;
  TNameIndex index_;  // name → first position in defs_
};

// One column of an open dataset, bound to the dataset's current row (or its edit buffer
// while the dataset is in edit or insert state). Owned by its dataset.
class TField {
public:
  TField(TDataSet& owner, int index, TFieldDef def) : ds_(owner), index_(index), def_(std::move(def)) {}
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  [[nodiscard]] const std::string& FieldName() const { return def_.Name; }
  [[nodiscard]] TFieldType DataType() const { return def_.DataType; }
  [[nodiscard]] int Size() const { return def_.Size; }
  [[nodiscard]] bool AnyKind() const { return def_.AnyKind; }
  [[nodiscard]] int Index() const { return index_; }
  [[nodiscard]] TDataSet& DataSet() const { return ds_; }

  [[nodiscard]] bool IsNull() const;
  // Readers convert the stored value; Null reads as 0, false or "".
  [[nodiscard]] std::string AsString() const;
  [[nodiscard]] int32_t AsInteger() const;
  [[nodiscard]] int64_t AsLargeInt() const;
  [[nodiscard]] double AsFloat() const;
  [[nodiscard]] bool AsBoolean() const;
  [[nodiscard]] double AsDateTime() const;
  [[nodiscard]] Variant Value() const;  // Null when null; else the kind of the field type
                                        // (the written kind on an AnyKind field being edited)

  // Writers need the dataset in edit or insert state (EDatabaseError otherwise); a value
  // the field type cannot take raises EConvertError naming the value and the field. In a
  // row being appended, a field never written is unassigned (a post leaves it to the
  // back-end's default), while Clear makes it an explicit null.
  void Clear();
  void SetAsString(std::string_view v);
  void SetAsInteger(int64_t v);
  void SetAsFloat(double v);
  void SetAsBoolean(bool v);
  void SetAsDateTime(double v);
  void SetValue(const Variant& v);  // Null or Empty clears the field

private:
  TDataSet& ds_;
  int index_;
  TFieldDef def_;
};

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

// A table of typed fields and rows with a cursor. Opening creates the fields from the
// field definitions; rows live in a column store; Append/Insert/Edit fill an edit
// buffer that Post writes back. Subclasses (queries, in-memory tables) fill the store
// when they open and may act on each posted row.
class TDataSet : public TObject {
public:
  TDataSet();
  ~TDataSet() override;

  [[nodiscard]] TFieldDefs& FieldDefs() { return field_defs_; }
  [[nodiscard]] const TFieldDefs& FieldDefs() const { return field_defs_; }
  [[nodiscard]] int FieldCount() const { return static_cast<int>(fields_.size()); }
  [[nodiscard]] TField& Fields(int i) const { return *fields_.at(static_cast<size_t>(i)); }
  // Ignores letter case; constant time (an index built when the fields are created).
  [[nodiscard]] TField* FindField(std::string_view name) const;
  [[nodiscard]] TField& FieldByName(std::string_view name) const;  // raises when absent

  void Open();
  void Close();
  [[nodiscard]] bool Active() const { return state_ != TDataSetState::dsInactive; }
  [[nodiscard]] TDataSetState State() const { return state_; }

  // Cursor. Moving posts a pending edit first. Eof is true on an empty dataset and after
  // Next on the last row (the cursor stays on that row, except on a forward-only dataset,
  // which has no current row left then).
  // A forward-only dataset (a query made so before it opens) holds only the rows it read
  // last: Next reads on, First is allowed only before the cursor has moved past the first
  // row, and Prior, Last, SetRecNo backwards and every edit raise EDatabaseError. Its
  // RecordCount counts the rows read so far; an error reading on raises from Next.
  void First();
  void Next();
  void Prior();
  void Last();
  void MoveBy(int distance);
  [[nodiscard]] bool Eof() const { return eof_; }
  [[nodiscard]] bool Bof() const { return bof_; }
  [[nodiscard]] int RecNo() const;  // 1-based; 0 when there is no current row
  void SetRecNo(int recno);
  [[nodiscard]] int RecordCount() const;
  [[nodiscard]] bool IsEmpty() const { return RecordCount() == 0; }
  [[nodiscard]] bool ForwardOnly() const { return forward_only_; }

  // Editing.
  void Append();
  void Insert();
  void Edit();
  void Post();
  void Cancel();
  void Delete();

  // Row store access for fast bulk readers and writers (datasets' own code, formats).
  [[nodiscard]] const TRowStore& Store() const { return store_; }
  [[nodiscard]] int CurrentRow() const { return cur_; }  // -1 when none
  // Direct appends for bulk loaders: rows written into the returned store in its own
  // representation skip the edit buffer and BeforePostRow. Only an open in-memory table
  // (exactly TMemTable) in browse state gives a store; otherwise nullptr, and rows must go
  // through Append/Post. EndBulkAppend puts the cursor on the last row, as Post does.
  [[nodiscard]] TRowStore* BulkAppendStore();
  void EndBulkAppend();

protected:
  TRowStore& MutableStore() { return store_; }
  // Called first by Open; may set FieldDefs and call CreateFields, then fill the store.
  // Open creates the fields afterwards when this did not. Default: nothing.
  virtual void InternalOpen() {}
  virtual void InternalClose() {}
  // Forward-only reading: the store has been emptied; appends the next rows read, false (and
  // nothing appended) when none is left. Called by Next past the last row held. Default: none.
  virtual bool ReadNextRows() { return false; }
  // Makes the dataset forward-only or not; raises while it is open.
  void SetForwardOnly(bool on);
  // Called by Post before the edit buffer is stored; may raise to refuse the row.
  // `inserting` tells an appended or inserted row from an edited one.
  virtual void BeforePostRow(bool inserting, const std::vector<Variant>& values);
  // Builds fields_ and their name index from field_defs_; raises when there are none, more
  // than kMaxFieldCount, or two of the same name.
  void CreateFields();
  // Widens field `col` of an open dataset in browse state to `type`, converting the values
  // already stored: integers to floats (the caller makes sure each is exact), numbers to
  // their exact text (integers in decimal, floats in their shortest round-trip form,
  // Booleans as 1 or 0, dates and times in their ISO text form), text to the same bytes.
  void RetypeField(int col, TFieldType type);
  void SetCursorToFirst();

private:
  friend class TField;
  friend void CopyRows(TDataSet& source, TDataSet& dest);
  [[nodiscard]] bool Buffered() const {
    return state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert;
  }
  void CheckActive(const char* op) const;
  void CheckBrowseMode();
  // Raises for an operation a forward-only dataset cannot do (going back, editing).
  void CheckTwoWay(const char* op) const;
  Variant StoredValue(int col) const;
  void StoreValue(size_t row, int col, const Variant& v);

  TFieldDefs field_defs_;
  std::vector<std::unique_ptr<TField>> fields_;
  TNameIndex field_index_;  // name → position in fields_; empty while fields_ is
  TRowStore store_;
  TDataSetState state_ = TDataSetState::dsInactive;
  int cur_ = -1;
  bool eof_ = true;
  bool bof_ = true;
  std::vector<Variant> buffer_;  // edit buffer, one value per field
  int insert_at_ = -1;           // row index an Insert will take; -1 for Append
  bool forward_only_ = false;
  size_t passed_ = 0;            // forward-only: rows read and dropped before the store's first
};

} // namespace webdb
