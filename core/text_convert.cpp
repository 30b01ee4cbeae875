#include "core/text_convert.h"

#include <bit>
#include <cstdint>
#include <cstring>

// Every page message passes through both conversions, and most of its text
// is ASCII, so runs of ASCII go through SSE2 several units at a time. SSE2 is
// part of every x86-64 processor; MSVC does not define __SSE2__ for x64, so
// its own macro counts too (ARM64EC defines _M_X64 but is not x86).
#if defined(__SSE2__) || (defined(_M_X64) && !defined(_M_ARM64EC))
#define KOLVERA_TEXT_SSE2 1
#include <emmintrin.h>
#endif

// For the small helpers of the block loops, which the size heuristics might
// otherwise leave as calls.
#if defined(__GNUC__) || defined(__clang__)
#define KOLVERA_TEXT_INLINE inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#define KOLVERA_TEXT_INLINE __forceinline
#else
#define KOLVERA_TEXT_INLINE inline
#endif

// For the one function that reads, on purpose, bytes past the end of its
// text within an aligned block (see terminatedLength): AddressSanitizer would
// report that read.
#if defined(__GNUC__) || defined(__clang__)
#define KOLVERA_TEXT_UNCHECKED_READ __attribute__((no_sanitize_address))
#elif defined(_MSC_VER)
#define KOLVERA_TEXT_UNCHECKED_READ __declspec(no_sanitize_address)
#else
#define KOLVERA_TEXT_UNCHECKED_READ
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

#ifdef KOLVERA_TEXT_SSE2
// One bit per 16-bit lane of `a` then `b` whose mask is set, in text order.
unsigned laneBits(__m128i a, __m128i b) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(a, b)));
}

// Writes eight units below U+0800, none of them U+0000, as one or two bytes
// each. Each unit goes out as one 16-bit store (an ASCII unit's second byte
// is overwritten by the next unit), so one byte past the result is written
// too.
KOLVERA_TEXT_INLINE char* putOneOrTwoBytes(char* out, __m128i units) {
  const __m128i lead =
      _mm_or_si128(_mm_srli_epi16(units, 6), _mm_set1_epi16(0xC0));
  const __m128i trail = _mm_or_si128(_mm_and_si128(units, _mm_set1_epi16(0x3F)),
                                     _mm_set1_epi16(0x80));
  const __m128i isAscii = _mm_cmplt_epi16(units, _mm_set1_epi16(0x80));
  // Little-endian: the lead byte is the low one, written first.
  const __m128i words = _mm_or_si128(
      _mm_and_si128(isAscii, units),
      _mm_andnot_si128(isAscii, _mm_or_si128(lead, _mm_slli_epi16(trail, 8))));
  alignas(16) std::uint16_t word[8];
  alignas(16) std::uint16_t length[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(word), words);
  _mm_store_si128(reinterpret_cast<__m128i*>(length),
                  _mm_add_epi16(_mm_set1_epi16(2), isAscii));
  const auto put = [&](int k) {
    std::memcpy(out, &word[k], 2);
    out += length[k];
  };
  put(0);
  put(1);
  put(2);
  put(3);
  put(4);
  put(5);
  put(6);
  put(7);
  return out;
}

// Writes the sixteen units `a` then `b`, of which the first `count` belong
// to the text, when all of those are ASCII or all below U+0800 (none of them
// U+0000), and returns `count`; otherwise writes only the ASCII run before
// the first other unit and returns its length. Any units past `count` must
// be ASCII: each of them takes one byte, taken back from the output. Up to
// 33 bytes are written past `out`.
KOLVERA_TEXT_INLINE std::size_t putBlock(char*& out, __m128i a, __m128i b,
                                         std::size_t count) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i below80 = _mm_set1_epi16(0x80);
  const __m128i below800 = _mm_set1_epi16(0x800);
  // Signed compares: units from U+8000 count as negative, so as neither.
  const __m128i aNonZero = _mm_cmpgt_epi16(a, zero);
  const __m128i bNonZero = _mm_cmpgt_epi16(b, zero);
  const unsigned ascii =
      laneBits(_mm_and_si128(aNonZero, _mm_cmplt_epi16(a, below80)),
               _mm_and_si128(bNonZero, _mm_cmplt_epi16(b, below80)));
  if (ascii == 0xFFFF) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(a, b));
    out += count;
    return count;
  }
  if (laneBits(_mm_and_si128(aNonZero, _mm_cmplt_epi16(a, below800)),
               _mm_and_si128(bNonZero, _mm_cmplt_epi16(b, below800))) ==
      0xFFFF) {
    out = putOneOrTwoBytes(out, a);
    out = putOneOrTwoBytes(out, b);
    out -= 16 - count;
    return count;
  }
  // The run ends within the text, as the units past it are ASCII.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(a, b));
  const auto run = static_cast<std::size_t>(std::countr_one(ascii));
  out += run;
  return run;
}
#endif

// The number of units before the terminating U+0000. Every message the page
// sends comes NUL-terminated, so its end is found a 16-byte block at a time.
// A block is read with an aligned load, which never crosses a page boundary
// and so cannot fault even where it reaches past the terminator; those bytes
// past the terminator (still within the same aligned block) are never used.
// AddressSanitizer would report that intended read, hence the attribute.
KOLVERA_TEXT_UNCHECKED_READ std::size_t terminatedLength(const char16_t* text) {
#ifdef KOLVERA_TEXT_SSE2
  const auto address = reinterpret_cast<std::uintptr_t>(text);
  // A unit split across two lanes cannot be compared as one; a char16_t
  // pointer is always even, but a stray one is still measured exactly.
  if ((address & 1) == 0) {
    const __m128i zero = _mm_setzero_si128();
    const auto* block =
        reinterpret_cast<const __m128i*>(address & ~std::uintptr_t{15});
    // Two mask bits per unit; the bits of the units before the text go. The
    // loads are written out here, not in a function of their own, so that the
    // attribute covers them.
    unsigned found = static_cast<unsigned>(_mm_movemask_epi8(
                         _mm_cmpeq_epi16(_mm_load_si128(block), zero))) &
                     (~0u << (address & 15));
    while (found == 0) {
      ++block;
      found = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(block), zero)));
    }
    return (reinterpret_cast<std::uintptr_t>(block) - address +
            static_cast<std::uintptr_t>(std::countr_zero(found))) /
           2;
  }
#endif
  std::size_t size = 0;
  while (text[size] != 0) ++size;
  return size;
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

namespace {

// Converts `text` into `result` from its start and returns the number of
// bytes written; `result` keeps whatever size it was grown to.
std::size_t convertInto(std::u16string_view text, std::string& result) {
  const char16_t* in = text.data();
  std::size_t size = text.size();
  // Room for the text with an eighth more for units that take more than
  // one byte, and 64 bytes for a block at the end; grown when a block or a
  // unit could need more than is left.
  if (result.size() < size + size / 8 + 64) result.resize(size + size / 8 + 64);
  char* out = result.data();
  const char* end = result.data() + result.size();
  const auto makeRoom = [&] {
    const auto written = static_cast<std::size_t>(out - result.data());
    result.resize(2 * result.size());
    out = result.data() + written;
    end = result.data() + result.size();
  };
  std::size_t i = 0;
  while (i < size) {
    if (end - out < 64) makeRoom();
#ifdef KOLVERA_TEXT_SSE2
    // Sixteen units at a time: narrowed when all are ASCII, one or two
    // bytes each when all are below U+0800 (Latin, Cyrillic, Greek and the
    // like mixed with ASCII, with no branch per unit), otherwise the ASCII
    // run up to the first other unit or U+0000.
    while (i + 16 <= size && end - out >= 64) {
      const std::size_t taken = putBlock(
          out, _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 8)), 16);
      i += taken;
      if (taken < 16) break;
    }
    // The last units, fewer than sixteen (much of a short message), are
    // copied into a block padded with ASCII units and go the same way,
    // without reading past the text.
    if (size - i < 16 && i < size && end - out >= 64) {
      const std::size_t count = size - i;
      alignas(16) char16_t tail[16];
      const __m128i padding = _mm_set1_epi16('x');
      _mm_store_si128(reinterpret_cast<__m128i*>(tail), padding);
      _mm_store_si128(reinterpret_cast<__m128i*>(tail + 8), padding);
      std::memcpy(tail, in + i, count * sizeof(char16_t));
      i += putBlock(out, _mm_load_si128(reinterpret_cast<const __m128i*>(tail)),
                    _mm_load_si128(reinterpret_cast<const __m128i*>(tail + 8)),
                    count);
    }
    if (i == size) break;
#endif
    // Then unit by unit up to the next ASCII unit (or, at the tail, one
    // ASCII unit), while there is room for one more.
    do {
      const char16_t unit = in[i];
      if (unit == 0) {
        size = i;
        break;
      }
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
    } while (i < size && in[i] >= 0x80 && end - out >= 4);
  }
  return static_cast<std::size_t>(out - result.data());
}

}  // namespace

std::string utf16ToUtf8(std::u16string_view text) {
  std::string result;
  result.resize(convertInto(text, result));
  return result;
}

std::string utf16ToUtf8(const char16_t* text) {
  if (text == nullptr) return {};
  return utf16ToUtf8(std::u16string_view(text, terminatedLength(text)));
}

std::string_view utf16ToUtf8(const char16_t* text, std::string& storage) {
  if (text == nullptr) return {};
  const std::size_t length =
      convertInto(std::u16string_view(text, terminatedLength(text)), storage);
  return std::string_view(storage.data(), length);
}

}  // namespace kolvera
