#include "core/text_convert.h"

#include <algorithm>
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

// The UTF-8 form of eight units below U+0800, none of them U+0000, packed
// from the low end of each 64-bit lane: units 0 to 3 in the low lane, 4 to 7
// in the high one (four to eight bytes each). The units' one- or two-byte
// forms are merged a pair at a time and then two pairs at a time, each step
// shifting the later part by the length of the earlier one, so that no unit
// takes a branch or a store of its own.
KOLVERA_TEXT_INLINE __m128i packOneOrTwoBytes(__m128i units) {
  const __m128i isAscii = _mm_cmplt_epi16(units, _mm_set1_epi16(0x80));
  const __m128i lead =
      _mm_or_si128(_mm_srli_epi16(units, 6), _mm_set1_epi16(0xC0));
  const __m128i trail = _mm_or_si128(_mm_and_si128(units, _mm_set1_epi16(0x3F)),
                                     _mm_set1_epi16(0x80));
  // Little-endian: the lead byte is the low one, written first; an ASCII
  // unit's high byte is zero.
  const __m128i words = _mm_or_si128(
      _mm_and_si128(isAscii, units),
      _mm_andnot_si128(isAscii, _mm_or_si128(lead, _mm_slli_epi16(trail, 8))));
  // Pairs, in 32-bit lanes: the odd unit follows the even one's one or two
  // bytes. A pair takes 4 bytes less one for each ASCII unit.
  const __m128i evenAscii = _mm_srai_epi32(_mm_slli_epi32(isAscii, 16), 16);
  const __m128i oddAscii = _mm_srai_epi32(isAscii, 16);
  const __m128i odd = _mm_srli_epi32(words, 16);
  const __m128i pairs = _mm_or_si128(
      _mm_and_si128(words, _mm_set1_epi32(0xFFFF)),
      _mm_or_si128(_mm_and_si128(evenAscii, _mm_slli_epi32(odd, 8)),
                   _mm_andnot_si128(evenAscii, _mm_slli_epi32(odd, 16))));
  const __m128i pairLength =
      _mm_add_epi32(_mm_set1_epi32(4), _mm_add_epi32(evenAscii, oddAscii));
  // Two pairs, in 64-bit lanes: the odd pair follows the even one's two to
  // four bytes.
  const __m128i firstLength =
      _mm_shuffle_epi32(pairLength, _MM_SHUFFLE(2, 2, 0, 0));
  const __m128i second = _mm_srli_epi64(pairs, 32);
  const auto shiftedBy = [&](int bytes, __m128i shifted) {
    return _mm_and_si128(_mm_cmpeq_epi32(firstLength, _mm_set1_epi32(bytes)),
                         shifted);
  };
  return _mm_or_si128(
      _mm_and_si128(pairs, _mm_set_epi32(0, -1, 0, -1)),
      _mm_or_si128(_mm_or_si128(shiftedBy(2, _mm_slli_epi64(second, 16)),
                                shiftedBy(3, _mm_slli_epi64(second, 24))),
                   shiftedBy(4, _mm_slli_epi64(second, 32))));
}

// Writes the eight bytes of each 64-bit lane of `packed` and advances by the
// length of each lane's UTF-8 form: eight bytes less one for each ASCII unit
// among its four, whose bits are the low four of `asciiBits`.
KOLVERA_TEXT_INLINE void putPacked(char*& out, __m128i packed,
                                   unsigned asciiBits) {
  static constexpr unsigned char groupLength[16] = {8, 7, 7, 6, 7, 6, 6, 5,
                                                    7, 6, 6, 5, 6, 5, 5, 4};
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
  out += groupLength[asciiBits & 15];
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out),
                   _mm_unpackhi_epi64(packed, packed));
  out += groupLength[(asciiBits >> 4) & 15];
}

// Writes the sixteen units `a` then `b`, of which the first `count` belong
// to the text, when all of those are below U+0800 and none is U+0000, and
// returns `count`; otherwise writes only the ASCII run before the first
// other unit or U+0000 and returns its length. Any units past `count` must
// be ASCII: each of them takes one byte, taken back from the output. Up to
// 32 bytes are written past `out`.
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
    putPacked(out, packOneOrTwoBytes(a), ascii);
    putPacked(out, packOneOrTwoBytes(b), ascii >> 8);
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

// Writes the UTF-8 form of `unit`, with `next` when the two form a surrogate
// pair, and returns the number of units taken (1 or 2). `next` is U+0000
// where the text ends. An unpaired surrogate becomes U+FFFD. Up to four
// bytes are written.
KOLVERA_TEXT_INLINE std::size_t putUnit(char*& out, char16_t unit,
                                        char16_t next) {
  if (unit < 0x80) {
    *out++ = static_cast<char>(unit);
    return 1;
  }
  if (unit < 0x800) {
    out[0] = static_cast<char>(0xC0 | (unit >> 6));
    out[1] = static_cast<char>(0x80 | (unit & 0x3F));
    out += 2;
    return 1;
  }
  if (isHighSurrogate(unit) && isLowSurrogate(next)) {
    out = putMultiByte(
        out, 0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) +
                 (static_cast<std::uint32_t>(next) - 0xDC00));
    return 2;
  }
  const bool unpaired = isHighSurrogate(unit) || isLowSurrogate(unit);
  out = putMultiByte(out, unpaired ? replacementChar : unit);
  return 1;
}

// Bytes of room that every block step needs: a block of sixteen units
// writes at most 32 bytes past where it starts, and a step of one unit four.
constexpr std::ptrdiff_t blockRoom = 64;

// Grows `result`, into which `out` writes and which ends at `end`, to at
// least `size` bytes and at least twice its size, keeping what was written.
// The write position and the end stay local variables of the conversions
// (the compiler could not keep them in registers were they members reached
// through a reference, as every byte written might change them).
KOLVERA_TEXT_INLINE void grow(std::string& result, char*& out, const char*& end,
                              std::size_t size) {
  const auto written = static_cast<std::size_t>(out - result.data());
  result.resize(std::max(size, 2 * result.size()));
  out = result.data() + written;
  end = result.data() + result.size();
}

// The room to start a text of `units` code units with: one byte each and an
// eighth more for units that take more than one, with room for a block.
std::size_t roomFor(std::size_t units) {
  return units + units / 8 + static_cast<std::size_t>(blockRoom);
}

// Converts `text` into `result` from its start and returns the number of
// bytes written.
std::size_t convertInto(std::u16string_view text, std::string& result) {
  const char16_t* const in = text.data();
  const std::size_t size = text.size();
  if (result.size() < roomFor(size)) result.resize(roomFor(size));
  char* out = result.data();
  const char* end = result.data() + result.size();
  const auto written = [&] {
    return static_cast<std::size_t>(out - result.data());
  };
  std::size_t i = 0;
  while (i < size) {
    if (end - out < blockRoom) grow(result, out, end, 0);
#ifdef KOLVERA_TEXT_SSE2
    // Sixteen units at a time: narrowed when all are ASCII, one or two
    // bytes each when all are below U+0800 (Latin, Cyrillic, Greek and the
    // like mixed with ASCII), otherwise the ASCII run up to the first other
    // unit or U+0000.
    while (i + 16 <= size && end - out >= blockRoom) {
      const std::size_t taken = putBlock(
          out, _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 8)), 16);
      i += taken;
      if (taken < 16) break;
    }
    // The last units, fewer than sixteen, are copied into a block padded
    // with ASCII units and go the same way, without reading past the text.
    if (size - i < 16 && i < size && end - out >= blockRoom) {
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
      if (unit == 0) return written();
      i += putUnit(out, unit, i + 1 < size ? in[i + 1] : u'\0');
    } while (i < size && in[i] >= 0x80 && end - out >= 4);
  }
  return written();
}

#ifdef KOLVERA_TEXT_SSE2
// `units` with its lanes from `count` on (all when `count` is 0, none when
// it is 8 or more) replaced with ASCII padding.
__m128i padFrom(__m128i units, std::size_t count) {
  const __m128i index = _mm_set_epi16(7, 6, 5, 4, 3, 2, 1, 0);
  const __m128i kept =
      _mm_cmplt_epi16(index, _mm_set1_epi16(static_cast<short>(count)));
  return _mm_or_si128(_mm_and_si128(kept, units),
                      _mm_andnot_si128(kept, _mm_set1_epi16('x')));
}

// Whether `bytes` bytes from `address` lie within one memory page. Memory
// is mapped and protected in whole pages of 4 KiB (or multiples of it), so
// such a read cannot fault when its first byte can be read.
bool withinOnePage(const void* address, std::size_t bytes) {
  return (reinterpret_cast<std::uintptr_t>(address) & 4095) <= 4096 - bytes;
}

// Eight units from `text`, which may reach past the text's terminator but
// not past the page its first unit lies in. AddressSanitizer would report
// that intended read, hence the attribute (builds with it make this a call).
KOLVERA_TEXT_UNCHECKED_READ inline __m128i loadWithinPage(
    const char16_t* text) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
}
#endif

// Converts the NUL-terminated `text` into `result` from its start and
// returns the number of bytes written. Finding the end and converting are
// one pass: a block that holds the terminator is converted up to it, so a
// typical message is read once, with no separate search for its end.
std::size_t convertTerminatedInto(const char16_t* in, std::string& result) {
  if (result.size() < 4 * blockRoom) result.resize(4 * blockRoom);
  char* out = result.data();
  const char* end = result.data() + result.size();
  const auto written = [&] {
    return static_cast<std::size_t>(out - result.data());
  };
  std::size_t i = 0;
  for (;;) {
    // A long text is measured once, when it first outgrows the storage, so
    // that it grows once.
    if (end - out < blockRoom) {
      grow(result, out, end, written() + roomFor(terminatedLength(in + i)));
    }
#ifdef KOLVERA_TEXT_SSE2
    // Sixteen units at a time wherever they lie within one page; the units
    // from the terminator on are replaced with ASCII padding.
    // Sixteen units at a time wherever they lie within one page.
    while (end - out >= blockRoom && withinOnePage(in + i, 32)) {
      const __m128i a = loadWithinPage(in + i);
      const __m128i b = loadWithinPage(in + i + 8);
      const std::size_t taken = putBlock(out, a, b, 16);
      i += taken;
      if (taken == 16) continue;
      // The run stopped at a unit that is not ASCII or at U+0000. The block
      // that holds the terminator is converted once more, whole, with the
      // units from the terminator on as ASCII padding (the run gave one
      // byte per unit, so it is taken back exactly).
      const __m128i zero = _mm_setzero_si128();
      const unsigned zeros =
          laneBits(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
      if (zeros == 0) break;
      const auto count = static_cast<std::size_t>(std::countr_zero(zeros));
      if (taken == count) return written();
      out -= taken;
      i -= taken;
      const std::size_t last =
          putBlock(out, padFrom(a, count),
                   padFrom(b, count - std::min<std::size_t>(count, 8)), count);
      i += last;
      if (last == count) return written();
      break;
    }
#endif
    // Unit by unit up to the next ASCII unit (or one ASCII unit where a
    // block would cross into the next page), while there is room for one
    // more. A unit that is not U+0000 is followed by at least the
    // terminator, so the next unit can always be read.
    do {
      const char16_t unit = in[i];
      if (unit == 0) return written();
      i += putUnit(out, unit, in[i + 1]);
    } while (in[i] >= 0x80 && end - out >= 4);
  }
}

}  // namespace

std::string utf16ToUtf8(std::u16string_view text) {
  std::string result;
  result.resize(convertInto(text, result));
  return result;
}

std::string utf16ToUtf8(const char16_t* text) {
  if (text == nullptr) return {};
  std::string result;
  result.resize(convertTerminatedInto(text, result));
  return result;
}

std::string_view utf16ToUtf8(const char16_t* text, std::string& storage) {
  if (text == nullptr) return {};
  const std::size_t length = convertTerminatedInto(text, storage);
  return std::string_view(storage.data(), length);
}

}  // namespace kolvera
