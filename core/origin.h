// Web origins (scheme, host, port) as RFC 6454 defines them for URLs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kolvera {

struct Origin {
  std::string scheme;  // lower case
  std::string host;    // lower case
  int port = 0;        // the scheme's default port when the URL omits it
  friend bool operator==(const Origin&, const Origin&) = default;
};

// The origin of an absolute hierarchical URL; nothing for an address that
// does not parse or has no host.
std::optional<Origin> parseOrigin(std::string_view url);

// True only when both addresses parse and their origins are equal.
bool sameOrigin(std::string_view a, std::string_view b);

}  // namespace kolvera
