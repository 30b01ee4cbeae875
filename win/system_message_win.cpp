// Windows only.
#include "win/system_message_win.h"

#include <windows.h>

#include "core/system_message.h"
#include "win/wide_text.h"

namespace kolvera {

std::string systemMessage(std::uint32_t code) {
  return systemMessageText(
      code,
      [](std::uint32_t value,
         std::uint32_t language) -> std::optional<std::string> {
        constexpr DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                FORMAT_MESSAGE_FROM_SYSTEM |
                                FORMAT_MESSAGE_IGNORE_INSERTS;
        wchar_t* buffer = nullptr;
        // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function stores the address of its own
        // allocation in `buffer`, so it takes the pointer's address, cast to the declared type.
        const DWORD length =
            FormatMessageW(flags, nullptr, value, language,
                           reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        // Still null when the call failed, for instance because the table has no text in
        // `language`.
        if (!buffer) return std::nullopt;
        // FormatMessageW allocates with LocalAlloc.
        const std::wstring text(buffer, length);
        // The conversion below reads the copy, so the buffer can go first.
        LocalFree(buffer);
        return fromWide(text.c_str());
      });
}

}  // namespace kolvera
