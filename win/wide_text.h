// Windows only. The program's UTF-8 texts at the Windows edge, where
// wchar_t is the 16-bit UTF-16 code unit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/text_convert.h"

namespace kolvera {

static_assert(sizeof(wchar_t) == sizeof(char16_t),
              "Windows' wchar_t is a UTF-16 code unit");

// A NUL-terminated wide text; nothing when `text` holds U+0000.
inline std::optional<std::wstring> toWide(std::string_view text) {
  std::optional<std::u16string> converted = utf8ToUtf16(text);
  if (!converted) return std::nullopt;
  return std::wstring(converted->begin(), converted->end());
}

// Up to the first U+0000; a null pointer gives an empty text.
inline std::string fromWide(const wchar_t* text) {
  return utf16ToUtf8(reinterpret_cast<const char16_t*>(text));
}

}  // namespace kolvera
