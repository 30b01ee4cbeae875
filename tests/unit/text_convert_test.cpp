#include "core/text_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "tests/unit/page_before_guard.h"

namespace kolvera {
namespace {

struct Utf8Case {
  const char* name;
  std::string input;
  std::u16string expected;
};

class Utf8ToUtf16Test : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToUtf16Test, Converts) {
  const Utf8Case& c = GetParam();
  const std::optional<std::u16string> result = utf8ToUtf16(c.input);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, c.expected);
}

// Ill-formed input yields one U+FFFD per maximal subpart: the longest prefix
// of a well-formed sequence, or a single byte when there is none.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8ToUtf16Test,
    testing::Values(
        Utf8Case{"empty", "", u""},
        Utf8Case{"ascii", "Kolvera 1.0", u"Kolvera 1.0"},
        Utf8Case{"cyrillic", "\xD0\x9D\xD0\xB5", u"\u041D\u0435"},
        Utf8Case{"three_bytes", "\xE2\x82\xAC", u"\u20AC"},
        Utf8Case{"last_bmp", "\xEF\xBF\xBF", u"\uFFFF"},
        Utf8Case{"supplementary", "\xF0\x9F\x98\x80", u"\U0001F600"},
        Utf8Case{"last_scalar", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        Utf8Case{"stray_continuation", "a\x80z", u"a\uFFFDz"},
        Utf8Case{"overlong_two", "\xC0\xAF", u"\uFFFD\uFFFD"},
        Utf8Case{"overlong_three", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        Utf8Case{"overlong_four", "\xF0\x8F\xBF\xBF",
                 u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        Utf8Case{"surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        Utf8Case{"above_max", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        Utf8Case{"never_lead", "\xF5\xFE\xFF", u"\uFFFD\uFFFD\uFFFD"},
        Utf8Case{"truncated_at_end", "x\xE2\x82", u"x\uFFFD"},
        Utf8Case{"truncated_four_then_ascii",
                 "\xF0\x9F\x98"
                 "A",
                 u"\uFFFDA"},
        Utf8Case{"broken_by_lead", "\xE2\x82\xE2\x82\xAC", u"\uFFFD\u20AC"},
        // The example of the Unicode standard (U+FFFD substitution of
        // maximal subparts).
        Utf8Case{"unicode_example",
                 "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                 u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"}),
    [](const testing::TestParamInfo<Utf8Case>& info) {
      return std::string(info.param.name);
    });

TEST(Utf8ToUtf16, TextHoldingNulGivesNothing) {
  using namespace std::string_literals;
  EXPECT_FALSE(utf8ToUtf16("\0"s).has_value());
  EXPECT_FALSE(utf8ToUtf16("a\0b"s).has_value());
  EXPECT_FALSE(utf8ToUtf16("\xE2\0"s).has_value());
}

TEST(Utf8ToUtf16, ResultIsNulTerminatedForWindows) {
  const std::optional<std::u16string> result = utf8ToUtf16("ab");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->c_str()[2], u'\0');
}

struct Utf16Case {
  const char* name;
  std::u16string input;
  std::string expected;
};

class Utf16ToUtf8Test : public testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16ToUtf8Test, ConvertsViewAndPointerAlike) {
  const Utf16Case& c = GetParam();
  EXPECT_EQ(utf16ToUtf8(std::u16string_view(c.input)), c.expected);
  EXPECT_EQ(utf16ToUtf8(c.input.c_str()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Utf16ToUtf8Test,
    testing::Values(Utf16Case{"empty", u"", ""},
                    Utf16Case{"mixed", u"a\u041D\u20AC\U0001F600",
                              "a\xD0\x9D\xE2\x82\xAC\xF0\x9F\x98\x80"},
                    Utf16Case{"lone_high_at_end", u"a\xD83D", "a\xEF\xBF\xBD"},
                    Utf16Case{"lone_low", std::u16string{u'\xDE00', u'b'},
                              "\xEF\xBF\xBD"
                              "b"},
                    Utf16Case{"high_then_other",
                              std::u16string{u'\xD83D', u'x'}, "\xEF\xBF\xBDx"},
                    Utf16Case{"reversed_pair",
                              std::u16string{u'\xDE00', u'\xD83D'},
                              "\xEF\xBF\xBD\xEF\xBF\xBD"},
                    Utf16Case{"two_highs_then_low",
                              std::u16string{u'\xD83D', u'\xD83D', u'\xDE00'},
                              "\xEF\xBF\xBD\xF0\x9F\x98\x80"}),
    [](const testing::TestParamInfo<Utf16Case>& info) {
      return std::string(info.param.name);
    });

TEST(Utf16ToUtf8, StopsAtFirstNul) {
  const std::u16string text{u'a', u'b', u'\0', u'c'};
  EXPECT_EQ(utf16ToUtf8(std::u16string_view(text)), "ab");
  EXPECT_EQ(utf16ToUtf8(text.c_str()), "ab");
}

TEST(Utf16ToUtf8, NullPointerGivesEmptyText) {
  EXPECT_EQ(utf16ToUtf8(static_cast<const char16_t*>(nullptr)), "");
}

// Every scalar value survives UTF-16 -> UTF-8 -> UTF-16 and takes the
// number of UTF-8 bytes its range calls for.
TEST(TextConvert, EveryScalarValueRoundTrips) {
  std::u16string all;
  std::size_t expectedBytes = 0;
  for (char32_t cp = 1; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    if (cp < 0x10000) {
      all += static_cast<char16_t>(cp);
    } else {
      all += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      all += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
    expectedBytes += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  }
  const std::string utf8 = utf16ToUtf8(std::u16string_view(all));
  EXPECT_EQ(utf8.size(), expectedBytes);
  const std::optional<std::u16string> back = utf8ToUtf16(utf8);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(*back == all);
}

// Long texts go through the block-wise ASCII paths. Each special sequence
// is put at every offset of a text longer than two blocks, so that it falls
// on every lane of a block, on a block's edge and into the tail that is done
// unit by unit; the ASCII around it must come out unchanged.
TEST(TextConvert, SpecialUnitsAtEveryOffsetOfLongText) {
  struct Special {
    std::u16string utf16;  // what is put into the UTF-16 text
    std::string utf8;      // its UTF-8 form
    std::u16string back;   // that UTF-8 form converted back
  };
  const Special specials[] = {
      {u"\u00E9", "\xC3\xA9", u"\u00E9"},
      {u"\u0416\u0436", "\xD0\x96\xD0\xB6", u"\u0416\u0436"},
      {u"\u20AC", "\xE2\x82\xAC", u"\u20AC"},
      {u"\U0001F600", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {std::u16string(1, u'\xDC00'), "\xEF\xBF\xBD", u"\uFFFD"},
      {std::u16string(1, u'\xD83D'), "\xEF\xBF\xBD", u"\uFFFD"},
      {u"\x7F", "\x7F", u"\x7F"},
  };
  constexpr std::size_t length = 40;
  for (const Special& special : specials) {
    for (std::size_t at = 0; at <= length; ++at) {
      std::u16string utf16(length, u'a');
      utf16.insert(at, special.utf16);
      std::string utf8(length, 'a');
      utf8.insert(at, special.utf8);
      std::u16string back(length, u'a');
      back.insert(at, special.back);
      SCOPED_TRACE(testing::Message()
                   << "special " << special.utf8.size() << " bytes at " << at);
      EXPECT_EQ(utf16ToUtf8(std::u16string_view(utf16)), utf8);
      EXPECT_EQ(utf16ToUtf8(utf16.c_str()), utf8);
      EXPECT_EQ(utf8ToUtf16(utf8), back);
    }
  }
}

// A block of eight units mixing ASCII with two-byte units is compacted by
// its pattern of ASCII units: every pattern, in both halves of a block and
// in the padded last block, with units at both ends of each range.
TEST(Utf16ToUtf8, EveryMixOfAsciiAndTwoByteUnits) {
  const char16_t ascii[] = {u'\x01', u'a', u'\x7F'};
  const char16_t twoByte[] = {u'\x80', u'\u0436', u'\u07FF'};
  for (unsigned pattern = 0; pattern < 256; ++pattern) {
    std::u16string utf16;
    std::string utf8;
    // Sixteen units with the pattern, then with its complement, then the
    // pattern again in the last units.
    for (std::size_t k = 0; k < 40; ++k) {
      const bool isAscii =
          ((k < 8 || k >= 16 ? pattern : ~pattern) >> (k % 8)) & 1;
      const char16_t unit = isAscii ? ascii[k % 3] : twoByte[k % 3];
      utf16 += unit;
      if (unit < 0x80) {
        utf8 += static_cast<char>(unit);
      } else {
        utf8 += static_cast<char>(0xC0 | (unit >> 6));
        utf8 += static_cast<char>(0x80 | (unit & 0x3F));
      }
    }
    SCOPED_TRACE(testing::Message() << "pattern " << pattern);
    EXPECT_EQ(utf16ToUtf8(std::u16string_view(utf16)), utf8);
    EXPECT_EQ(utf16ToUtf8(utf16.c_str()), utf8);
  }
}

// U+0000 anywhere in a long text: UTF-16 is cut there, UTF-8 has no result.
TEST(TextConvert, NulAtEveryOffsetOfLongText) {
  constexpr std::size_t length = 40;
  for (std::size_t at = 0; at < length; ++at) {
    std::u16string utf16(length, u'b');
    utf16[at] = u'\0';
    if (at + 1 < length) utf16[at + 1] = u'\u0436';
    EXPECT_EQ(utf16ToUtf8(std::u16string_view(utf16)), std::string(at, 'b'))
        << at;
    EXPECT_EQ(utf16ToUtf8(utf16.c_str()), std::string(at, 'b')) << at;
    std::string utf8(length, 'b');
    utf8[at] = '\0';
    EXPECT_FALSE(utf8ToUtf16(utf8).has_value()) << at;
  }
}

// A view ends where it ends: a conversion reads nothing after it, even when
// the storage behind it goes on (the sanitizer builds catch reads past a
// heap block; this catches a view's end being taken from the storage).
TEST(TextConvert, ViewsEndAtTheirSize) {
  const std::u16string utf16(40, u'c');
  const std::string utf8(40, 'c');
  for (std::size_t size = 0; size <= 40; ++size) {
    EXPECT_EQ(utf16ToUtf8(std::u16string_view(utf16.data(), size)),
              std::string(size, 'c'));
    EXPECT_EQ(utf8ToUtf16(std::string_view(utf8.data(), size)),
              std::u16string(size, u'c'));
  }
}

// The end of a NUL-terminated text is found in the blocks the conversion
// reads, and a long text, which outgrows the storage first given to it, is
// measured from there with aligned loads, 64 bytes at a time. The text
// starts at every unit of a block and ends at every unit of the next few,
// short or long, the units before it and after its terminator being U+0000
// and ASCII that must not count.
TEST(Utf16ToUtf8, FindsTheEndAtEveryStartAndLength) {
  alignas(64) char16_t block[512];
  std::string storage;
  for (std::size_t start = 0; start < 8; ++start) {
    for (std::size_t length = 0; start + length < 511; ++length) {
      if (length == 64) length = 200;
      std::fill(std::begin(block), std::end(block), u'x');
      if (start > 0) block[start - 1] = u'\0';
      for (std::size_t k = 0; k < length; ++k) {
        block[start + k] = static_cast<char16_t>(u'a' + k % 26);
      }
      block[start + length] = u'\0';
      std::string expected;
      for (std::size_t k = 0; k < length; ++k) {
        expected += static_cast<char>('a' + k % 26);
      }
      SCOPED_TRACE(testing::Message()
                   << "start " << start << ", length " << length);
      EXPECT_EQ(utf16ToUtf8(block + start), expected);
      EXPECT_EQ(utf16ToUtf8(block + start, storage), expected);
    }
  }
}

// A NUL-terminated text is read in blocks of sixteen units, and a long one
// measured in blocks of 64 bytes, which may reach past its terminator but
// never into the next page: texts of every length up to a few blocks, and
// long enough to be measured, of ASCII, two-byte, three-byte and paired
// units, end right at the page's end.
TEST(Utf16ToUtf8, NeverReadsPastTheTerminatorsPage) {
  const PageBeforeGuard page;
  ASSERT_FALSE(page.bytes().empty());
  const std::u16string pieces[] = {u"a", u"\u0436", u"\u4e2d", u"\U0001F600"};
  std::string storage;
  for (const std::u16string& piece : pieces) {
    for (std::size_t length = 0; length <= 300; ++length) {
      if (length == 41) length = 200;
      std::u16string text;
      for (std::size_t k = 0; k < length; ++k) {
        text += k % 3 == 0 ? u"b" : piece;
      }
      const std::string expected = utf16ToUtf8(std::u16string_view(text));
      SCOPED_TRACE(testing::Message()
                   << "length " << length << ", piece U+" << std::hex
                   << static_cast<unsigned>(piece[0]));
      const std::size_t bytes = (text.size() + 1) * sizeof(char16_t);
      char* const start = page.bytes().data() + page.bytes().size() - bytes;
      std::memcpy(start, text.c_str(), bytes);
      const auto* placed = reinterpret_cast<const char16_t*>(start);
      EXPECT_EQ(utf16ToUtf8(placed), expected);
      EXPECT_EQ(utf16ToUtf8(placed, storage), expected);
    }
  }
}

// Storage kept from one text to the next: a short text after a long one is
// exactly the short one, and the storage is not given back.
TEST(Utf16ToUtf8, ReusesTheCallersStorage) {
  std::string storage;
  const std::u16string longText(500, u'\u0436');
  EXPECT_EQ(utf16ToUtf8(longText.c_str(), storage),
            utf16ToUtf8(std::u16string_view(longText)));
  const std::size_t kept = storage.size();
  EXPECT_GE(kept, 1000u);
  EXPECT_EQ(utf16ToUtf8(u"a\u0436", storage), "a\xD0\xB6");
  EXPECT_EQ(storage.size(), kept);
  EXPECT_EQ(utf16ToUtf8(static_cast<const char16_t*>(nullptr), storage), "");
}

TEST(Utf8ToUtf16, WritesIntoTheCallersStorage) {
  char16_t out[8];
  EXPECT_EQ(utf8ToUtf16("a\xD0\x96\xF0\x9F\x98\x80", out),
            std::optional<std::size_t>(4));
  EXPECT_EQ(std::u16string(out, 4), u"a\u0416\U0001F600");
  EXPECT_FALSE(utf8ToUtf16(std::string_view("a\0b", 3), out).has_value());
}

}  // namespace
}  // namespace kolvera
