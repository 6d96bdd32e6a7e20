// Which hosts a server's REST commands may reach: parsing "--rest-allow" entries and matching
// each connection's scheme, host and port against them.
#include "webdb/command/rest_host_policy.h"

#include <cctype>
#include <charconv>

#include "webdb/platform/exceptions.h"

namespace webdb {
namespace {

// Lowercases ASCII and drops one trailing dot, so "Example.COM." and "example.com" compare equal;
// a lone "." is kept, which Allow then refuses as empty.
std::string Normal(std::string_view host) {
  std::string out(host);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (out.size() > 1 && out.back() == '.') out.pop_back();
  return out;
}

[[noreturn]] void Bad(std::string_view entry, const char* why) {
  throw EConvertError("allowed REST host \"" + std::string(entry) + "\": " + why);
}

}  // namespace

void TRESTHostPolicy::Allow(std::string_view entry) {
  Entry e;
  std::string_view host = entry;
  std::string_view port;
  bool has_port = false;
  // The brackets stay on the host, so an entry "[::1]" matches only a host given with the
  // brackets.
  if (!host.empty() && host.front() == '[') {  // [IPv6] or [IPv6]:PORT, kept with its brackets
    const size_t close = host.find(']');
    if (close == std::string_view::npos) Bad(entry, "an IPv6 address needs its closing ]");
    if (close + 1 < host.size()) {
      if (host[close + 1] != ':') Bad(entry, "expected :PORT after ]");
      has_port = true;
      port = host.substr(close + 2);
    }
    host = host.substr(0, close + 1);
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    has_port = true;
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  // "*.name" matches only names below it, never the bare name itself; see Check.
  if (host.rfind("*.", 0) == 0) {
    e.sub_domains = true;
    host.remove_prefix(2);
  }
  if (host.empty() || host == "." || host == "[]") Bad(entry, "the host is empty");
  const bool bracketed = host.front() == '[';
  for (const char c : host)
    if (std::isspace(static_cast<unsigned char>(c)) || c == '*' || c == '/' || c == '@' ||
        (c == ':' && !bracketed))
      Bad(entry, "the host holds a character no host name has (an IPv6 address goes in [ ])");
  const char* port_end = port.data() + port.size();
  // from_chars must take the whole port text. An entry without a port keeps port 0, which Check
  // treats as any port.
  if (has_port && (port.empty() || std::from_chars(port.data(), port_end, e.port).ptr != port_end ||
                   e.port < 1 || e.port > 65535))
    Bad(entry, "the port is no number from 1 to 65535");
  e.host = Normal(host);
  entries_.push_back(std::move(e));
}

std::string TRESTHostPolicy::Check(const std::string& scheme, const std::string& host,
                                   int port) const {
  const std::string where = host + ":" + std::to_string(port);
  // A policy with no entries refuses every host.
  if (entries_.empty()) return kRESTNotEnabledText;
  const std::string s = Normal(scheme);
  if (s != "http" && s != "https")
    return "REST calls use http or https only; " + scheme + "://" + where + " is refused";
  const std::string h = Normal(host);
  for (const Entry& e : entries_) {
    if (e.port != 0 && e.port != port) continue;
    // Example: the entry "*.example.org" matches "a.example.org", which is longer than the entry
    // by more than one character and ends with ".example.org", but not "example.org".
    if (e.sub_domains ? (h.size() > e.host.size() + 1 && h.ends_with("." + e.host)) : h == e.host)
      return {};
  }
  return "REST calls to " + where + " are not allowed on this server";
}

}  // namespace webdb
