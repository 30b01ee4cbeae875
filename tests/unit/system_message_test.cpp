#include "core/system_message.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

namespace kolvera {
namespace {

constexpr std::uint32_t accessDenied = 0x80070005;
constexpr std::uint32_t russian = 0x0419;
// FormatMessageW's language 0: search the system's languages in order.
constexpr std::uint32_t anyLanguage = 0;

// A system's message table: the texts it holds per language. Asked for
// language 0 it answers as FormatMessageW documents: the first of its own
// languages, in the system's search order, that has the text.
struct MessageTable {
  std::map<std::uint32_t, std::string> byLanguage;
  std::uint32_t defaultLanguage;

  std::optional<std::string> find(std::uint32_t language) const {
    if (language == anyLanguage) {
      for (std::uint32_t candidate : {defaultLanguage, englishUnitedStates}) {
        const auto found = byLanguage.find(candidate);
        if (found != byLanguage.end()) return found->second;
      }
      return std::nullopt;
    }
    const auto found = byLanguage.find(language);
    if (found == byLanguage.end()) return std::nullopt;
    return found->second;
  }
};

TEST(SystemMessageText, EnglishWhereThereElseTheSystemsOwnSearch) {
  const std::pair<MessageTable, std::string> cases[] = {
      // An English system.
      {{{{englishUnitedStates, "Access is denied.\r\n"}}, englishUnitedStates},
       "Access is denied."},
      // Russian with the English table too: English first.
      {{{{englishUnitedStates, "Access is denied.\r\n"},
         {russian, "Отказано в доступе.\r\n"}},
        russian},
       "Access is denied."},
      // A Russian Windows without the English message table: only the
      // system's own search finds the text.
      {{{{russian, "Отказано в доступе.\r\n"}}, russian},
       "Отказано в доступе."},
      // No text anywhere, or only line ends.
      {{{}, russian}, "winapi error #2147942405"},
      {{{{englishUnitedStates, "\r\n\r\n"}}, englishUnitedStates},
       "winapi error #2147942405"},
  };
  for (const auto& [table, expected] : cases) {
    const std::string text = systemMessageText(
        accessDenied, [&](std::uint32_t code, std::uint32_t language) {
          EXPECT_EQ(code, accessDenied);
          return table.find(language);
        });
    EXPECT_EQ(text, expected);
  }
}

}  // namespace
}  // namespace kolvera
