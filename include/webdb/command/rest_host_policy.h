// The hosts a server may call REST services on for its clients: "HOST[:PORT]" entries, where a
// leading "*." allows every sub-domain. Without entries the server makes no REST calls at all.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace webdb {

// The error text of a REST command on a server that allows no host.
inline constexpr const char* kRESTNotEnabledText = "REST calls are not enabled on this server";

class TRESTHostPolicy {
public:
  // Adds "HOST[:PORT]", "*.DOMAIN[:PORT]" or "[IPv6][:PORT]"; no port allows every port.
  // Raises EConvertError for an empty host, a bad port or a blank inside the entry.
  void Allow(std::string_view entry);
  [[nodiscard]] bool Enabled() const { return !entries_.empty(); }
  // "" when a connection to scheme://host:port is allowed, otherwise why it is not. Only http
  // and https are ever allowed; host letters compare without case, a final dot is ignored.
  [[nodiscard]] std::string Check(const std::string& scheme, const std::string& host,
                                  int port) const;

private:
  struct Entry {
    std::string host;  // lower case, no final dot; for a wildcard the part after "*."
    bool sub_domains = false;
    int port = 0;  // 0: any port
  };
  std::vector<Entry> entries_;
};

}  // namespace webdb
