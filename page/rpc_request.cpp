// A strict JSON reader specialised for page messages. It builds no tree: it
// validates the whole text, decodes only the member names of the top-level
// object and the "method" string, converts "id", and records where each
// "params" element starts and ends.
//
// Grammar (RFC 8259, white space ws = *( %x20 / %x09 / %x0A / %x0D )):
//   message = ws ( top-object / "null" ) ws
//   value   = object / array / string / number / "true" / "false" / "null"
//   object  = "{" ws [ member *( ws "," ws member ) ws ] "}"
//   member  = string ws ":" ws value
//   array   = "[" ws [ value *( ws "," ws value ) ws ] "]"
//   number  = [ "-" ] ( "0" / %x31-39 *DIGIT ) [ "." 1*DIGIT ]
//             [ ( "e" / "E" ) [ "+" / "-" ] 1*DIGIT ]
//   string  = quote *( unescaped-utf8 / escape ) quote, where unescaped text
//             is well-formed UTF-8 without U+0000..U+001F, '"' and '\', and
//             escape is \" \\ \/ \b \f \n \r \t or \u with four hex digits
//             (any code unit, lone surrogates included).
// Nesting is tracked with a bit stack of fixed size instead of recursion, so
// ten thousand levels cost the same little machine stack as one.
#include "page/rpc_request.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// Failure paths build their descriptions out of line, so the hot paths stay
// small and keep their values in registers.
#if defined(__GNUC__) || defined(__clang__)
#define KOLVERA_COLD __attribute__((cold, noinline))
#define KOLVERA_INLINE inline __attribute__((always_inline))
#else
#define KOLVERA_COLD
#define KOLVERA_INLINE inline
#endif

namespace kolvera {
namespace {

constexpr int kMaxDepth = 10000;

using Byte = unsigned char;

// Byte classes, one table lookup per byte on the hot paths.
enum : std::uint8_t {
  kWhite = 1,      // space, tab, CR, LF
  kPlain = 2,      // may stand unescaped in a string and is ASCII
  kHex = 4,        // 0-9 a-f A-F
  kEscapable = 8,  // the letter after '\' of a valid escape
  kDigit = 16,
};

constexpr std::array<std::uint8_t, 256> makeClasses() {
  std::array<std::uint8_t, 256> t{};
  t[' '] |= kWhite;
  t['\t'] |= kWhite;
  t['\r'] |= kWhite;
  t['\n'] |= kWhite;
  for (int c = 0x20; c < 0x80; ++c) {
    if (c != '"' && c != '\\') t[c] |= kPlain;
  }
  for (int c = '0'; c <= '9'; ++c) t[c] |= kHex | kDigit;
  for (int c = 'a'; c <= 'f'; ++c) t[c] |= kHex;
  for (int c = 'A'; c <= 'F'; ++c) t[c] |= kHex;
  for (char c : {'"', '\\', '/', 'b', 'f', 'n', 'r', 't', 'u'}) {
    t[static_cast<Byte>(c)] |= kEscapable;
  }
  return t;
}
constexpr std::array<std::uint8_t, 256> kClass = makeClasses();

inline bool isDigit(Byte c) { return static_cast<unsigned>(c - '0') < 10u; }

int hexValue(Byte c) {
  if (c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// The members of the top-level object that the request takes.
enum class Member { kOther, kId, kMethod, kParams };

// Decodes one code point of an already validated string body at `p`:
// a \u escape (joining a surrogate pair), another escape, or UTF-8.
// Returns the code point (a lone surrogate stays as its code unit).
char32_t decodeOne(const Byte*& p) {
  Byte c = *p;
  if (c == '\\') {
    Byte e = p[1];
    p += 2;
    switch (e) {
      case 'b':
        return U'\b';
      case 'f':
        return U'\f';
      case 'n':
        return U'\n';
      case 'r':
        return U'\r';
      case 't':
        return U'\t';
      case 'u':
        break;
      default:
        return e;  // '"', '\\' or '/'
    }
    char32_t unit = 0;
    for (int i = 0; i < 4; ++i) unit = unit << 4 | hexValue(p[i]);
    p += 4;
    if (unit >= 0xD800 && unit < 0xDC00 && p[0] == '\\' && p[1] == 'u') {
      char32_t low = 0;
      for (int i = 0; i < 4; ++i) low = low << 4 | hexValue(p[2 + i]);
      if (low >= 0xDC00 && low < 0xE000) {
        p += 6;
        return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      }
    }
    return unit;
  }
  if (c < 0x80) {
    ++p;
    return c;
  }
  if (c < 0xE0) {
    char32_t cp = (c & 0x1Fu) << 6 | (p[1] & 0x3Fu);
    p += 2;
    return cp;
  }
  if (c < 0xF0) {
    char32_t cp = (c & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
    p += 3;
    return cp;
  }
  char32_t cp = (c & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 |
                (p[3] & 0x3Fu);
  p += 4;
  return cp;
}

// Simple case folding (CaseFolding.txt, statuses C and S) restricted to the
// letters of "id", "method" and "params": besides ASCII capitals, the only
// code point that folds to one of a d e h i m o p r s t is U+017F LATIN SMALL
// LETTER LONG S (to 's'). U+212A KELVIN SIGN folds to 'k', U+0130 has only a
// full and a Turkic folding, and no other code point folds into ASCII.
// Anything else maps to 0, which matches no name.
char foldToNameLetter(char32_t cp) {
  if (cp >= 'a' && cp <= 'z') return static_cast<char>(cp);
  if (cp >= 'A' && cp <= 'Z') return static_cast<char>(cp + 0x20);
  if (cp == 0x017F) return 's';
  return 0;
}

// True when the ASCII bytes `p` spell the lower-case letters `word` in any
// letter case (for letters, OR-ing 0x20 maps exactly the two cases onto the
// lower one).
bool equalsFoldedAscii(const Byte* p, std::string_view word) {
  for (char letter : word) {
    if ((*p++ | 0x20) != static_cast<Byte>(letter)) return false;
  }
  return true;
}

// `p`..`end` is the validated text between the quotes of a member name.
Member matchName(const Byte* p, const Byte* end) {
  const std::size_t size = static_cast<std::size_t>(end - p);
  // The usual spellings: plain ASCII of the names' own lengths.
  if (size == 2 && equalsFoldedAscii(p, "id")) return Member::kId;
  if (size == 6) {
    if (equalsFoldedAscii(p, "method")) return Member::kMethod;
    if (equalsFoldedAscii(p, "params")) return Member::kParams;
  }
  // Anything else can match only through escapes or U+017F, which take more
  // bytes than the letters they stand for, and never more than six bytes
  // per letter.
  if (size <= 2 || size > 36) return Member::kOther;
  bool plainAscii = true;
  for (const Byte* q = p; q < end; ++q) {
    if (*q == '\\' || *q >= 0x80) plainAscii = false;
  }
  if (plainAscii) return Member::kOther;

  char folded[6];
  std::size_t n = 0;
  while (p < end) {
    if (n == 6) return Member::kOther;
    char letter = foldToNameLetter(decodeOne(p));
    if (letter == 0) return Member::kOther;
    folded[n++] = letter;
  }
  std::string_view name(folded, n);
  if (name == "id") return Member::kId;
  if (name == "method") return Member::kMethod;
  if (name == "params") return Member::kParams;
  return Member::kOther;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;  // a lone surrogate
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// `p`..`end` is a validated string body.
std::string decodeString(const Byte* p, const Byte* end) {
  std::string out;
  if (std::find(p, end, '\\') == end) {
    out.assign(reinterpret_cast<const char*>(p),
               static_cast<std::size_t>(end - p));
    return out;
  }
  const Byte* run = p;
  // Copy escape-free stretches whole; decode only the escapes.
  while (p < end) {
    if (*p != '\\') {
      ++p;
      continue;
    }
    out.append(reinterpret_cast<const char*>(run), p - run);
    appendUtf8(out, decodeOne(p));
    run = p;
  }
  out.append(reinterpret_cast<const char*>(run), p - run);
  return out;
}

// Length of the run of `c` at `p`, counting at most `limit`.
std::size_t runOf(const Byte* p, const Byte* end, Byte c, std::size_t limit) {
  if (static_cast<std::size_t>(end - p) > limit) end = p + limit;
  const Byte* q = p;
#ifdef __SSE2__
  const __m128i want = _mm_set1_epi8(static_cast<char>(c));
  while (end - q >= 16) {
    const unsigned other =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), want))) ^
        0xFFFFu;
    if (other != 0)
      return static_cast<std::size_t>(q - p) + std::countr_zero(other);
    q += 16;
  }
#endif
  while (q < end && *q == c) ++q;
  return static_cast<std::size_t>(q - p);
}

// Sets bits [from, from + count) of a bit array.
void setBits(std::uint64_t* bits, int from, int count) {
  while (count > 0) {
    const int bit = from & 63;
    const int take = std::min(count, 64 - bit);
    const std::uint64_t ones =
        take == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << take) - 1;
    bits[from >> 6] |= ones << bit;
    from += take;
    count -= take;
  }
}

// How many bits below bit `top` are set without a gap, counting at most
// `limit`.
int topBits(const std::uint64_t* bits, int top, int limit) {
  int n = 0;
  while (n < limit) {
    const int i = top - 1 - n;
    const int bit = i & 63;
    // Bit i moves to the top; the leading ones are the run.
    const std::uint64_t word = bits[i >> 6] << (63 - bit);
    const int ones = std::min(std::countl_one(word), bit + 1);
    n += ones;
    if (ones < bit + 1) break;
  }
  return std::min(n, limit);
}

class Reader {
 public:
  // Without `keepFields`, "method" and "params" are validated but not
  // stored.
  Reader(std::string_view text, bool keepFields)
      : begin_(reinterpret_cast<const Byte*>(text.data())),
        end_(begin_ + text.size()),
        keepFields_(keepFields) {}

  RpcIdResult readId() {
    RpcIdResult result;
    RpcRequest request;
    if (readMessage(request)) {
      result.id = request.id;
    } else {
      result.error = std::move(error_);
    }
    return result;
  }

  RpcReadResult read() {
    RpcReadResult result;
    if (!readMessage(result.request.emplace())) {
      result.request.reset();
      result.error = std::move(error_);
    }
    return result;
  }

 private:
  bool readMessage(RpcRequest& request);
  const Byte* readObject(const Byte* p, RpcRequest& request);
  const Byte* readMember(const Byte* p, Member member, RpcRequest& request);
  const Byte* skipValue(const Byte* p, int depth);
  const Byte* skipContainer(const Byte* p, int depth);
  KOLVERA_INLINE const Byte* scanString(const Byte* p);
  const Byte* scanLongString(const Byte* p);
  const Byte* scanStringStop(const Byte* p);
  const Byte* scanEscape(const Byte* p);
  const Byte* scanUtf8Sequence(const Byte* p);
#ifdef __SSE2__
  KOLVERA_COLD const Byte* failUtf8(const Byte* p, bool leadBefore);
#endif
  const Byte* scanNumber(const Byte* p, bool& integral);
  const Byte* scanNumberByChar(const Byte* p, bool& integral);
  const Byte* scanLiteral(const Byte* p, std::string_view word);

  // Page messages are mostly written without white space, so the first
  // test usually settles it.
  KOLVERA_INLINE const Byte* skipWhite(const Byte* p) const {
    if (p<end_&& * p> ' ') return p;
    while (p < end_ && (kClass[*p] & kWhite)) ++p;
    return p;
  }

  std::size_t offset(const Byte* p) const {
    return static_cast<std::size_t>(p - begin_);
  }

  // Every failure goes through these and yields a null position.
  KOLVERA_COLD const Byte* fail(const char* what) {
    error_ = what;
    return nullptr;
  }
  KOLVERA_COLD const Byte* failAt(const char* what, const Byte* p) {
    error_ = what;
    error_ += " at offset ";
    error_ += std::to_string(offset(p));
    return nullptr;
  }
  // Names the byte at `p` (printable ASCII quoted, anything else in hex, so
  // the description never holds a line break).
  KOLVERA_COLD const Byte* failOnByte(const char* what, const Byte* p,
                                      const char* where = "") {
    if (p >= end_) return failAt("unexpected end of text", p);
    const Byte c = *p;
    error_ = what;
    if (c >= 0x20 && c < 0x7F) {
      error_ += " '";
      error_ += static_cast<char>(c);
      error_ += '\'';
    } else {
      error_ += " 0x";
      error_ += "0123456789abcdef"[c >> 4];
      error_ += "0123456789abcdef"[c & 15];
    }
    error_ += where;
    error_ += " at offset ";
    error_ += std::to_string(offset(p));
    return nullptr;
  }
  // A well-formed non-ASCII character is named by its code point: the text
  // the host hands over came from UTF-16, where a lone surrogate turned into
  // U+FFFD, and the reader of the log should see that character rather than
  // its first byte.
  KOLVERA_COLD const Byte* unexpected(const Byte* p) {
    if (p < end_ && *p >= 0x80 && scanUtf8Sequence(p)) {
      const Byte* at = p;
      const char32_t cp = decodeOne(at);
      error_ = "unexpected character U+";
      // Four hexadecimal digits at least, as code points are written.
      for (int shift = cp > 0xFFFFF  ? 20
                       : cp > 0xFFFF ? 16
                                     : 12;
           shift >= 0; shift -= 4) {
        error_ += "0123456789ABCDEF"[cp >> shift & 15];
      }
      error_ += " at offset ";
      error_ += std::to_string(offset(p));
      return nullptr;
    }
    return failOnByte(p < end_ && (*p < 0x20 || *p >= 0x7F)
                          ? "unexpected byte"
                          : "unexpected character",
                      p);
  }

  const Byte* const begin_;
  const Byte* const end_;
  const bool keepFields_;
  std::string error_;
};

bool Reader::readMessage(RpcRequest& request) {
  const Byte* p = skipWhite(begin_);
  if (p == end_) {
    fail(begin_ == end_ ? "empty text" : "only white space, no document");
    return false;
  }
  if (*p == 'n') {
    p = scanLiteral(p, "null");
  } else if (*p == '{') {
    p = readObject(p, request);
  } else {
    const char* kind = nullptr;
    switch (*p) {
      case '[':
        kind = "top level is an array, not an object or null";
        break;
      case '"':
        kind = "top level is a string, not an object or null";
        break;
      case 't':
      case 'f':
        kind = "top level is a boolean, not an object or null";
        break;
      default:
        if (*p == '-' || isDigit(*p)) {
          kind = "top level is a number, not an object or null";
        }
    }
    if (kind == nullptr) {
      unexpected(p);
    } else {
      fail(kind);
    }
    return false;
  }
  if (p == nullptr) return false;
  p = skipWhite(p);
  if (p != end_) {
    failAt("trailing text after the document", p);
    return false;
  }
  return true;
}

// The top-level object at `p`; returns the position after it.
const Byte* Reader::readObject(const Byte* p, RpcRequest& request) {
  p = skipWhite(p + 1);
  if (p < end_ && *p == '}') return p + 1;
  for (;;) {
    if (p >= end_ || *p != '"') return unexpected(p);
    const Byte* name = p + 1;
    p = scanString(name);
    if (p == nullptr) return nullptr;
    Member member = matchName(name, p - 1);
    p = skipWhite(p);
    if (p >= end_ || *p != ':') return unexpected(p);
    p = readMember(skipWhite(p + 1), member, request);
    if (p == nullptr) return nullptr;
    p = skipWhite(p);
    if (p < end_ && *p == ',') {
      p = skipWhite(p + 1);
      continue;
    }
    if (p < end_ && *p == '}') return p + 1;
    return unexpected(p);
  }
}

// One member value of the top-level object, at `p` (white space skipped).
const Byte* Reader::readMember(const Byte* p, Member member,
                               RpcRequest& request) {
  if (member == Member::kOther) return skipValue(p, 1);
  if (p >= end_) return unexpected(p);
  if (*p == 'n') {
    p = scanLiteral(p, "null");
    if (p != nullptr && member == Member::kParams) request.params.clear();
    return p;
  }
  switch (member) {
    case Member::kId: {
      if (*p != '-' && !isDigit(*p)) {
        // Still reject broken JSON as such before naming the wrong type.
        if (skipValue(p, 1) == nullptr) return nullptr;
        return fail("\"id\" is not an integer");
      }
      const Byte* start = p;
      bool integral = false;
      p = scanNumber(p, integral);
      if (p == nullptr) return nullptr;
      if (!integral) return fail("\"id\" is not an integer");
      const bool negative = *start == '-';
      const Byte* digit = start + (negative ? 1 : 0);
      // No leading zeros, so more than 19 digits is out of range, and 19
      // digits fit an unsigned 64-bit value without overflow.
      if (p - digit > 19) {
        return fail("\"id\" is outside the signed 64-bit range");
      }
      std::uint64_t value = 0;
      for (; digit < p; ++digit) value = value * 10 + (*digit - '0');
      const std::uint64_t limit =
          negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
      if (value > limit) {
        return fail("\"id\" is outside the signed 64-bit range");
      }
      request.id = negative ? static_cast<std::int64_t>(0 - value)
                            : static_cast<std::int64_t>(value);
      return p;
    }
    case Member::kMethod: {
      if (*p != '"') {
        if (skipValue(p, 1) == nullptr) return nullptr;
        return fail("\"method\" is not a string");
      }
      const Byte* body = p + 1;
      p = scanString(body);
      if (p == nullptr) return nullptr;
      if (keepFields_) request.method = decodeString(body, p - 1);
      return p;
    }
    case Member::kParams: {
      if (*p != '[') {
        if (skipValue(p, 1) == nullptr) return nullptr;
        return fail("\"params\" is not an array");
      }
      request.params.clear();
      p = skipWhite(p + 1);
      if (p < end_ && *p == ']') return p + 1;
      for (;;) {
        const Byte* start = p;
        // The array itself is level 2, so its elements open level 3.
        p = skipValue(p, 2);
        if (p == nullptr) return nullptr;
        if (keepFields_) {
          // Most requests carry a handful of params: grow once, not three
          // times.
          if (request.params.capacity() == 0) request.params.reserve(8);
          request.params.emplace_back(reinterpret_cast<const char*>(start),
                                      p - start);
        }
        p = skipWhite(p);
        if (p < end_ && *p == ',') {
          p = skipWhite(p + 1);
          continue;
        }
        if (p < end_ && *p == ']') return p + 1;
        return unexpected(p);
      }
    }
    case Member::kOther:
      break;
  }
  return skipValue(p, 1);
}

// Validates one value at `p` (white space skipped) that sits inside
// containers `depth` levels deep; returns the position after it. Scalars,
// the usual case, are handled here without the container machinery.
KOLVERA_INLINE const Byte* Reader::skipValue(const Byte* p, int depth) {
  if (p >= end_) return unexpected(p);
  switch (*p) {
    case '"':
      return scanString(p + 1);
    case '{':
    case '[':
      return skipContainer(p, depth);
    case 't':
      return scanLiteral(p, "true");
    case 'f':
      return scanLiteral(p, "false");
    case 'n':
      return scanLiteral(p, "null");
    default:
      if (*p == '-' || isDigit(*p)) {
        bool integral;
        return scanNumber(p, integral);
      }
      return unexpected(p);
  }
}

// As skipValue, for an object or array at `p`.
const Byte* Reader::skipContainer(const Byte* p, int depth) {
  // One bit per open container of this value: 1 for an array.
  std::array<std::uint64_t, (kMaxDepth + 63) / 64> isArray;
  int open = 0;
  const int room = kMaxDepth - depth;

value:
  if (p >= end_) return unexpected(p);
  switch (*p) {
    case '"':
      p = scanString(p + 1);
      if (p == nullptr) return nullptr;
      goto after_value;
    case '{':
      if (open == room) {
        return failAt("nesting deeper than 10000 levels", p);
      }
      isArray[open >> 6] &= ~(std::uint64_t{1} << (open & 63));
      ++open;
      p = skipWhite(p + 1);
      if (p < end_ && *p == '}') {
        ++p;
        --open;
        goto after_value;
      }
      goto member_name;
    case '[': {
      // Deeply nested arrays come as runs of '[': push them in bulk.
      const int run = static_cast<int>(
          runOf(p, end_, '[', static_cast<std::size_t>(room - open + 1)));
      if (open + run > room) {
        return failAt("nesting deeper than 10000 levels", p + (room - open));
      }
      setBits(isArray.data(), open, run);
      open += run;
      p = skipWhite(p + run);
    }
      if (p < end_ && *p == ']') {
        ++p;
        --open;
        goto after_value;
      }
      goto value;
    case 't':
      p = scanLiteral(p, "true");
      break;
    case 'f':
      p = scanLiteral(p, "false");
      break;
    case 'n':
      p = scanLiteral(p, "null");
      break;
    default:
      if (*p == '-' || isDigit(*p)) {
        bool integral;
        p = scanNumber(p, integral);
        break;
      }
      return unexpected(p);
  }
  if (p == nullptr) return nullptr;

after_value:
  if (open == 0) return p;
  p = skipWhite(p);
  if (p >= end_) return unexpected(p);
  if (isArray[(open - 1) >> 6] >> ((open - 1) & 63) & 1) {
    if (*p == ',') {
      p = skipWhite(p + 1);
      goto value;
    }
    if (*p != ']') return unexpected(p);
    // A run of ']' closes arrays in bulk, as far as the open containers are
    // arrays; an object among them stops the run and meets its ']' below.
    const int closed = topBits(
        isArray.data(), open,
        static_cast<int>(runOf(p, end_, ']', static_cast<std::size_t>(open))));
    p += closed;
    open -= closed;
    goto after_value;
  } else {
    if (*p == ',') {
      p = skipWhite(p + 1);
      goto member_name;
    }
    if (*p != '}') return unexpected(p);
  }
  ++p;
  --open;
  goto after_value;

member_name:
  if (p >= end_ || *p != '"') return unexpected(p);
  p = scanString(p + 1);
  if (p == nullptr) return nullptr;
  p = skipWhite(p);
  if (p >= end_ || *p != ':') return unexpected(p);
  p = skipWhite(p + 1);
  goto value;
}

// `p` is just after the opening quote; returns the position after the
// closing one.
KOLVERA_INLINE const Byte* Reader::scanString(const Byte* p) {
#ifdef __SSE2__
  if (end_ - p >= 16) {
    // Member names and most short values are plain ASCII ending within
    // sixteen bytes: one compare pass, done in line, settles them.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned special = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                  _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                     _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)))));
    if (special != 0) {
      const Byte* at = p + std::countr_zero(special);
      if (*at == '"') return at + 1;
    }
  }
#endif
  return scanLongString(p);
}

const Byte* Reader::scanLongString(const Byte* p) {
#ifdef __SSE2__
  // Thirty-two bytes at a time (most strings end within one block). Plain
  // ASCII and two-byte UTF-8 sequences (most non-ASCII text: Latin, Greek,
  // Cyrillic, ...) are checked together with bit masks; the block stops at
  // the first quote, backslash, control byte or other non-ASCII lead, which
  // is handled one at a time.
  bool leadBefore = false;  // the previous block ended in a two-byte lead
  for (;;) {
    __m128i lo, hi;
    int shift = 0;             // bytes of the block before `p`
    std::uint32_t ending = 0;  // the bit just past the end of the text
    alignas(16) Byte tail[32];
    if (end_ - p >= 32) {
      lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    } else {
      if (p >= end_) return failAt("unterminated string", p);
      ending = 1u << (end_ - p);
      const Byte* from = end_ - 32;
      if (end_ - begin_ < 32) {
        // A short text: copy it where a whole block can be read.
        std::memset(tail, 0, sizeof tail);
        std::memcpy(tail, p, static_cast<std::size_t>(end_ - p));
        from = tail;
      } else {
        // The block that ends with the text, its masks shifted to `p`.
        shift = static_cast<int>(p - from);
      }
      lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
      hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
    }
    // Signed compares: bytes 0x80..0xFF are negative. Each mask takes one
    // movemask per half.
    const auto mask = [lo, hi, shift](auto&& test) {
      return (static_cast<std::uint32_t>(_mm_movemask_epi8(test(lo))) |
              static_cast<std::uint32_t>(_mm_movemask_epi8(test(hi))) << 16) >>
             shift;
    };
    const auto isCont = [](__m128i v) {  // 0x80..0xBF
      return _mm_cmplt_epi8(v, _mm_set1_epi8(-0x40));
    };
    const auto isLead2 = [](__m128i v) {  // 0xC2..0xDF
      return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-0x3F)),
                           _mm_cmplt_epi8(v, _mm_set1_epi8(-0x20)));
    };
    // Quote, backslash, control byte, or non-ASCII other than the bytes of
    // two-byte sequences.
    const std::uint32_t stop =
        ending | mask([&](__m128i v) {
          const __m128i lowOrHigh = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
          return _mm_or_si128(
              _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                           _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
              _mm_andnot_si128(_mm_or_si128(isCont(v), isLead2(v)), lowOrHigh));
        });
    const std::uint32_t cont = mask(isCont);
    const std::uint32_t lead2 = mask(isLead2);
    // Every continuation byte must follow a two-byte lead and every
    // two-byte lead be followed by one, except inside what the stops begin
    // (escapes, longer sequences), which is checked one at a time. The
    // stops of a block are worked through without loading it again.
    const std::uint32_t bad = cont ^ (lead2 << 1 | (leadBefore ? 1u : 0u));
    const Byte* const base = p;
    int from = 0;  // the bytes before `from` are done
    for (;;) {
      const std::uint32_t ahead = ~0u << from;
      const std::uint32_t rest = stop & ahead;
      // Up to and including the next stop.
      const std::uint32_t checked =
          rest != 0 ? (rest ^ (rest - 1)) & ahead : ahead;
      if ((bad & checked) != 0) {
        return failUtf8(base + from, from == 0 && leadBefore);
      }
      if (rest == 0) {
        leadBefore = (lead2 >> 31) != 0;
        p = base + 32;
        break;
      }
      const Byte* at = base + std::countr_zero(rest);
      if (at >= end_) return failAt("unterminated string", at);
      if (*at == '"') return at + 1;
      at = scanStringStop(at);
      if (at == nullptr) return nullptr;
      if (at - base >= 32) {  // reaches into the next block
        leadBefore = false;
        p = at;
        break;
      }
      from = static_cast<int>(at - base);
    }
  }
#else
  for (;;) {
    while (p < end_ && (kClass[*p] & kPlain)) ++p;
    if (p >= end_) return failAt("unterminated string", p);
    if (*p == '"') return p + 1;
    p = scanStringStop(p);
    if (p == nullptr) return nullptr;
  }
#endif
}

// `p` is at a byte inside a string that is neither plain ASCII nor the
// closing quote: an escape, a control character or a multi-byte sequence.
const Byte* Reader::scanStringStop(const Byte* p) {
  if (*p == '\\') return scanEscape(p);
  if (*p < 0x20) {
    return failOnByte("unescaped control character", p, " in a string");
  }
  return scanUtf8Sequence(p);
}

// `p` is at a backslash inside a string.
const Byte* Reader::scanEscape(const Byte* p) {
  if (end_ - p < 2 || !(kClass[p[1]] & kEscapable)) {
    return failAt("invalid escape in a string", p);
  }
  if (p[1] != 'u') return p + 2;
  if (end_ - p < 6 ||
      !(kClass[p[2]] & kClass[p[3]] & kClass[p[4]] & kClass[p[5]] & kHex)) {
    return failAt("invalid \\u escape in a string", p);
  }
  return p + 6;
}

// Validates one multi-byte UTF-8 sequence at `p` (a byte of 0x80 or more)
// against the well-formed byte sequences of Unicode: no overlong forms, no
// encoded surrogates, nothing above U+10FFFF.
const Byte* Reader::scanUtf8Sequence(const Byte* p) {
  const Byte c = *p;
  const std::ptrdiff_t left = end_ - p;
  if (c < 0xC2 || c > 0xF4) return failAt("invalid UTF-8", p);
  if (c < 0xE0) {
    if (left < 2 || (p[1] & 0xC0) != 0x80) return failAt("invalid UTF-8", p);
    return p + 2;
  }
  if (c < 0xF0) {
    const Byte lo = c == 0xE0 ? 0xA0 : 0x80;
    const Byte hi = c == 0xED ? 0x9F : 0xBF;
    if (left < 3 || p[1] < lo || p[1] > hi || (p[2] & 0xC0) != 0x80) {
      return failAt("invalid UTF-8", p);
    }
    return p + 3;
  }
  const Byte lo = c == 0xF0 ? 0x90 : 0x80;
  const Byte hi = c == 0xF4 ? 0x8F : 0xBF;
  if (left < 4 || p[1] < lo || p[1] > hi || (p[2] & 0xC0) != 0x80 ||
      (p[3] & 0xC0) != 0x80) {
    return failAt("invalid UTF-8", p);
  }
  return p + 4;
}

#ifdef __SSE2__
// A block at `p` broke the two-byte rule: finds the first offending byte.
const Byte* Reader::failUtf8(const Byte* p, bool leadBefore) {
  if (leadBefore && (p >= end_ || (*p & 0xC0) != 0x80)) {
    return failAt("invalid UTF-8", p - 1);
  }
  if (leadBefore) ++p;
  while (p < end_ && *p < 0x80) ++p;
  while (p < end_ && *p >= 0x80) {
    const Byte* next = scanUtf8Sequence(p);
    if (next == nullptr) return nullptr;
    p = next;
    while (p < end_ && *p < 0x80) ++p;
  }
  return failAt("invalid UTF-8", p);
}
#endif

// `p` is at '-' or a digit. `integral` tells whether the number has neither
// fraction nor exponent.
KOLVERA_INLINE const Byte* Reader::scanNumber(const Byte* p, bool& integral) {
#ifdef __SSE2__
  // A number that ends within the next sixteen bytes is checked against the
  // grammar with bit masks, without a branch per character (number lengths
  // and forms vary, so such branches would mostly be mispredicted). Anything
  // the masks do not accept goes the character-wise way, which also words
  // the failure.
  if (end_ - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto mask = [](__m128i m) {
      return static_cast<std::uint32_t>(_mm_movemask_epi8(m));
    };
    std::uint32_t digit =
        mask(_mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                           _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1))));
    std::uint32_t dot = mask(_mm_cmpeq_epi8(v, _mm_set1_epi8('.')));
    std::uint32_t exp = mask(_mm_cmpeq_epi8(
        _mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8('e')));
    std::uint32_t plus = mask(_mm_cmpeq_epi8(v, _mm_set1_epi8('+')));
    std::uint32_t minus = mask(_mm_cmpeq_epi8(v, _mm_set1_epi8('-')));
    const std::uint32_t zero = mask(_mm_cmpeq_epi8(v, _mm_set1_epi8('0')));
    const std::uint32_t other = ~(digit | dot | exp | plus | minus) & 0xFFFFu;
    if (other != 0) {
      const int length = std::countr_zero(other);
      const std::uint32_t span = (1u << length) - 1;
      digit &= span;
      dot &= span;
      exp &= span;
      plus &= span;
      minus &= span;
      const std::uint32_t sign = plus | minus;
      const std::uint32_t afterExp = exp << 1;
      const std::uint32_t first = 1u << (minus & 1);  // the first digit
      const std::uint32_t bad =
          (plus & ~afterExp) | (minus & ~(afterExp | 1)) | (dot & (dot - 1)) |
          (exp & (exp - 1)) |   // at most one of each
          (dot & ~(exp - 1)) |  // no fraction after 'e'
          ((dot >> 1) & ~digit) | ((dot << 1) & ~digit) |
          ((exp >> 1) & ~digit) | (afterExp & ~sign & ~digit) |
          (((afterExp & sign) << 1) & ~digit) | (first & ~digit) |
          (((first & zero) << 1) & digit) |  // no leading zero
          ((1u << (length - 1)) & ~digit);   // ends in a digit
      if (bad == 0) {
        integral = (dot | exp) == 0;
        return p + length;
      }
    }
  }
#endif
  return scanNumberByChar(p, integral);
}

const Byte* Reader::scanNumberByChar(const Byte* p, bool& integral) {
  const Byte* start = p;
  if (*p == '-') ++p;
  if (p >= end_ || !isDigit(*p)) {
    return failAt("invalid number", start);
  }
  if (*p == '0') {
    ++p;
  } else {
    while (p < end_ && isDigit(*p)) ++p;
  }
  integral = true;
  if (p < end_ && *p == '.') {
    ++p;
    if (p >= end_ || !isDigit(*p)) return failAt("invalid number", start);
    while (p < end_ && isDigit(*p)) ++p;
    integral = false;
  }
  if (p < end_ && (*p | 0x20) == 'e') {
    ++p;
    if (p < end_ && (*p == '+' || *p == '-')) ++p;
    if (p >= end_ || !isDigit(*p)) return failAt("invalid number", start);
    while (p < end_ && isDigit(*p)) ++p;
    integral = false;
  }
  return p;
}

const Byte* Reader::scanLiteral(const Byte* p, std::string_view word) {
  for (char expected : word) {
    if (p >= end_ || *p != static_cast<Byte>(expected)) return unexpected(p);
    ++p;
  }
  return p;
}

}  // namespace

RpcReadResult readRpcRequest(std::string_view utf8) {
  return Reader(utf8, true).read();
}

RpcIdResult readRpcRequestId(std::string_view utf8) {
  return Reader(utf8, false).readId();
}

}  // namespace kolvera
