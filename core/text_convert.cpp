#include "core/text_convert.h"

#include <bit>
#include <cstdint>

// Every page message passes through both conversions, and most of its text
// is ASCII, so runs of ASCII go through SSE2 several units at a time. SSE2 is
// part of every x86-64 processor; MSVC does not define __SSE2__ for x64, so
// its own macro counts too (ARM64EC defines _M_X64 but is not x86).
#if defined(__SSE2__) || (defined(_M_X64) && !defined(_M_ARM64EC))
#define KOLVERA_TEXT_SSE2 1
#include <emmintrin.h>
#endif

namespace kolvera {
namespace {

constexpr char16_t replacementChar = 0xFFFD;

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }
bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Writes the UTF-8 form of a scalar value of at least U+0080 (never a
// surrogate) and returns the position after it.
char* putMultiByte(char* out, std::uint32_t cp) {
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return out + 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return out + 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return out + 4;
}

// The length of `text` up to its first U+0000, and a bound on its UTF-8
// length: one byte per unit and two more for every unit from U+0080 (a
// surrogate pair takes four bytes, at most three for a lone unit).
struct Utf16Extent {
  std::size_t units;
  std::size_t utf8Bound;
};

Utf16Extent measureUtf16(const char16_t* text, std::size_t size) {
  std::size_t i = 0;
  std::size_t ascii = 0;
#ifdef KOLVERA_TEXT_SSE2
  const __m128i zero = _mm_setzero_si128();
  const __m128i notAscii = _mm_set1_epi16(static_cast<short>(0xFF80));
  // Each 16-bit lane counts its ASCII units, two at most per round; the
  // lanes are added up before they could overflow.
  constexpr std::size_t roundsPerSum = 16384;
  while (i + 16 <= size) {
    __m128i counts = zero;
    std::size_t rounds = 0;
    for (; rounds < roundsPerSum && i + 16 <= size; ++rounds, i += 16) {
      const __m128i a =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
      const __m128i b =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + 8));
      const __m128i nul =
          _mm_or_si128(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
      if (_mm_movemask_epi8(nul) != 0) break;
      counts = _mm_sub_epi16(counts,
                             _mm_cmpeq_epi16(_mm_and_si128(a, notAscii), zero));
      counts = _mm_sub_epi16(counts,
                             _mm_cmpeq_epi16(_mm_and_si128(b, notAscii), zero));
    }
    alignas(16) std::uint16_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), counts);
    for (std::uint16_t lane : lanes) ascii += lane;
    if (rounds < roundsPerSum) break;  // a U+0000 ahead, or the tail
  }
#endif
  for (; i < size; ++i) {
    const char16_t unit = text[i];
    if (unit == 0) break;
    ascii += unit < 0x80;
  }
  return {i, i + 2 * (i - ascii)};
}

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

std::string utf16ToUtf8(const char16_t* text) {
  if (text == nullptr) return {};
  // The end is known only once the terminator is found; reading ahead in
  // blocks could pass it.
  // Four units a round, each looked at only once the one before it is
  // known not to end the text.
  std::size_t size = 0;
  for (;; size += 4) {
    if (text[size] == 0) break;
    if (text[size + 1] == 0) {
      size += 1;
      break;
    }
    if (text[size + 2] == 0) {
      size += 2;
      break;
    }
    if (text[size + 3] == 0) {
      size += 3;
      break;
    }
  }
  return utf16ToUtf8(std::u16string_view(text, size));
}

std::string utf16ToUtf8(std::u16string_view text) {
  const char16_t* in = text.data();
  const Utf16Extent extent = measureUtf16(in, text.size());
  const std::size_t size = extent.units;
  // Sized for the bound and cut to the real length at the end, so nothing is
  // checked for room or grown on the way.
  std::string result(extent.utf8Bound, '\0');
  char* out = result.data();
  std::size_t i = 0;
  while (i < size) {
#ifdef KOLVERA_TEXT_SSE2
    // Sixteen units narrowed at once, up to the first unit that is not
    // ASCII. Every unit left takes at least one byte of the bound, so the
    // sixteen bytes fit.
    const __m128i notAscii = _mm_set1_epi16(static_cast<short>(0xFF80));
    while (i + 16 <= size) {
      const __m128i a =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      const __m128i b =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 8));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(a, b));
      // One bit per unit that is not ASCII, in text order.
      const __m128i zero = _mm_setzero_si128();
      const unsigned stop =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(
              _mm_cmpeq_epi16(_mm_and_si128(a, notAscii), zero),
              _mm_cmpeq_epi16(_mm_and_si128(b, notAscii), zero)))) ^
          0xFFFFu;
      const int run = stop == 0 ? 16 : std::countr_zero(stop);
      i += run;
      out += run;
      if (stop != 0) break;
    }
    if (i == size) break;
#endif
    // Then unit by unit up to the next ASCII unit (or, at the tail, one
    // ASCII unit).
    do {
      const char16_t unit = in[i];
      if (unit < 0x80) {
        *out++ = static_cast<char>(unit);
        ++i;
      } else if (unit < 0x800) {
        out[0] = static_cast<char>(0xC0 | (unit >> 6));
        out[1] = static_cast<char>(0x80 | (unit & 0x3F));
        out += 2;
        ++i;
      } else if (isHighSurrogate(unit) && i + 1 < size &&
                 isLowSurrogate(in[i + 1])) {
        const std::uint32_t cp =
            0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) +
            (static_cast<std::uint32_t>(in[i + 1]) - 0xDC00);
        out = putMultiByte(out, cp);
        i += 2;
      } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
        out = putMultiByte(out, replacementChar);
        ++i;
      } else {
        out = putMultiByte(out, unit);
        ++i;
      }
    } while (i < size && in[i] >= 0x80);
  }
  result.resize(static_cast<std::size_t>(out - result.data()));
  return result;
}

}  // namespace kolvera
