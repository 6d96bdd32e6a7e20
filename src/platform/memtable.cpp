// The in-memory table and copying structure and rows between datasets.
#include "webdb/platform/memtable.h"

#include "webdb/platform/exceptions.h"

namespace webdb {

void TMemTable::EmptyDataSet() {
  if (!Active()) return;
  Cancel();
  MutableStore().Clear();
  SetCursorToFirst();
}

void TMemTable::CopyDataSet(TDataSet& source) {
  Close();
  CopyStructure(source, *this);
  Open();
  CopyRows(source, *this);
  First();
}

void CopyStructure(const TDataSet& source, TDataSet& dest) {
  if (dest.Active()) throw EDatabaseError("Cannot change the structure of an open dataset");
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

void CopyRows(TDataSet& source, TDataSet& dest) {
  source.Open();
  source.First();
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
