// The in-memory table, and copying structure and rows between datasets.
#pragma once

#include "webdb/platform/dataset.h"

namespace webdb {

// A dataset whose rows live only in memory. Open creates its fields from FieldDefs.
class TMemTable : public TDataSet {
public:
  // Drops every row; the table stays open.
  void EmptyDataSet();
  // Makes this table a copy of source: field definitions from source's fields (or its
  // definitions when closed), then every row of source from its first. Opens source if
  // needed; source's cursor ends on its first row. This table is closed and reopened.
  void CopyDataSet(TDataSet& source);
};

// Copies the field definitions that describe source (its fields when open) into dest,
// replacing dest's definitions. dest must be closed.
void CopyStructure(const TDataSet& source, TDataSet& dest);
// Appends every row of source, from its first, to dest (open), matching fields by position;
// source ends on its first row. Column-wise when dest is an in-memory table of the same types.
// Raises EDatabaseError when source and dest are the same dataset.
void CopyRows(TDataSet& source, TDataSet& dest);

} // namespace webdb
