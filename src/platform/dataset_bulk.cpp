// Direct row appends into an in-memory table's store, for bulk loaders.
#include <typeinfo>

#include "webdb/platform/dataset.h"
#include "webdb/platform/memtable.h"

namespace webdb {

TRowStore* TDataSet::BulkAppendStore() {
  // Exactly TMemTable: a subclass might act on posted rows through BeforePostRow.
  if (typeid(*this) != typeid(TMemTable) || state_ != TDataSetState::dsBrowse) return nullptr;
  return &store_;
}

void TDataSet::EndBulkAppend() {
  if (state_ != TDataSetState::dsBrowse || store_.RowCount() == 0) return;
  cur_ = static_cast<int>(store_.RowCount()) - 1;
  bof_ = eof_ = false;
}

} // namespace webdb
