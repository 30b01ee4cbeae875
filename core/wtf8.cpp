/*
 * Converts names between UTF-16 and WTF-8 with two stateless functions that undo each other.
 * Encoding accepts any input, while decoding is strict and gives up on the whole text at the first
 * bad sequence, so no partial name ever comes back.
 */
#include "core/wtf8.h"

namespace kolvera {

std::string wtf8FromUtf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // The bounds test comes first, so a high surrogate at the end of the text falls through and is
    // encoded alone.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() &&
        text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // For example, D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // Unpaired surrogates take this branch too: D800 becomes ED A0 80.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::optional<std::u16string> utf16FromWtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  const auto byte = [&text](std::size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  const auto continuation = [&](std::size_t i) {
    return i < text.size() && (byte(i) & 0xC0) == 0x80;
  };
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = byte(i);
    char32_t c = 0;
    std::size_t length = 0;
    // Smallest value that needs this length; E0 80 AF decodes to 0x2F, below 0x800, and is refused
    // as overlong.
    char32_t least = 0;
    if (lead < 0x80) {
      c = lead;
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      c = lead & 0x1F;
      length = 2;
      least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      c = lead & 0x0F;
      length = 3;
      least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      c = lead & 0x07;
      length = 4;
      least = 0x10000;
    } else {
      return std::nullopt;
    }
    for (std::size_t k = 1; k < length; ++k) {
      // The helper checks the index before reading, so a sequence cut off by the end of the text
      // fails here.
      if (!continuation(i + k)) return std::nullopt;
      c = (c << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms and code points past U+10FFFF name nothing. A
    // surrogate, paired or not, is its own code unit, so joined texts give
    // the joined code units.
    if (c < least || c > 0x10FFFF || c == 0) return std::nullopt;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += length;
  }
  return out;
}

}  // namespace kolvera
