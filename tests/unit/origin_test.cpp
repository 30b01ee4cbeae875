#include "core/origin.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string_view>
#include <utility>

#include "core/settings.h"

namespace kolvera {

void PrintTo(const Origin& origin, std::ostream* os) {
  *os << origin.scheme << "://" << origin.host << ":" << origin.port;
}

namespace {

TEST(ParseOrigin, ReadsSchemeHostAndPort) {
  const std::pair<const char*, Origin> cases[] = {
      {"HTTP://Example.COM:8080/x", {"http", "example.com", 8080}},
      {"https://app.kolvera.com", {"https", "app.kolvera.com", 443}},
      {"http://h/", {"http", "h", 80}},
      {"ws://h", {"ws", "h", 80}},
      {"wss://h?q", {"wss", "h", 443}},
      {"ftp://h#f", {"ftp", "h", 21}},
      {"https://h:/", {"https", "h", 443}},
      {"https://h:00443", {"https", "h", 443}},
      {"https://h:0", {"https", "h", 0}},
      {"https://h:65535", {"https", "h", 65535}},
      {"https://h.", {"https", "h", 443}},
      {"Custom+x.y-z://Host:7/p", {"custom+x.y-z", "host", 7}},
      {"custom://host", {"custom", "host", -1}},
      {"http://[::1]", {"http", "[::1]", 80}},
      {"http://[::FFFF:1.2.3.4]:81/", {"http", "[::ffff:1.2.3.4]", 81}},
      {"https://u:p@[::1]:9", {"https", "[::1]", 9}},
      {"https://1.2.3.4/", {"https", "1.2.3.4", 443}},
  };
  for (const auto& [url, expected] : cases) {
    const std::optional<Origin> origin = parseOrigin(url);
    ASSERT_TRUE(origin.has_value()) << url;
    EXPECT_EQ(*origin, expected) << url;
  }
}

TEST(ParseOrigin, RefusesWhatHasNoTupleOrigin) {
  const char* const cases[] = {
      "",
      "garbage",
      ":",
      "//app.kolvera.com",
      "1http://h",
      "ht tp://h",
      " https://h",
      "about:blank",
      "data:text/html,<p>hi",
      "javascript:alert(1)",
      "mailto:ann@app.kolvera.com",
      "file:///C:/app.kolvera.com/index.html",
      "file://app.kolvera.com/share",
      "https:app.kolvera.com",  // browsers accept it; refusing is safe
      "https:/app.kolvera.com",
      "https://",
      "https:///app.kolvera.com",
      "https://user@",
      "https://.",
      "https://h:65536",
      "https://h:99999999999999999999",
      "https://h:-1",
      "https://h:443x",
      "https://h:1:2",
      "https://h :443",
      "https://%61pp.kolvera.com",
      "https://\xD0\xB0pp.kolvera.com",  // Cyrillic a
      "https://app_kolvera.com",
      "https://[::1",
      "https://[::1]x",
      "https://[]",
      "https://[zz::1]",
      "https://[1.2.3.4]",
  };
  for (const char* url : cases) {
    EXPECT_FALSE(parseOrigin(url).has_value()) << url;
  }
}

// Addresses compared with the application's own, as the permission answers
// compare them.
TEST(SameOrigin, AgainstApplicationAddress) {
  const std::pair<const char*, bool> cases[] = {
      {"https://app.kolvera.com", true},
      {"https://app.kolvera.com/", true},
      {"https://app.kolvera.com/chat/42?x=1#top", true},
      {"HTTPS://APP.Kolvera.COM/Path", true},
      {"https://app.kolvera.com:443/", true},
      {"https://app.kolvera.com:/", true},
      {"https://app.kolvera.com./", true},
      {"https://ann:secret@app.kolvera.com/", true},
      // The host follows the last '@'; what precedes it is user information.
      {"https://evil.com@app.kolvera.com/", true},
      {"https://a@b@app.kolvera.com", true},
      {"https://app.kolvera.com@evil.com/", false},
      {"https://app.kolvera.com:443@evil.com/", false},
      // A backslash ends the authority of an https address, as in browsers.
      {"https:\\\\app.kolvera.com\\x", true},
      {"https://app.kolvera.com\\@evil.com/", true},
      {"https://evil.com\\@app.kolvera.com/", false},
      {"https://evil.com/@app.kolvera.com/", false},
      {"https://evil.com?@app.kolvera.com", false},
      {"https://evil.com#@app.kolvera.com", false},
      {"https://app.kolvera.com:8443/", false},
      {"http://app.kolvera.com/", false},
      {"http://app.kolvera.com:443/", false},
      {"wss://app.kolvera.com/", false},
      {"https://app.kolvera.com.evil.com/", false},
      {"https://evilapp.kolvera.com/", false},
      {"https://www.app.kolvera.com/", false},
      {"https://kolvera.com/", false},
      {"https://app.kolvera.com../", false},
      {"https://app.kolvera.co/", false},
      {"about:blank", false},
      {"data:text/html,https://app.kolvera.com", false},
      {"file:///app.kolvera.com", false},
      {"", false},
  };
  for (const auto& [url, expected] : cases) {
    EXPECT_EQ(sameOrigin(url, appUrl), expected) << url;
    EXPECT_EQ(sameOrigin(appUrl, url), expected) << url;
  }
}

TEST(SameOrigin, FalseWhenNeitherParses) {
  EXPECT_FALSE(sameOrigin("about:blank", "about:blank"));
  EXPECT_FALSE(sameOrigin("", ""));
  EXPECT_TRUE(sameOrigin("custom://h/a", "CUSTOM://H/b"));
}

TEST(OriginText, LeavesOutOnlyTheDefaultPort) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://App.Kolvera.com/x?y", "https://app.kolvera.com"},
      {"https://app.kolvera.com:443", "https://app.kolvera.com"},
      {"https://app.kolvera.com:8443/", "https://app.kolvera.com:8443"},
      {"http://[::1]:80/", "http://[::1]"},
      {"http://localhost:443/", "http://localhost:443"},
      {"custom://h/a", "custom://h"},
  };
  for (const auto& [address, text] : cases) {
    const std::optional<Origin> origin = parseOrigin(address);
    ASSERT_TRUE(origin) << address;
    EXPECT_EQ(originText(*origin), text);
  }
}

}  // namespace
}  // namespace kolvera
