// The answers the view gives to permission requests from pages.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kolvera {

// Values of the WebView2 permission enums that the program names.
inline constexpr std::int32_t permissionKindClipboardRead = 6;
inline constexpr std::int32_t permissionStateDefault = 0;
inline constexpr std::int32_t permissionStateAllow = 1;

struct PermissionPolicy {
  // The page origin whose requests the table answers.
  std::string_view trustedUrl;

  // The state to set for a request of `kind` from `pageUrl`. Kinds in the
  // table get their entry only for pages of the trusted origin; everything
  // else, also an unreadable kind or address, gets the default state, which
  // leaves the decision to the control's own prompt.
  std::int32_t decide(std::optional<std::int32_t> kind,
                      std::optional<std::string_view> pageUrl) const;
};

}  // namespace kolvera
