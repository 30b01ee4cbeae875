#include "core/origin.h"

#include <array>

namespace kolvera {
namespace {

bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char toLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

struct SchemeInfo {
  std::string_view name;
  int defaultPort;
};

// Schemes that browsers parse specially: a backslash separates like a slash.
constexpr std::array<SchemeInfo, 6> specialSchemes{{
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
    {"ftp", 21},
    {"file", -1},
}};

const SchemeInfo* findSpecial(std::string_view scheme) {
  for (const SchemeInfo& info : specialSchemes) {
    if (info.name == scheme) return &info;
  }
  return nullptr;
}

// Digits only, at most 65535; leading zeros allowed as browsers allow them.
std::optional<int> parsePort(std::string_view text) {
  int value = 0;
  for (char c : text) {
    if (!isDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > 65535) return std::nullopt;
  }
  return value;
}

// A registered name of plain ASCII letters, digits, hyphens and dots, lower
// cased with one trailing dot removed. Anything else (percent escapes,
// non-ASCII names that would need IDNA, underscores, spaces) is refused
// rather than interpreted: a refused host simply never matches.
std::optional<std::string> parseRegisteredName(std::string_view text) {
  if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  std::string host;
  host.reserve(text.size());
  for (char c : text) {
    if (!isAsciiLetter(c) && !isDigit(c) && c != '-' && c != '.') {
      return std::nullopt;
    }
    host += toLower(c);
  }
  return host;
}

// "[...]" holding hex digits, colons and dots (an embedded IPv4 tail);
// kept with its brackets, lower cased. The address is not canonicalised.
std::optional<std::string> parseIpv6Literal(std::string_view text) {
  if (text.size() < 3 || text.front() != '[' || text.back() != ']') {
    return std::nullopt;
  }
  std::string host = "[";
  bool hasColon = false;
  for (char c : text.substr(1, text.size() - 2)) {
    if (c == ':') {
      hasColon = true;
    } else if (!isHexDigit(c) && c != '.') {
      return std::nullopt;
    }
    host += toLower(c);
  }
  if (!hasColon) return std::nullopt;
  host += ']';
  return host;
}

}  // namespace

std::optional<Origin> parseOrigin(std::string_view url) {
  // Scheme: a letter, then letters, digits, '+', '-', '.', up to ':'.
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !isAsciiLetter(url[0])) {
    return std::nullopt;
  }
  Origin origin;
  for (char c : url.substr(0, colon)) {
    if (!isAsciiLetter(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') {
      return std::nullopt;
    }
    origin.scheme += toLower(c);
  }
  const SchemeInfo* special = findSpecial(origin.scheme);
  // A file URL's origin is opaque: no two file pages share one.
  if (special != nullptr && special->defaultPort < 0) return std::nullopt;

  const auto isSlash = [special](char c) {
    return c == '/' || (special != nullptr && c == '\\');
  };
  std::string_view rest = url.substr(colon + 1);
  // Only hierarchical URLs ("scheme://authority...") have a tuple origin;
  // "about:", "data:", "mailto:" and the like are opaque.
  if (rest.size() < 2 || !isSlash(rest[0]) || !isSlash(rest[1])) {
    return std::nullopt;
  }
  rest.remove_prefix(2);

  std::size_t authorityEnd = 0;
  while (authorityEnd < rest.size()) {
    const char c = rest[authorityEnd];
    if (isSlash(c) || c == '?' || c == '#') break;
    ++authorityEnd;
  }
  std::string_view authority = rest.substr(0, authorityEnd);

  // User information is everything up to the last '@'; the host follows it.
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view hostText = authority;
  std::optional<std::string_view> portText;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    hostText = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      portText = after.substr(1);
    }
  } else {
    const std::size_t portColon = authority.find(':');
    if (portColon != std::string_view::npos) {
      hostText = authority.substr(0, portColon);
      portText = authority.substr(portColon + 1);
    }
  }

  const std::optional<std::string> host =
      !hostText.empty() && hostText.front() == '['
          ? parseIpv6Literal(hostText)
          : parseRegisteredName(hostText);
  if (!host) return std::nullopt;
  origin.host = *host;

  const int defaultPort = special != nullptr ? special->defaultPort : -1;
  if (portText && !portText->empty()) {
    const std::optional<int> port = parsePort(*portText);
    if (!port) return std::nullopt;
    origin.port = *port;
  } else {
    origin.port = defaultPort;
  }
  return origin;
}

bool sameOrigin(std::string_view a, std::string_view b) {
  const std::optional<Origin> first = parseOrigin(a);
  if (!first) return false;
  const std::optional<Origin> second = parseOrigin(b);
  return second && *first == *second;
}

std::string originText(const Origin& origin) {
  std::string text = origin.scheme;
  text.append("://").append(origin.host);
  const SchemeInfo* special = findSpecial(origin.scheme);
  if (origin.port != (special != nullptr ? special->defaultPort : -1)) {
    text.append(":").append(std::to_string(origin.port));
  }
  return text;
}

}  // namespace kolvera
