#include <bit>
#include <cstdint>

#include "core/text_convert.h"
#include "core/text_simd.h"

namespace kolvera {
namespace {

constexpr char16_t replacementChar = 0xFFFD;

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::optional<std::size_t> utf8ToUtf16(std::string_view text, char16_t* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  char16_t* const start = out;
  std::size_t i = 0;
  while (i < size) {
#ifdef KOLVERA_TEXT_SSE2
    // Sixteen bytes widened at once. Each byte gives at most one unit, so
    // the output is never ahead of the input and the sixteen units fit.
    if (i + 16 <= size) {
      const __m128i zero = _mm_setzero_si128();
      const __m128i v =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                       _mm_unpacklo_epi8(v, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8),
                       _mm_unpackhi_epi8(v, zero));
      const unsigned stop = static_cast<unsigned>(
          _mm_movemask_epi8(v) | _mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
      if (stop == 0) {
        i += 16;
        out += 16;
        continue;
      }
      const int ascii = std::countr_zero(stop);
      i += ascii;
      out += ascii;
    }
#endif
    const unsigned char lead = in[i];
    if (lead < 0x80) {
      if (lead == 0) return std::nullopt;
      *out++ = lead;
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
      *out++ = replacementChar;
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
      const unsigned char byte = in[i + taken];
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
      *out++ = replacementChar;
    } else if (cp >= 0x10000) {
      cp -= 0x10000;
      *out++ = static_cast<char16_t>(0xD800 + (cp >> 10));
      *out++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      *out++ = static_cast<char16_t>(cp);
    }
  }
  return static_cast<std::size_t>(out - start);
}

std::optional<std::u16string> utf8ToUtf16(std::string_view text) {
  std::u16string out(text.size(), u'\0');
  const std::optional<std::size_t> length = utf8ToUtf16(text, out.data());
  if (!length) return std::nullopt;
  out.resize(*length);
  return out;
}

}  // namespace kolvera
