// TParamList: an ordered list of "Name=Value" texts, looked up by name ignoring letter case.
#include "webdb/platform/connection.h"

namespace webdb {
namespace {

// Index of the first entry whose name (the text before its first "=") is `name`; -1 when none.
int FindEntry(const std::vector<std::string>& items, std::string_view name) {
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string_view item = items[i];
    const size_t eq = item.find('=');
    if (eq != std::string_view::npos && SameText(item.substr(0, eq), name)) return static_cast<int>(i);
  }
  return -1;
}

} // namespace

std::string TParamList::Values(std::string_view name) const {
  const int i = FindEntry(items_, name);
  if (i < 0) return {};
  const std::string& item = items_[static_cast<size_t>(i)];
  return item.substr(item.find('=') + 1);
}

bool TParamList::Has(std::string_view name) const { return FindEntry(items_, name) >= 0; }

void TParamList::SetValue(std::string_view name, std::string_view value) {
  std::string entry;
  entry.reserve(name.size() + 1 + value.size());
  entry.append(name).append("=").append(value);
  const int i = FindEntry(items_, name);
  if (i < 0) {
    items_.push_back(std::move(entry));
  } else {
    items_[static_cast<size_t>(i)] = std::move(entry);
  }
}

} // namespace webdb
