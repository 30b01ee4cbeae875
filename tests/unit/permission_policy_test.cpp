/*
 * Builds policies from one address each and asks them to decide on a permission kind and a page
 * address, either of which may be absent. The expected answer is allow only for the clipboard-read
 * kind on a page whose scheme, host and port match the policy's address. The other inputs tried,
 * including absent and out-of-range ones, expect the default state.
 */
#include "page/permission_policy.h"

#include <gtest/gtest.h>

#include <string>

#include "core/settings.h"

namespace kolvera {
namespace {

// The kinds the control defines, unknown to the program or not.
constexpr std::int32_t firstKind = 0;
// Both ends are included, so the loop below tries 14 kinds per page and expects allow for at most
// one.
constexpr std::int32_t lastKind = 13;

TEST(PermissionPolicy, AllowsOnlyClipboardReadToTheTrustedOrigin) {
  const PermissionPolicy policy{appUrl};
  // The origin is scheme, host and port. Port 443 is what https implies, so writing it out still
  // matches, while 8443 or plain http does not. Text before an @ is user information, so only the
  // name after it counts as the host.
  const std::pair<const char*, bool> pages[] = {
      {"https://app.kolvera.com/", true},
      {"HTTPS://App.Kolvera.Com:443/chat?x#y", true},
      {"https://evil.com@app.kolvera.com/", true},
      {"http://app.kolvera.com/", false},
      {"https://app.kolvera.com:8443/", false},
      {"https://app.kolvera.com.evil.com/", false},
      {"https://app.kolvera.com@evil.com/", false},
      {"https://evil.com/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& [page, trusted] : pages) {
    for (std::int32_t kind = firstKind; kind <= lastKind; ++kind) {
      const std::int32_t expected =
          trusted && kind == permissionKindClipboardRead
              ? permissionStateAllow
              : permissionStateDefault;
      EXPECT_EQ(policy.decide(kind, std::string_view(page)), expected)
          << "kind " << kind << " page " << page;
    }
  }
}

TEST(PermissionPolicy, UnreadableRequestGetsDefault) {
  const PermissionPolicy policy{appUrl};
  // The address alone would match, so the absent kind decides the result.
  EXPECT_EQ(policy.decide(std::nullopt, std::string_view(appUrl)),
            permissionStateDefault);
  EXPECT_EQ(policy.decide(permissionKindClipboardRead, std::nullopt),
            permissionStateDefault);
  EXPECT_EQ(policy.decide(std::nullopt, std::nullopt), permissionStateDefault);
  EXPECT_EQ(policy.decide(-1, std::string_view(appUrl)),
            permissionStateDefault);
}

TEST(PermissionPolicy, TrustedOriginComesFromThePolicy) {
  const PermissionPolicy other{"https://example.org:8443/start"};
  EXPECT_EQ(other.decide(permissionKindClipboardRead,
                         std::string_view("https://EXAMPLE.org:8443/x")),
            permissionStateAllow);
  EXPECT_EQ(other.decide(permissionKindClipboardRead, std::string_view(appUrl)),
            permissionStateDefault);
  // An unparsable trusted address trusts nobody, not even itself.
  const PermissionPolicy broken{"about:blank"};
  EXPECT_EQ(broken.decide(permissionKindClipboardRead,
                          std::string_view("about:blank")),
            permissionStateDefault);
}

}  // namespace
}  // namespace kolvera
