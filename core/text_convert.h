// Text conversion between the program's UTF-8 and the UTF-16 that Windows and
// WebView2 speak. Portable: char16_t here, wchar_t only at the Windows edge.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kolvera {

// UTF-8 to UTF-16. The result's c_str() is the NUL-terminated form handed to
// Windows. A text that holds U+0000 has no NUL-terminated form and gives
// nothing. Ill-formed UTF-8 sequences become U+FFFD, one for each maximal
// subpart of a well-formed sequence.
std::optional<std::u16string> utf8ToUtf16(std::string_view text);

// The same conversion into storage of the caller's: `out` has room for
// text.size() code units (never more are needed). Returns the number of code
// units written, or nothing when `text` holds U+0000 (`out` then holds an
// unspecified part of the text).
std::optional<std::size_t> utf8ToUtf16(std::string_view text, char16_t* out);

// UTF-16 to UTF-8, up to the first U+0000 (or the end of the view). An
// unpaired surrogate becomes U+FFFD. A null pointer gives an empty text.
// Nothing is read past the terminating U+0000 or the end of the view.
std::string utf16ToUtf8(const char16_t* text);
std::string utf16ToUtf8(std::u16string_view text);

// The same conversion of a NUL-terminated text into `storage`, which is
// grown as needed and never shrunk, so that storage kept from one text to
// the next is reused. Returns the converted text, which begins at
// storage.data(); what storage holds past it is unspecified.
std::string_view utf16ToUtf8(const char16_t* text, std::string& storage);

}  // namespace kolvera
