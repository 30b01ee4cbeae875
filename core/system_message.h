// The system's own text for an error code, as log lines quote it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kolvera {

// Language ids as FormatMessageW takes them.
inline constexpr std::uint32_t englishUnitedStates = 0x0409;
// Not a language: asks the system to search its own order (the thread's,
// the user's and the system's default language, then US English). On a
// Windows without the English message table this is what finds the text.
inline constexpr std::uint32_t systemLanguageSearch = 0;

// The text the system's message table holds for `code` in `language`, as
// UTF-8; nothing when it has none there.
using MessageLookup = std::function<std::optional<std::string>(
    std::uint32_t code, std::uint32_t language)>;

// The text for `code` in US English where the system has it, else in the
// first language of the system's own search, with trailing carriage returns
// and line feeds removed; "winapi error #<code in decimal>" when the system
// has no text for it.
std::string systemMessageText(std::uint32_t code, const MessageLookup& lookup);

}  // namespace kolvera
