/*
 * Looks a request's kind up in a constant table and compares origins only once the kind is found
 * there.
 */
#include "page/permission_policy.h"

#include <array>
#include <utility>

#include "core/origin.h"

namespace kolvera {
namespace {

// Kind -> state for requests from the trusted origin.
constexpr std::array<std::pair<std::int32_t, std::int32_t>, 1> permissionTable{{
    {permissionKindClipboardRead, permissionStateAllow},
}};

}  // namespace

std::int32_t PermissionPolicy::decide(
    std::optional<std::int32_t> kind,
    std::optional<std::string_view> pageUrl) const {
  // Both optionals are dereferenced below, so this test has to come first.
  if (!kind || !pageUrl) return permissionStateDefault;
  for (const auto& [entryKind, state] : permissionTable) {
    if (entryKind == *kind) {
      // Returns on either outcome, so a second row for the same kind would never be reached.
      return sameOrigin(*pageUrl, trustedUrl) ? state : permissionStateDefault;
    }
  }
  return permissionStateDefault;
}

}  // namespace kolvera
