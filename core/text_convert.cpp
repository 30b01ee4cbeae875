#include "core/text_convert.h"

#include <cstdint>

namespace kolvera {
namespace {

constexpr char16_t replacementChar = 0xFFFD;

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Appends the UTF-8 form of a scalar value (never a surrogate).
void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::optional<std::u16string> utf8ToUtf16(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;

  std::u16string out;
  out.reserve(text.size());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out += static_cast<char16_t>(lead);
      ++i;
      continue;
    }

    // The allowed range of the second byte depends on the lead byte; this is
    // what rules out overlong forms, surrogates and values above U+10FFFF
    // (the well-formed sequences of the Unicode standard, table 3-7).
    int length = 0;
    unsigned char secondLow = 0x80;
    unsigned char secondHigh = 0xBF;
    std::uint32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      cp = lead & 0x0F;
      if (lead == 0xE0) secondLow = 0xA0;
      if (lead == 0xED) secondHigh = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      cp = lead & 0x07;
      if (lead == 0xF0) secondLow = 0x90;
      if (lead == 0xF4) secondHigh = 0x8F;
    } else {
      // A stray continuation byte or a byte that never starts a sequence.
      out += replacementChar;
      ++i;
      continue;
    }

    // A broken sequence yields one U+FFFD for its longest well-formed prefix
    // (the "maximal subpart"); the byte that broke it starts afresh.
    std::size_t taken = 1;
    bool complete = true;
    for (int k = 1; k < length; ++k) {
      if (i + taken >= size) {
        complete = false;
        break;
      }
      const auto byte = static_cast<unsigned char>(text[i + taken]);
      const bool inRange = k == 1 ? (byte >= secondLow && byte <= secondHigh)
                                  : isContinuation(byte);
      if (!inRange) {
        complete = false;
        break;
      }
      cp = (cp << 6) | (byte & 0x3F);
      ++taken;
    }
    i += taken;
    if (!complete) {
      out += replacementChar;
    } else if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string utf16ToUtf8(const char16_t* text) {
  if (text == nullptr) return {};
  return utf16ToUtf8(std::u16string_view(text));
}

std::string utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size; ++i) {
    const char16_t unit = text[i];
    if (unit == 0) break;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < size &&
        text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      const std::uint32_t cp =
          0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) +
          (static_cast<std::uint32_t>(text[i + 1]) - 0xDC00);
      appendUtf8(out, cp);
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      appendUtf8(out, replacementChar);
    } else {
      appendUtf8(out, unit);
    }
  }
  return out;
}

}  // namespace kolvera
