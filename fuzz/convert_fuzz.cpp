// libFuzzer target for the text conversions: each input, taken as UTF-8 and
// as UTF-16 code units, is converted by the program's conversions and by the
// plain unit-by-unit conversions below, which must agree exactly. A view is
// copied into storage of exactly its own size, so that AddressSanitizer
// catches any read past its end. A NUL-terminated text is placed so that its
// terminator ends the last page before one without access: the conversion
// reads blocks that may reach past the terminator within its page, which
// AddressSanitizer is told to let pass, so only the fault shows a read past
// the terminator's page. The storage of the conversion into the caller's
// storage is kept from one input to the next, as the host keeps it from one
// message to the next.
//
//   cmake --preset fuzz && cmake --build build/fuzz --target convert_fuzz
//   build/fuzz/fuzz/convert_fuzz <corpus dir> fuzz/convert_seeds

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/text_convert.h"
#include "tests/unit/page_before_guard.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::printf("convert_fuzz: conversions differ: %s\n", what);
  std::fflush(stdout);
  std::abort();
}

void check(bool condition, const char* what) {
  if (!condition) fail(what);
}

void appendUtf8(std::string& out, char32_t cp) {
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

// Up to the first U+0000; an unpaired surrogate becomes U+FFFD.
std::string plainUtf16ToUtf8(const char16_t* text, std::size_t size) {
  std::string out;
  for (std::size_t i = 0; i < size && text[i] != 0; ++i) {
    const char16_t unit = text[i];
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high && i + 1 < size && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      appendUtf8(out,
                 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else {
      appendUtf8(out, high || low ? 0xFFFD : unit);
    }
  }
  return out;
}

// Nothing for a text holding U+0000; one U+FFFD for each maximal subpart of
// an ill-formed sequence (the well-formed sequences of the Unicode standard,
// table 3-7).
std::optional<std::u16string> plainUtf8ToUtf16(std::string_view text) {
  std::u16string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead == 0) return std::nullopt;
    int length = 1;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    char32_t cp = lead;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, cp = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, cp = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else if (lead >= 0x80) {
      out += u'\xFFFD';
      ++i;
      continue;
    }
    std::size_t taken = 1;
    for (int k = 1; k < length; ++k, ++taken) {
      if (i + taken >= text.size()) break;
      const auto byte = static_cast<unsigned char>(text[i + taken]);
      if (byte < (k == 1 ? low : 0x80) || byte > (k == 1 ? high : 0xBF)) break;
      cp = (cp << 6) | (byte & 0x3F);
    }
    i += taken;
    if (taken < static_cast<std::size_t>(length)) {
      out += u'\xFFFD';
    } else if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  // UTF-8: the text in a block of its own size, and room for exactly as
  // many code units as the conversion may need.
  const std::unique_ptr<char[]> bytes(new char[size]);
  std::memcpy(bytes.get(), data, size);
  const std::string_view utf8(bytes.get(), size);
  const std::optional<std::u16string> expected16 = plainUtf8ToUtf16(utf8);
  check(kolvera::utf8ToUtf16(utf8) == expected16, "UTF-8 to UTF-16");
  const std::unique_ptr<char16_t[]> room(new char16_t[size]);
  const std::optional<std::size_t> written =
      kolvera::utf8ToUtf16(utf8, room.get());
  check(written.has_value() == expected16.has_value() &&
            (!written ||
             std::u16string_view(room.get(), *written) == *expected16),
        "UTF-8 to UTF-16 into the caller's storage");

  // UTF-16: the code units as a view of a block of exactly their number,
  // and NUL-terminated at the end of the guarded pages.
  const std::size_t units = size / 2;
  const std::unique_ptr<char16_t[]> view(new char16_t[units]);
  std::memcpy(view.get(), data, units * 2);
  const std::size_t terminatedBytes = (units + 1) * 2;
  static std::unique_ptr<kolvera::PageBeforeGuard> guard;
  if (!guard || guard->bytes().size() < terminatedBytes) {
    guard.reset();
    guard = std::make_unique<kolvera::PageBeforeGuard>(terminatedBytes);
    if (guard->bytes().empty()) {
      std::printf("convert_fuzz: no memory before a page without access\n");
      std::fflush(stdout);
      std::abort();
    }
  }
  char* const placed =
      guard->bytes().data() + guard->bytes().size() - terminatedBytes;
  std::memcpy(placed, data, units * 2);
  std::memset(placed + units * 2, 0, 2);
  const auto* terminated = reinterpret_cast<const char16_t*>(placed);

  const std::string expected8 = plainUtf16ToUtf8(view.get(), units);
  check(
      kolvera::utf16ToUtf8(std::u16string_view(view.get(), units)) == expected8,
      "UTF-16 view to UTF-8");
  check(kolvera::utf16ToUtf8(terminated) == expected8,
        "NUL-terminated UTF-16 to UTF-8");

  // A text longer than the storage's size is converted a block at a time in
  // one pass up to where the storage runs out, then measured and converted
  // as a text of known length. An input of odd length (its last byte is no
  // part of a code unit) first sets the storage's size, which puts that
  // switch anywhere in a text; otherwise the storage is as the last input
  // left it.
  static std::string storage;
  if (size % 2 == 1) storage.resize(4 * std::size_t{data[size - 1]});
  check(kolvera::utf16ToUtf8(terminated, storage) == expected8,
        "NUL-terminated UTF-16 to UTF-8 into kept storage");
  return 0;
}
