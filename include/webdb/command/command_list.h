// Lists of commands in flight: a plain list that finds commands by request id, and the same
// list behind a re-entrant lock for a client's queue. Neither owns the commands it holds.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "webdb/command/webdb_command.h"
#include "webdb/platform/reentrant_lock.h"

namespace webdb {

// An ordered list of command references, indexed from 0. No lock of its own.
class TCommandList {
public:
  // Appends value and returns its index.
  int32_t Add(TWebDBCommand* value);
  void Insert(int32_t index, TWebDBCommand* value);
  void Delete(int32_t index);
  // Deletes the first entry that is value; returns its former index, -1 when absent.
  int32_t Remove(TWebDBCommand* value);
  void Clear() { items_.clear(); }
  [[nodiscard]] int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  [[nodiscard]] bool IsEmpty() const { return items_.empty(); }
  // The entry at index; outside 0..Count()-1 raises EArgumentOutOfRange.
  [[nodiscard]] TWebDBCommand* Items(int32_t index) const;
  void SetItems(int32_t index, TWebDBCommand* value);
  [[nodiscard]] TWebDBCommand* operator[](int32_t index) const { return Items(index); }
  [[nodiscard]] int32_t IndexOf(const TWebDBCommand* value) const;
  // The first command, from index 0 up, whose request id is exactly request_id; -1 when none.
  [[nodiscard]] int32_t IndexOfRequestId(std::string_view request_id) const;

  [[nodiscard]] auto begin() const { return items_.begin(); }
  [[nodiscard]] auto end() const { return items_.end(); }

private:
  size_t CheckIndex(int32_t index, size_t limit) const;
  std::vector<TWebDBCommand*> items_;
};

// One TCommandList behind one re-entrant lock. Every operation takes the lock and releases
// it on every path; the thread that holds it may call any operation again without blocking.
class TCommandListITS : public TReentrantLock {
public:
  TCommandListITS();
  // Frees the list, not the commands in it (call FreeItems first to free them).
  ~TCommandListITS() override;

  // Takes the lock and returns the list, for the caller's use until Unlock.
  TCommandList& Lock();
  void Unlock() { TReentrantLock::Unlock(); }

  void Add(TWebDBCommand* item);
  // Deletes the first entry that is item; the command is not freed.
  void Remove(TWebDBCommand* item);
  void Clear();
  // Frees every command, last to first, and empties the list.
  void FreeItems();
  [[nodiscard]] TWebDBCommand* GetItems(int32_t index);
  void SetItems(int32_t index, TWebDBCommand* value);
  [[nodiscard]] TWebDBCommand* Items(int32_t index) { return GetItems(index); }
  [[nodiscard]] bool GetIsEmpty();
  [[nodiscard]] bool IsEmpty() { return GetIsEmpty(); }
  [[nodiscard]] int32_t Count();

private:
  // Holds the lock for one scope.
  class Guard {
  public:
    explicit Guard(TCommandListITS& owner) : owner_(owner) { owner_.TReentrantLock::Lock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { owner_.TReentrantLock::Unlock(); }

  private:
    TCommandListITS& owner_;
  };
  std::unique_ptr<TCommandList> items_;
};

} // namespace webdb
