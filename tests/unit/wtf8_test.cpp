#include "core/wtf8.h"

#include <gtest/gtest.h>

#include <string>

namespace kolvera {
namespace {

struct Wtf8Case {
  const char* name;
  std::u16string units;
  std::string bytes;
};

// Both ways: the bytes a text gives, and the text those bytes give back.
TEST(Wtf8, KeepsEveryCodeUnitBothWays) {
  const Wtf8Case table[] = {
      {"ascii", u"C:\\Users\\ann", "C:\\Users\\ann"},
      {"cyrillic", u"\u0410\u043D\u044F", "\xD0\x90\xD0\xBD\xD1\x8F"},
      {"pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"lone_lead", u"a\xD800z", "a\xED\xA0\x80z"},
      {"lone_trail", u"\xDFFFz", "\xED\xBF\xBFz"},
      {"lead_at_end", u"dir\xDBFF", "dir\xED\xAF\xBF"},
      {"trail_then_lead", u"\xDC00\xD800", "\xED\xB0\x80\xED\xA0\x80"},
      {"pair_after_lone_lead", u"\xD800\xD83D\xDE00",
       "\xED\xA0\x80\xF0\x9F\x98\x80"},
      {"replacement_is_not_a_surrogate", u"\uFFFD", "\xEF\xBF\xBD"},
  };
  for (const auto& c : table) {
    EXPECT_EQ(wtf8FromUtf16(c.units), c.bytes) << c.name;
    EXPECT_EQ(utf16FromWtf8(c.bytes), c.units) << c.name;
  }
}

// A folder ending in a lead surrogate joined with a name starting with a
// trail one gives those two units, not some third text.
TEST(Wtf8, JoinedTextsGiveTheirUnitsJoined) {
  const std::string joined =
      wtf8FromUtf16(u"x\xD83D") + wtf8FromUtf16(u"\xDE00y");
  EXPECT_EQ(utf16FromWtf8(joined), u"x\xD83D\xDE00y");
}

TEST(Wtf8, RefusesWhatNoTextGives) {
  const std::pair<const char*, std::string> table[] = {
      {"stray_continuation", "a\x80"},   {"truncated", "\xE2\x82"},
      {"overlong_slash", "\xC0\xAF"},    {"overlong_three", "\xE0\x80\xAF"},
      {"above_max", "\xF4\x90\x80\x80"}, {"never_lead", "\xFF"},
      {"nul", std::string("a\0b", 3)},
  };
  for (const auto& [name, bytes] : table) {
    EXPECT_EQ(utf16FromWtf8(bytes), std::nullopt) << name;
  }
}

}  // namespace
}  // namespace kolvera
