// The command lists.
#include "webdb/command/command_list.h"

#include <algorithm>

#include "webdb/platform/exceptions.h"

namespace webdb {

// Accepts 0 up to limit minus 1. Insert passes the size plus 1, so inserting at the end is
// allowed.
size_t TCommandList::CheckIndex(int32_t index, size_t limit) const {
  if (index < 0 || static_cast<size_t>(index) >= limit)
    throw EArgumentOutOfRange("List index out of bounds (" + std::to_string(index) + ")");
  return static_cast<size_t>(index);
}

// Duplicates are allowed. The result is the new last index.
int32_t TCommandList::Add(TWebDBCommand* value) {
  items_.push_back(value);
  return Count() - 1;
}

void TCommandList::Insert(int32_t index, TWebDBCommand* value) {
  const size_t i = CheckIndex(index, items_.size() + 1);
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(i), value);
}

void TCommandList::Delete(int32_t index) {
  const size_t i = CheckIndex(index, items_.size());
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
}

// Removes only the first occurrence. Returns its former index, or -1 with the list unchanged.
int32_t TCommandList::Remove(TWebDBCommand* value) {
  const int32_t i = IndexOf(value);
  if (i >= 0) Delete(i);
  return i;
}

// An index out of range raises EArgumentOutOfRange instead of reading past the vector.
TWebDBCommand* TCommandList::Items(int32_t index) const { return items_[CheckIndex(index, items_.size())]; }

void TCommandList::SetItems(int32_t index, TWebDBCommand* value) { items_[CheckIndex(index, items_.size())] = value; }

int32_t TCommandList::IndexOf(const TWebDBCommand* value) const {
  const auto it = std::find(items_.begin(), items_.end(), value);
  return it == items_.end() ? -1 : static_cast<int32_t>(it - items_.begin());
}

// Null slots are skipped, and the first match wins.
int32_t TCommandList::IndexOfRequestId(std::string_view request_id) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i] && items_[i]->RequestId() == request_id) return static_cast<int32_t>(i);
  return -1;
}

TCommandListITS::TCommandListITS() : items_(std::make_unique<TCommandList>()) {}

// Takes the lock, so the list is not torn down while another thread holds it. The commands
// themselves are not freed.
TCommandListITS::~TCommandListITS() {
  Guard lock(*this);
  items_.reset();
}

// Returns the list with the lock held, and the caller must call Unlock. The lock is reentrant, so
// the holding thread may still call Add or Remove.
TCommandList& TCommandListITS::Lock() {
  TReentrantLock::Lock();
  return *items_;
}

void TCommandListITS::Add(TWebDBCommand* item) {
  Guard lock(*this);
  items_->Add(item);
}

void TCommandListITS::Remove(TWebDBCommand* item) {
  Guard lock(*this);
  items_->Remove(item);
}

void TCommandListITS::Clear() {
  Guard lock(*this);
  items_->Clear();
}

void TCommandListITS::FreeItems() {
  Guard lock(*this);
  // Walks from the end, so Delete never shifts an entry not yet visited. A later duplicate is met
  // first but is not its own first entry. By the time the first entry is reached, the copies after
  // it are gone.
  for (int32_t i = items_->Count() - 1; i >= 0; --i) {
    TWebDBCommand* cmd = items_->Items(i);
    // A command held twice is freed once, at its first entry.
    if (items_->IndexOf(cmd) == i) delete cmd;
    items_->SetItems(i, nullptr);
    items_->Delete(i);
  }
}

TWebDBCommand* TCommandListITS::GetItems(int32_t index) {
  Guard lock(*this);
  return items_->Items(index);
}

void TCommandListITS::SetItems(int32_t index, TWebDBCommand* value) {
  Guard lock(*this);
  items_->SetItems(index, value);
}

// Each call locks on its own, so the answer may be stale by the time it is used unless the caller
// holds Lock.
bool TCommandListITS::GetIsEmpty() {
  Guard lock(*this);
  return items_->IsEmpty();
}

// Gives a snapshot, like GetIsEmpty. Loops over the list should run under Lock.
int32_t TCommandListITS::Count() {
  Guard lock(*this);
  return items_->Count();
}

} // namespace webdb
