#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "core/text_convert.h"
#include "core/text_simd.h"

#ifdef KOLVERA_TEXT_SSE2
#include <tmmintrin.h>
#if defined(__GNUC__) || defined(__clang__)
#include <cpuid.h>
#else
#include <intrin.h>
#endif
#endif

// The SSSE3 step is compiled for SSSE3 whatever the build's baseline and
// runs only where the processor has it. MSVC compiles any intrinsic as it
// stands.
#if defined(__GNUC__) || defined(__clang__)
#define KOLVERA_TEXT_SSSE3 __attribute__((target("ssse3")))
#else
#define KOLVERA_TEXT_SSSE3
#endif

namespace kolvera {
namespace {

constexpr char16_t replacementChar = 0xFFFD;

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

// The one- or two-byte UTF-8 form of each of eight units below U+0800, as a
// 16-bit word whose low byte comes first (an ASCII unit's high byte is 0).
KOLVERA_TEXT_INLINE __m128i oneOrTwoByteWords(__m128i units) {
  const __m128i lead =
      _mm_or_si128(_mm_srli_epi16(units, 6), _mm_set1_epi16(0xC0));
  const __m128i trail = _mm_or_si128(_mm_and_si128(units, _mm_set1_epi16(0x3F)),
                                     _mm_set1_epi16(0x80));
  const __m128i isAscii = _mm_cmplt_epi16(units, _mm_set1_epi16(0x80));
  return _mm_or_si128(
      _mm_and_si128(isAscii, units),
      _mm_andnot_si128(isAscii, _mm_or_si128(lead, _mm_slli_epi16(trail, 8))));
}

// Writes eight units below U+0800, none of them U+0000, as one or two bytes
// each. Each unit goes out as one 16-bit store (an ASCII unit's second byte
// is overwritten by the next unit), so one byte past the result is written
// too.
KOLVERA_TEXT_INLINE char* putOneOrTwoBytes(char* out, __m128i units) {
  alignas(16) std::uint16_t word[8];
  alignas(16) std::uint16_t length[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(word), oneOrTwoByteWords(units));
  _mm_store_si128(reinterpret_cast<__m128i*>(length),
                  _mm_add_epi16(_mm_set1_epi16(2),
                                _mm_cmplt_epi16(units, _mm_set1_epi16(0x80))));
  for (int k = 0; k < 8; ++k) {
    std::memcpy(out, &word[k], 2);
    out += length[k];
  }
  return out;
}

// For each pattern of ASCII units among eight (bit k set when unit k is
// ASCII), the byte shuffle that drops the zero high byte of each ASCII
// unit's word, and the number of bytes left.
struct Compaction {
  alignas(16) unsigned char shuffle[256][16];
  unsigned char length[256];
};

constexpr Compaction makeCompaction() {
  Compaction table{};
  for (int pattern = 0; pattern < 256; ++pattern) {
    int taken = 0;
    for (int k = 0; k < 8; ++k) {
      table.shuffle[pattern][taken++] = static_cast<unsigned char>(2 * k);
      if ((pattern >> k & 1) == 0) {
        table.shuffle[pattern][taken++] = static_cast<unsigned char>(2 * k + 1);
      }
    }
    table.length[pattern] = static_cast<unsigned char>(taken);
    while (taken < 16) table.shuffle[pattern][taken++] = 0x80;  // a zero
  }
  return table;
}

constexpr Compaction compaction = makeCompaction();

// Writes eight units below U+0800, none of them U+0000, as one or two bytes
// each, by one byte shuffle chosen by `pattern` (bit k set when unit k is
// ASCII). Up to 16 bytes are written.
KOLVERA_TEXT_SSSE3 KOLVERA_TEXT_INLINE char* compactEight(char* out,
                                                          __m128i units,
                                                          unsigned pattern) {
  const __m128i shuffle = _mm_load_si128(
      reinterpret_cast<const __m128i*>(compaction.shuffle[pattern]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_shuffle_epi8(oneOrTwoByteWords(units), shuffle));
  return out + compaction.length[pattern];
}

// What putOneOrTwoBytes does for sixteen units, `a` then `b` (`ascii` holds
// a bit per unit, set for ASCII). Most text that is not all ASCII but below
// U+0800 (Cyrillic, Greek, Latin with accents) goes this way, in a fraction
// of the time of the unit-by-unit stores. Up to 32 bytes are written past
// `out`.
KOLVERA_TEXT_SSSE3 char* putOneOrTwoBytesSsse3(char* out, __m128i a, __m128i b,
                                               unsigned ascii) {
  out = compactEight(out, a, ascii & 0xFF);
  return compactEight(out, b, (ascii >> 8) & 0xFF);
}

// Set before main; a conversion that ran earlier would take the SSE2 path,
// which gives the same bytes. KOLVERA_TEXT_SSE2_ONLY builds test that path.
#ifdef KOLVERA_TEXT_SSE2_ONLY
const bool hasSsse3 = false;
#else
bool processorHasSsse3() {
  // Leaf 1 of CPUID, bit 9 of ECX.
#if defined(__GNUC__) || defined(__clang__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & (1u << 9)) != 0;
#else
  int info[4];
  __cpuid(info, 1);
  return (info[2] & (1 << 9)) != 0;
#endif
}

const bool hasSsse3 = processorHasSsse3();
#endif

// Writes the sixteen units `a` then `b`, of which the first `count` belong
// to the text, when all of those are below U+0800 and none is U+0000, and
// returns `count`; otherwise writes only the ASCII run before the first
// other unit or U+0000 and returns its length. Any units past `count` must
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
    if (hasSsse3) {
      out = putOneOrTwoBytesSsse3(out, a, b, ascii);
    } else {
      out = putOneOrTwoBytes(out, a);
      out = putOneOrTwoBytes(out, b);
    }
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

// The number of units before the terminating U+0000, for a text that
// outgrows the conversion's storage (a message of tens of kilobytes or
// more). Blocks are read with aligned loads, 64 bytes at a time once
// aligned to 64, which never cross a page boundary and so cannot fault even
// where they reach past the terminator; those bytes are never used. The
// loads are written out here, not in a function of their own, so that the
// attribute covers them.
KOLVERA_TEXT_UNCHECKED_READ std::size_t terminatedLength(const char16_t* text) {
#ifdef KOLVERA_TEXT_SSE2
  // A char16_t always lies at an even address, so every unit fills one
  // 16-bit lane of an aligned block.
  const auto address = reinterpret_cast<std::uintptr_t>(text);
  const __m128i zero = _mm_setzero_si128();
  const auto* block =
      reinterpret_cast<const __m128i*>(address & ~std::uintptr_t{15});
  // Two mask bits per unit; the bits of the units before the text go.
  unsigned found = static_cast<unsigned>(_mm_movemask_epi8(
                       _mm_cmpeq_epi16(_mm_load_si128(block), zero))) &
                   (~0u << (address & 15));
  while (found == 0 &&
         (reinterpret_cast<std::uintptr_t>(block + 1) & 63) != 0) {
    ++block;
    found = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(block), zero)));
  }
  if (found == 0) {
    ++block;
    while (_mm_movemask_epi8(_mm_or_si128(
               _mm_or_si128(_mm_cmpeq_epi16(_mm_load_si128(block), zero),
                            _mm_cmpeq_epi16(_mm_load_si128(block + 1), zero)),
               _mm_or_si128(
                   _mm_cmpeq_epi16(_mm_load_si128(block + 2), zero),
                   _mm_cmpeq_epi16(_mm_load_si128(block + 3), zero)))) == 0) {
      block += 4;
    }
    while ((found = static_cast<unsigned>(_mm_movemask_epi8(
                _mm_cmpeq_epi16(_mm_load_si128(block), zero)))) == 0) {
      ++block;
    }
  }
  return (reinterpret_cast<std::uintptr_t>(block) - address +
          static_cast<std::uintptr_t>(std::countr_zero(found))) /
         2;
#else
  std::size_t size = 0;
  while (text[size] != 0) ++size;
  return size;
#endif
}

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
// writes at most 33 bytes past where it starts, and a step of one unit four.
constexpr std::ptrdiff_t blockRoom = 64;

// Grows `result`, into which `out` writes and which ends at `end`, to twice
// its size, keeping what was written. The write position and the end stay
// local variables of the conversion (the compiler could not keep them in
// registers were they members reached through a reference, as every byte
// written might change them).
KOLVERA_TEXT_INLINE void grow(std::string& result, char*& out,
                              const char*& end) {
  const auto written = static_cast<std::size_t>(out - result.data());
  result.resize(2 * result.size());
  out = result.data() + written;
  end = result.data() + result.size();
}

// The room to start a text of `units` code units with: one byte each and an
// eighth more for units that take more than one, with room for a block.
std::size_t roomFor(std::size_t units) {
  return units + units / 8 + static_cast<std::size_t>(blockRoom);
}

// Converts `text` into `result` after the `start` bytes already there and
// returns the number of bytes that `result` then holds.
std::size_t convertInto(std::u16string_view text, std::string& result,
                        std::size_t start = 0) {
  const char16_t* const in = text.data();
  const std::size_t size = text.size();
  if (result.size() < start + roomFor(size)) {
    result.resize(start + roomFor(size));
  }
  char* out = result.data() + start;
  const char* end = result.data() + result.size();
  const auto written = [&] {
    return static_cast<std::size_t>(out - result.data());
  };
  std::size_t i = 0;
  while (i < size) {
    if (end - out < blockRoom) grow(result, out, end);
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
// not past the page its first unit lies in. The sanitizers would report that
// intended read, hence the attribute (builds with them make this a call).
KOLVERA_TEXT_UNCHECKED_READ inline __m128i loadWithinPage(
    const char16_t* text) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
}
#endif

// Converts the NUL-terminated `text` into `result` from its start and
// returns the number of bytes written. Finding the end and converting are
// one pass: a block that holds the terminator is converted up to it, so a
// typical message is read once, with no separate search for its end. A text
// too long for the storage's first size is measured when it outgrows it.
std::size_t convertTerminatedInto(const char16_t* in, std::string& result) {
  if (result.size() < 4 * blockRoom) result.resize(4 * blockRoom);
  char* out = result.data();
  const char* end = result.data() + result.size();
  const auto written = [&] {
    return static_cast<std::size_t>(out - result.data());
  };
  std::size_t i = 0;
  for (;;) {
    // A text that outgrows the storage (a long one) is measured once, and
    // its rest converted as a text of known length, which needs no check
    // for the terminator or a page end in each block.
    if (end - out < blockRoom) {
      return convertInto(std::u16string_view(in + i, terminatedLength(in + i)),
                         result, written());
    }
#ifdef KOLVERA_TEXT_SSE2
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
