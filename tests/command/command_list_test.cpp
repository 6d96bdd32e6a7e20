// Command lists: lookup by request id, references without ownership, the re-entrant lock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "webdb/command/command_list.h"
#include "webdb/platform/exceptions.h"

namespace webdb {
namespace {

// Counts live instances, to see which commands a list frees.
struct Counted : TWebDBCommand {
  static inline int live = 0;
  explicit Counted(std::string id = {}) {
    ++live;
    SetRequestId(std::move(id));
  }
  ~Counted() override { --live; }
};

TEST(CommandList, IndexOfRequestIdFindsTheFirstExactMatch) {
  TCommandList list;
  EXPECT_EQ(list.IndexOfRequestId("{A}"), -1);
  Counted a("{a}"), b("{B}"), c("{B}");
  EXPECT_EQ(list.Add(&a), 0);
  EXPECT_EQ(list.Add(&b), 1);
  EXPECT_EQ(list.Add(&c), 2);
  EXPECT_EQ(list.IndexOfRequestId("{B}"), 1);
  EXPECT_EQ(list.IndexOfRequestId("{b}"), -1);
  EXPECT_EQ(list.IndexOfRequestId("{A}"), -1);
  EXPECT_THROW((void)list.Items(3), EArgumentOutOfRange);
  EXPECT_THROW((void)list.Items(-1), EArgumentOutOfRange);
}

TEST(CommandListITS, HoldsReferencesAndRemovesTheFirstEntryOnly) {
  TCommandListITS list;
  EXPECT_TRUE(list.IsEmpty());
  Counted a, b;
  list.Add(&a);
  list.Add(&b);
  list.Add(&a);
  EXPECT_EQ(list.Count(), 3);
  list.Remove(&a);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Items(0), &b);
  EXPECT_EQ(list.Items(1), &a);
  Counted other;
  list.Remove(&other);  // not there: nothing happens
  EXPECT_EQ(list.Count(), 2);
  list.SetItems(0, &other);
  EXPECT_EQ(list.GetItems(0), &other);
  EXPECT_THROW(list.SetItems(2, &a), EArgumentOutOfRange);
  EXPECT_THROW((void)list.GetItems(-1), EArgumentOutOfRange);
  list.Clear();
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(Counted::live, 3);  // nothing freed
}

TEST(CommandListITS, FreeItemsFreesEveryCommandOnceAndDestroyFreesNone) {
  Counted::live = 0;
  {
    TCommandListITS list;
    list.FreeItems();  // empty: nothing
    EXPECT_TRUE(list.IsEmpty());
    auto* a = new Counted;
    list.Add(a);
    list.Add(new Counted);
    list.Add(a);  // held twice, freed once
    list.FreeItems();
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(Counted::live, 0);
  }
  Counted kept;
  {
    TCommandListITS list;
    list.Add(&kept);
  }
  EXPECT_EQ(Counted::live, 1);  // the list's end leaves its commands alive
}

TEST(CommandListITS, LockIsReentrantAndBlocksOtherThreads) {
  TCommandListITS list;
  Counted a, b;
  TCommandList& held = list.Lock();
  list.Add(&a);  // same thread: does not block
  EXPECT_EQ(held.Count(), 1);
  EXPECT_FALSE(list.IsEmpty());

  std::atomic<bool> added{false};
  std::thread other([&] {
    list.Add(&b);
    added = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(added.load());  // waits for the lock
  EXPECT_EQ(held.Count(), 1);
  list.Unlock();
  other.join();
  EXPECT_TRUE(added.load());
  EXPECT_EQ(list.Count(), 2);
}

TEST(CommandListITS, ErrorsReleaseTheLock) {
  TCommandListITS list;
  EXPECT_THROW((void)list.GetItems(5), EArgumentOutOfRange);
  std::thread other([&] { EXPECT_TRUE(list.IsEmpty()); });  // would hang if the lock leaked
  other.join();
}

} // namespace
} // namespace webdb
