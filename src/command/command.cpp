// TCommand: items indexed from 0 and their typed accessors.
#include "webdb/command/command.h"

#include "webdb/platform/dataset_format.h"
#include "webdb/platform/exceptions.h"

namespace webdb {
namespace {

// The encoding of value as a fresh item; raises before any item changes.
template <class T> TBytes Encoded(const T& value) {
  TBytes out;
  AddBytes(value, out);
  return out;
}

} // namespace

TCommand::~TCommand() = default;  // cached tables go before the items (declaration order)

// Only negative indexes are rejected. There is no upper bound, because items grow on demand.
size_t TCommand::CheckIndex(int32_t index) {
  if (index < 0) throw EArgumentOutOfRange("TCommand: item index " + std::to_string(index) + " is negative");
  return static_cast<size_t>(index);
}

// Grows the list so index is valid. For example, index 5 on 2 items gives 6 items, with the 4 new
// ones empty.
void TCommand::SetLengthForIndex(int32_t index) {
  const size_t i = CheckIndex(index);
  if (items_.size() <= i) items_.resize(i + 1);
}

void TCommand::SetLengthForIndexDataSet(int32_t index) {
  const size_t i = CheckIndex(index);
  if (datasets_.size() <= i) datasets_.resize(i + 1);
}

int32_t TCommand::GetItemLen(int32_t index) {
  return static_cast<int32_t>(GetItem(index).size());
}

// Even a read extends the list. Reading index 7 on an empty command leaves 8 empty items, and a
// missing item reads as empty bytes.
const TBytes& TCommand::GetItem(int32_t index) {
  SetLengthForIndex(index);
  return items_[static_cast<size_t>(index)];
}

void TCommand::SetItem(int32_t index, TBytes value) {
  SetLengthForIndex(index);
  items_[static_cast<size_t>(index)] = std::move(value);
}

void TCommand::ClearItems() { items_.clear(); }

void TCommand::SetItemBool(int32_t index, bool value) { SetItem(index, TBytes(1, value ? '\x01' : '\x00')); }

// An empty item reads false. Any non-zero first byte reads true.
bool TCommand::GetItemBool(int32_t index) {
  const TBytes& b = GetItem(index);
  return !b.empty() && b[0] != 0;
}

void TCommand::SetItemStr(int32_t index, std::string_view value) { SetItem(index, TBytes(value)); }

std::string TCommand::GetItemStr(int32_t index) { return GetItem(index); }

void TCommand::SetItemStrArray(int32_t index, const TStrArray& value) {
  SetLengthForIndex(index);
  SetItem(index, Encoded(value));
}

TStrArray TCommand::GetItemStrArray(int32_t index) { return BytesToTStrArray(GetItem(index)); }

void TCommand::SetItemVarArray(int32_t index, const TValues& value) {
  SetLengthForIndex(index);
  SetItem(index, Encoded(value));
}

TValues TCommand::GetItemVarArray(int32_t index) { return BytesToTValues(GetItem(index)); }

void TCommand::SetItemVariant(int32_t index, const Variant& value) {
  SetLengthForIndex(index);
  SetItem(index, Encoded(value));
}

Variant TCommand::GetItemVariant(int32_t index) { return BytesToVariant(GetItem(index)); }

void TCommand::SetItemDataSet(int32_t index, TDataSet* value) {
  SetLengthForIndex(index);
  // A null dataset empties the item, which GetItemDataSet then reports as nullptr.
  if (!value) {
    items_[static_cast<size_t>(index)].clear();
    return;
  }
  try {
    TBytes out;
    SaveDataSet(*value, out);
    items_[static_cast<size_t>(index)] = std::move(out);
  } catch (const std::exception&) {
    // A dataset that cannot be saved leaves the item as it was.
  }
}

// Returns a table owned by the command, cached per index. An empty item gives nullptr and keeps
// any table cached earlier at that index.
TMemTable* TCommand::GetItemDataSet(int32_t index) {
  SetLengthForIndex(index);
  SetLengthForIndexDataSet(index);
  const TBytes& item = items_[static_cast<size_t>(index)];
  if (item.empty()) return nullptr;
  auto& slot = datasets_[static_cast<size_t>(index)];
  // The table for an index is made once and reused by later calls.
  if (!slot) slot = std::make_unique<TMemTable>();
  // The table reloads from the bytes on every call. Changes made to a returned table are
  // overwritten by the next call for that index.
  LoadDataSet(*slot, item);
  return slot.get();
}

} // namespace webdb
