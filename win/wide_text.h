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

// A NUL-terminated wide text; nothing when `text` holds U+0000. Converted
// straight into the wide string: every script the page is answered with
// comes this way.
inline std::optional<std::wstring> toWide(std::string_view text) {
  std::wstring wide(text.size(), L'\0');
  const std::optional<std::size_t> length =
      utf8ToUtf16(text, reinterpret_cast<char16_t*>(wide.data()));
  if (!length) return std::nullopt;
  wide.resize(*length);
  return wide;
}

// The same conversion into `storage`, kept by the caller from one text to
// the next so that a text converted over and over (the reply to every page
// message) does not allocate each time. Returns the NUL-terminated text at
// storage.data(), or null when `text` holds U+0000.
inline const wchar_t* toWide(std::string_view text, std::wstring& storage) {
  if (storage.size() <= text.size()) storage.resize(text.size() + 1);
  const std::optional<std::size_t> length =
      utf8ToUtf16(text, reinterpret_cast<char16_t*>(storage.data()));
  if (!length) return nullptr;
  storage[*length] = L'\0';
  return storage.c_str();
}

// The same code units, as the portable code takes them.
inline const char16_t* asUtf16(const wchar_t* text) {
  return reinterpret_cast<const char16_t*>(text);
}

// Up to the first U+0000; a null pointer gives an empty text.
inline std::string fromWide(const wchar_t* text) {
  return utf16ToUtf8(asUtf16(text));
}

}  // namespace kolvera
