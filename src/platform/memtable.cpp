// The in-memory table and copying structure and rows between datasets.
#include "webdb/platform/memtable.h"

#include "webdb/platform/exceptions.h"

namespace webdb {

// Does nothing on an inactive table; cancels any pending edit before the rows are cleared.
void TMemTable::EmptyDataSet() {
  if (!Active()) return;
  Cancel();
  MutableStore().Clear();
  SetCursorToFirst();
}

void TMemTable::CopyDataSet(TDataSet& source) {
  // Copying a table into itself only rewinds it.
  if (&source == this) {  // already a copy of itself
    if (Active()) First();
    return;
  }
  // Close has to come first, because CopyStructure throws on an open destination.
  Close();
  CopyStructure(source, *this);
  Open();
  CopyRows(source, *this);
  First();
}

void CopyStructure(const TDataSet& source, TDataSet& dest) {
  if (dest.Active()) throw EDatabaseError("Cannot change the structure of an open dataset");
  if (&source == &dest) return;
  // An open source gives its live fields; a closed one gives its field definitions.
  const int count = source.Active() ? source.FieldCount() : source.FieldDefs().Count();
  if (count > kMaxFieldCount)
    throw EDatabaseError("Cannot copy the structure of " + std::to_string(count) +
                         " fields; the limit is " + std::to_string(kMaxFieldCount));
  TFieldDefs& defs = dest.FieldDefs();
  defs.Clear();
  if (source.Active()) {
    for (int i = 0; i < source.FieldCount(); ++i) {
      const TField& f = source.Fields(i);
      defs.Add(f.FieldName(), f.DataType(), f.Size());
    }
  } else {
    for (const TFieldDef& d : source.FieldDefs().Items()) defs.Add(d.Name, d.DataType, d.Size);
  }
}

namespace {

bool SameColumnTypes(const TDataSet& a, const TDataSet& b) {
  if (a.FieldCount() != b.FieldCount()) return false;
  for (int i = 0; i < a.FieldCount(); ++i)
    if (a.Fields(i).DataType() != b.Fields(i).DataType()) return false;
  return true;
}

} // namespace

// Opens and rewinds the source. A TMemTable destination in browse state with matching column types
// takes the stored cells directly, skipping null cells, and its cursor is left on the last row.
// Any other destination gets one Append and Post per row for the first min(field counts) columns,
// matched by position, and the source is rewound at the end.
void CopyRows(TDataSet& source, TDataSet& dest) {
  if (&source == &dest) throw EDatabaseError("Cannot copy the rows of a dataset into itself");
  source.Open();
  source.First();
  if (dynamic_cast<TMemTable*>(&dest) && dest.State() == TDataSetState::dsBrowse &&
      SameColumnTypes(source, dest)) {
    const TRowStore& from = source.Store();
    TRowStore& to = dest.store_;
    const size_t first = to.RowCount();
    to.Reserve(first + from.RowCount());
    for (size_t r = 0; r < from.RowCount(); ++r) {
      const size_t row = to.AppendRow();
      for (size_t c = 0; c < from.ColumnCount(); ++c) {
        if (from.IsNull(r, c)) continue;
        switch (from.Kind(c)) {
          case TStorageKind::Int: to.SetInt(row, c, from.GetInt(r, c)); break;
          case TStorageKind::Float: to.SetFloat(row, c, from.GetFloat(r, c)); break;
          case TStorageKind::Text: to.SetText(row, c, from.GetText(r, c)); break;
        }
      }
    }
    // The cursor moves only if at least one row was appended.
    if (to.RowCount() > first) {
      dest.cur_ = static_cast<int>(to.RowCount()) - 1;
      dest.bof_ = dest.eof_ = false;
    }
    return;
  }
  const int n = std::min(source.FieldCount(), dest.FieldCount());
  while (!source.Eof()) {
    dest.Append();
    for (int i = 0; i < n; ++i) dest.Fields(i).SetValue(source.Fields(i).Value());
    dest.Post();
    source.Next();
  }
  source.First();
}

} // namespace webdb
