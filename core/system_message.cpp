/*
 * Picks the first usable text a caller-supplied lookup gives for an error code.
 */
#include "core/system_message.h"

namespace kolvera {

std::string systemMessageText(std::uint32_t code, const MessageLookup& lookup) {
  for (const std::uint32_t language :
       {englishUnitedStates, systemLanguageSearch}) {
    std::optional<std::string> text = lookup(code, language);
    if (!text) continue;
    while (!text->empty() && (text->back() == '\r' || text->back() == '\n')) {
      text->pop_back();
    }
    // Text that was only line breaks is empty by now and counts as missing.
    if (!text->empty()) return *text;
  }
  return "winapi error #" + std::to_string(code);
}

}  // namespace kolvera
