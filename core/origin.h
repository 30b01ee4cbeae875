// Web origins (scheme, host, port) as RFC 6454 defines them for URLs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kolvera {

struct Origin {
  std::string scheme;  // lower case
  std::string host;    // lower case
  // The URL's port; when it names none (or an empty one), the scheme's
  // default (http and ws 80, https and wss 443, ftp 21), or -1 for a scheme
  // without a default.
  int port = -1;
  friend bool operator==(const Origin&, const Origin&) = default;
};

// The origin of an absolute hierarchical URL ("scheme://authority..."), with
// the authority read as browsers read it: it ends at the first '/', '?' or
// '#' (or '\\' for the special schemes), and user information up to its last
// '@' is dropped. Nothing for an address that does not parse, has no host, or
// has an opaque origin ("about:", "data:", "file:"). Hosts are compared as
// written, without IDNA or IP address canonicalisation, so only plain ASCII
// names (letters, digits, '-', '.', one trailing dot ignored) and bracketed
// IPv6 literals are accepted; anything else gives nothing.
std::optional<Origin> parseOrigin(std::string_view url);

// True only when both addresses parse and their origins are equal.
bool sameOrigin(std::string_view a, std::string_view b);

// An origin written as an address, the port left out when it is the
// scheme's default: "https://app.kolvera.com", "https://host:8443".
std::string originText(const Origin& origin);

}  // namespace kolvera
