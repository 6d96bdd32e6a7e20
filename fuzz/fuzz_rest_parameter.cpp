// Fuzzes the REST parameter decoder; a decoded parameter must survive its own encoding.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "webdb/db/rest_types.h"
#include "webdb/platform/exceptions.h"

using namespace webdb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    TRESTParameter p;
    p.SetAsBytes(std::string_view(reinterpret_cast<const char*>(data), size));
    TRESTParameter q;
    q.SetAsBytes(p.GetAsBytes());
    if (q.Name != p.Name || q.Value != p.Value || q.Kind != p.Kind || q.Options != p.Options) std::abort();
  } catch (const Exception&) {
  }
  return 0;
}
