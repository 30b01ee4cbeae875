// Names (paths, registry values) as the portable code holds them: WTF-8,
// the UTF-8 form extended to unpaired surrogates, so that any UTF-16 text
// Windows hands out comes back as the very same code units. A path that
// held U+FFFD instead of an unpaired surrogate would name another folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kolvera {

// UTF-16 to WTF-8: a surrogate pair becomes one four-byte sequence, an
// unpaired surrogate the three bytes its code point would take in UTF-8.
// Every code unit is kept, U+0000 included.
std::string wtf8FromUtf16(std::u16string_view text);

// WTF-8 to UTF-16, the exact inverse of wtf8FromUtf16; a surrogate written
// on its own is its own code unit, so texts joined in WTF-8 give their code
// units joined. Nothing for bytes that are no such form (ill-formed or
// overlong) or for U+0000, since neither can be handed to Windows as a
// name.
std::optional<std::u16string> utf16FromWtf8(std::string_view text);

}  // namespace kolvera
