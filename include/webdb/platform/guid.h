// Random version-4 GUIDs in their 38-character braced upper-case text form.
#pragma once

#include <string>

namespace webdb {

// "{XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX}", upper-case hex, from a random source.
std::string NewGuidText();

} // namespace webdb
