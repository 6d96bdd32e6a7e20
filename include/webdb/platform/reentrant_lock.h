// Base of objects that several threads share behind one re-entrant lock.
#pragma once

#include <mutex>

#include "webdb/platform/object.h"

namespace webdb {

// One re-entrant lock: the thread that holds it may take it again; each Lock needs
// exactly one Unlock.
class TReentrantLock : public TObject {
public:
  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }

private:
  std::recursive_mutex mutex_;
};

} // namespace webdb
