// Windows only. The program's UTF-8 texts at the Windows edge, where
// wchar_t is the 16-bit UTF-16 code unit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/text_convert.h"
#include "core/wtf8.h"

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

// A name Windows handed out (a path, a registry value) in the form the
// portable code holds names: WTF-8, which keeps an unpaired surrogate.
inline std::string wtf8FromWide(std::wstring_view text) {
  return wtf8FromUtf16(std::u16string_view(
      reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

// Back to the very code units wtf8FromWide was given; nothing for bytes that
// are no WTF-8 or that hold U+0000.
inline std::optional<std::wstring> wideFromWtf8(std::string_view text) {
  std::optional<std::u16string> units = utf16FromWtf8(text);
  if (!units) return std::nullopt;
  return std::wstring(reinterpret_cast<const wchar_t*>(units->data()),
                      units->size());
}

}  // namespace kolvera
