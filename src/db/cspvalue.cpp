// CSPValue: one property's value from a "name=value;…" connection string.
#include <cctype>
#include <string>

#include "blank_text.h"
#include "webdb/db/tdb.h"

namespace webdb {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// True when the match at `pos` starts a property: at the start of the string or after a
// ";", with only blanks between.
bool AtPropertyStart(const std::string& s, size_t pos) {
  while (pos > 0 && detail::IsBlank(s[pos - 1])) --pos;
  return pos == 0 || s[pos - 1] == ';';
}

} // namespace

// The name matches only at the start of a property, so "Password" is not found inside
// "NewPassword"; otherwise a plain, letter-case-free match of "name=" (a blank before "="
// in the string prevents it). The value keeps its letter case and blanks and ends at ";".
std::string CSPValue(const std::string& AConnectionString, const std::string& APropertyName,
                     bool DelBrakets) {
  std::string key = Lower(std::string(detail::TrimBlanks(APropertyName)));
  if (key.empty() || key.back() != '=') key += '=';
  if (key.size() < 2) return {};

  const std::string lower = Lower(AConnectionString);
  size_t pos = lower.find(key);
  while (pos != std::string::npos && !AtPropertyStart(lower, pos)) pos = lower.find(key, pos + 1);
  if (pos == std::string::npos) return {};

  const std::string padded = AConnectionString + ";";
  const size_t start = pos + key.size();
  const size_t end = padded.find(';', pos + 1);  // first ";" after the key's first character
  std::string value = end > start ? padded.substr(start, end - start) : std::string();

  if (DelBrakets && value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  return value;
}

} // namespace webdb
