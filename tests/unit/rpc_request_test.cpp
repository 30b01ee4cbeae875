/*
 * Feeds JSON texts to two readers, one giving id, method and params and one giving only the id,
 * and checks their values and failure descriptions. Tables of accepted and rejected texts pass
 * through two parameterised tests, which also require the readers to agree with each other.
 * Generated texts then cover what tables cannot: string contents at many positions, number
 * spellings checked against a small grammar reader, and nesting around the limit of 10000 levels.
 * The method comes back decoded, whereas each param comes back as its raw JSON text.
 */
#include "page/rpc_request.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kolvera {
namespace {

// A text that must be read, and the fields it must give. Params are raw JSON, so a string element
// keeps its quotes and escapes. A member that is missing gives 0, an empty method or no params.
struct Accepted {
  std::string text;
  std::int64_t id;
  std::string method;
  std::vector<std::string> params;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. A failing row then shows its JSON text.
void PrintTo(const Accepted& c, std::ostream* os) { *os << c.text; }

// Holds no state. Each table below runs through the single test body, so a new row is checked
// against both readers.
class AcceptedTest : public testing::TestWithParam<Accepted> {};

TEST_P(AcceptedTest, ReadsFields) {
  const Accepted& c = GetParam();
  RpcReadResult result = readRpcRequest(c.text);
  // This must stop the test on failure, because the lines below dereference the optional.
  ASSERT_TRUE(result.request.has_value()) << result.error;
  EXPECT_EQ(result.request->id, c.id);
  EXPECT_EQ(result.request->method, c.method);
  // The request holds its params as string views, and vectors with different element types cannot
  // be compared with ==, so the elements are copied into strings first.
  std::vector<std::string> params(result.request->params.begin(),
                                  result.request->params.end());
  EXPECT_EQ(params, c.params);
  // The id-only reading accepts the same texts and finds the same id.
  const RpcIdResult idOnly = readRpcRequestId(c.text);
  EXPECT_EQ(idOnly.id, std::optional<std::int64_t>(c.id)) << idOnly.error;
}

// A top-level null reads like an empty object. A null id after a real one leaves the 7 in place.
// White space around an element is dropped but kept inside it, so [ 2 ] comes back with its inner
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Basics, AcceptedTest,
    testing::Values(
        Accepted{R"({"id":7,"method":"anything","params":[1,"two"]})",
                 7,
                 "anything",
                 {"1", R"("two")"}},
        Accepted{R"({"ID":-3})", -3, "", {}},
        Accepted{R"({"id":7,"id":null})", 7, "", {}},
        Accepted{"null", 0, "", {}}, Accepted{"{}", 0, "", {}},
        Accepted{" \n\tnull\r\n ", 0, "", {}},
        Accepted{"\n { \r\n\t} \n", 0, "", {}},
        Accepted{R"({ "id" : 5 , "method" : "m" , "params" : [ 1 , [ 2 ] ] })",
                 5,
                 "m",
                 {"1", "[ 2 ]"}}));

// These are the two ends of the signed 64-bit range. The lowest value's magnitude is one more than
// the highest value, so its digits do not fit a positive signed 64-bit number that is negated
// afterwards.
INSTANTIATE_TEST_SUITE_P(
    IdRange, AcceptedTest,
    testing::Values(
        Accepted{R"({"id":9223372036854775807})", INT64_MAX, "", {}},
        Accepted{R"({"id":-9223372036854775808})", INT64_MIN, "", {}},
        Accepted{R"({"id":-0})", 0, "", {}},
        Accepted{R"({"id":0})", 0, "", {}}));

// Names match after simple case folding, escapes decoded first; near misses
// are other members, ignored whatever their values.
INSTANTIATE_TEST_SUITE_P(
    NameFolding, AcceptedTest,
    testing::Values(
        Accepted{R"({"Id":1})", 1, "", {}}, Accepted{R"({"iD":2})", 2, "", {}},
        Accepted{R"({"\u0049d":3})", 3, "", {}},
        Accepted{R"({"\u0069\u0044":4})", 4, "", {}},
        Accepted{R"({"MeThOd":"x"})", 0, "x", {}},
        Accepted{R"({"METHO\u0044":"y"})", 0, "y", {}},
        Accepted{R"({"PARAMS":[1]})", 0, "", {"1"}},
        Accepted{R"({"param\u017f":[1]})", 0, "", {"1"}},
        Accepted{R"({"PARAM\u017F":[2]})", 0, "", {"2"}},
        Accepted{"{\"param\xC5\xBF\":[3]}", 0, "", {"3"}},
        // U+0130 has no simple folding; U+0131 and U+212A fold elsewhere.
        Accepted{R"({"\u0130d":5})", 0, "", {}},
        Accepted{"{\"\xC4\xB0"
                 "d\":5}",
                 0,
                 "",
                 {}},
        Accepted{"{\"\xC4\xB1"
                 "d\":5}",
                 0,
                 "",
                 {}},
        Accepted{R"({"\u212Ad":5,"params\u212A":"x"})", 0, "", {}},
        Accepted{R"({"id ":"7","ids":[],"i":{},"paramsx":"s"})", 0, "", {}},
        Accepted{R"({"id\u0000":true,"":1,"methodmethod":2})", 0, "", {}}));

// When names repeat, in whatever letter case, a later value replaces the earlier one; params are
// not appended, so [1] followed by [2,3] gives two elements. A later null differs by member: id
// and method keep their value, while params becomes empty.
INSTANTIATE_TEST_SUITE_P(
    LaterWins, AcceptedTest,
    testing::Values(Accepted{R"({"id":1,"ID":2})", 2, "", {}},
                    Accepted{R"({"id":5,"Id":null,"iD":6})", 6, "", {}},
                    Accepted{R"({"Method":"a","METHOD":null})", 0, "a", {}},
                    Accepted{R"({"method":"a","method":"b"})", 0, "b", {}},
                    Accepted{R"({"params":[1],"Params":null})", 0, "", {}},
                    Accepted{
                        R"({"params":[1],"PARAMS":[2,3]})", 0, "", {"2", "3"}},
                    Accepted{R"({"params":null,"params":[4]})", 0, "", {"4"}},
                    Accepted{R"({"params":[1,2],"params":[]})", 0, "", {}}));

// Params keep each element's text exactly, whatever its size or precision.
INSTANTIATE_TEST_SUITE_P(
    Params, AcceptedTest,
    testing::Values(
        Accepted{R"({"params":[123456789012345678901234567890,-1.5e-999999,)"
                 R"(0.000000000000000000000001,1E+400]})",
                 0,
                 "",
                 {"123456789012345678901234567890", "-1.5e-999999",
                  "0.000000000000000000000001", "1E+400"}},
        Accepted{R"({"params":[{"a":[1,{"b":null}]},[],{},true,false,null,)"
                 R"("x\"y\\",-0.0e0,{ "k" : [ ] }]})",
                 0,
                 "",
                 {R"({"a":[1,{"b":null}]})", "[]", "{}", "true", "false",
                  "null", R"("x\"y\\")", "-0.0e0", R"({ "k" : [ ] })"}}));

// Strings: every escape, lone surrogates, and every length of UTF-8 at the
// edges of the well-formed ranges.
INSTANTIATE_TEST_SUITE_P(
    Strings, AcceptedTest,
    testing::Values(
        Accepted{R"({"method":"\"\\\/\b\f\n\r\t"})", 0, "\"\\/\b\f\n\r\t", {}},
        Accepted{R"({"method":"a\u00e9\u20AC\ud83d\ude00"})",
                 0,
                 "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                 {}},
        Accepted{R"({"method":"\ud800"})", 0, "\xEF\xBF\xBD", {}},
        Accepted{R"({"method":"\udc00x\ud800\u0041"})",
                 0,
                 "\xEF\xBF\xBDx\xEF\xBF\xBD"
                 "A",
                 {}},
        Accepted{R"({"method":"\u0000"})", 0, std::string(1, '\0'), {}},
        Accepted{R"({"x":"\ud800","\udfff":1,"params":["\udbff\ud800"]})",
                 0,
                 "",
                 {R"("\udbff\ud800")"}},
        Accepted{"{\"method\":\"\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF"
                 "\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"
                 "\x7F\"}",
                 0,
                 "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF"
                 "\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\x7F",
                 {}},
        // Long enough for the sixteen-byte scan, with specials at its edges.
        Accepted{R"({"method":"0123456789abcdef\n0123456789abcde\u0041)"
                 "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"
                 R"( 0123456789abcdef"})",
                 0,
                 "0123456789abcdef\n0123456789abcdeA"
                 "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"
                 " 0123456789abcdef",
                 {}},
        Accepted{R"({"other":{"a":[1,2,{"b":[true,false,null]}],"c":"d"},)"
                 R"("n":[0,-0,1.5,1e5,1E+5,1e-5,-0.0e0],"id":9})",
                 9,
                 "",
                 {}}));

// A text that must be refused. It is a std::string so that it can hold a zero byte; rows with one
// pass the length as well, since building from a plain literal would stop at that byte.
struct Rejected {
  std::string text;
  std::string error;  // a part of the expected description
};

void PrintTo(const Rejected& c, std::ostream* os) { *os << c.text; }

class RejectedTest : public testing::TestWithParam<Rejected> {};

TEST_P(RejectedTest, FailsWithOneLineDescription) {
  const Rejected& c = GetParam();
  RpcReadResult result = readRpcRequest(c.text);
  ASSERT_FALSE(result.request.has_value());
  EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
  // Some inputs hold raw line breaks inside strings. The description must name such a byte by its
  // value, as in 0x0a, rather than copy it, or one failure would span several lines.
  EXPECT_EQ(result.error.find_first_of("\r\n"), std::string::npos)
      << result.error;
  // The id-only reading refuses the same texts with the same description.
  const RpcIdResult idOnly = readRpcRequestId(c.text);
  EXPECT_FALSE(idOnly.id.has_value());
  EXPECT_EQ(idOnly.error, result.error);
}

// Whether an id is an integer depends on its spelling, not its value: 1.0 and 1e3 are whole
// numbers and still refused. A good id does not excuse a bad one after it, as with 1 and then 2.5.
// The description gives the plain member name even where the text spells it Id or with an escape.
INSTANTIATE_TEST_SUITE_P(
    MemberForms, RejectedTest,
    testing::Values(
        Rejected{R"({"id":1.5})", "\"id\" is not an integer"},
        Rejected{R"({"id":1.0})", "\"id\" is not an integer"},
        Rejected{R"({"id":1e3})", "\"id\" is not an integer"},
        Rejected{R"({"id":-1E0})", "\"id\" is not an integer"},
        Rejected{R"({"id":"7"})", "\"id\" is not an integer"},
        Rejected{R"({"id":true})", "\"id\" is not an integer"},
        Rejected{R"({"id":[]})", "\"id\" is not an integer"},
        Rejected{R"({"Id":{}})", "\"id\" is not an integer"},
        Rejected{R"({"id":9223372036854775808})", "signed 64-bit range"},
        Rejected{R"({"id":-9223372036854775809})", "signed 64-bit range"},
        Rejected{R"({"id":99999999999999999999999})", "signed 64-bit range"},
        Rejected{R"({"id":1,"id":2.5})", "\"id\" is not an integer"},
        Rejected{R"({"method":5})", "\"method\" is not a string"},
        Rejected{R"({"method":["a"]})", "\"method\" is not a string"},
        Rejected{R"({"params":5})", "\"params\" is not an array"},
        Rejected{R"({"params":"x"})", "\"params\" is not an array"},
        Rejected{R"({"param\u017f":{}})", "\"params\" is not an array"},
        Rejected{R"({"params":true})", "\"params\" is not an array"},
        // Broken JSON in a wrong-typed member is reported as broken JSON.
        Rejected{R"({"params":{"a" 1}})", "unexpected character '1'"}));

// Only space, tab, line feed and carriage return are white space in JSON, so a vertical tab, a
// form feed or a no-break space is an error. For trailing text the offset is that of the first
// byte after the white space: in {} x it is 3, the x, not 2. Text that breaks off gives its own
// length, as 3 for nul.
INSTANTIATE_TEST_SUITE_P(
    TopLevel, RejectedTest,
    testing::Values(Rejected{"", "empty text"},
                    Rejected{" \r\n\t", "only white space"},
                    Rejected{"[]", "top level is an array"},
                    Rejected{R"([{"id":1}])", "top level is an array"},
                    Rejected{R"("x")", "top level is a string"},
                    Rejected{"1", "top level is a number"},
                    Rejected{"-1", "top level is a number"},
                    Rejected{"true", "top level is a boolean"},
                    Rejected{"{} x",
                             "trailing text after the document at "
                             "offset 3"},
                    Rejected{"null null", "trailing text"},
                    Rejected{"{}{}", "trailing text"},
                    Rejected{"{},", "trailing text"},
                    Rejected{"{}\xC2\xA0", "trailing text"},
                    Rejected{std::string("{}\0", 3), "trailing text"},
                    Rejected{"\v{}", "unexpected byte 0x0b at offset 0"},
                    Rejected{"\f{}", "unexpected byte 0x0c"},
                    Rejected{"nul", "unexpected end of text at offset 3"},
                    Rejected{"nullx", "trailing text"},
                    Rejected{"NULL", "unexpected character 'N'"}));

// Offsets count bytes from 0. A number ends after a leading zero, so in 01 the 1 is reported as an
// unexpected character rather than as an invalid number. An unterminated string is reported where
// the text ends: in the row with offset 37 the last opening quote is at 36 and the end at 37.
INSTANTIATE_TEST_SUITE_P(
    Syntax, RejectedTest,
    testing::Values(
        Rejected{R"({"id":7 x})", "unexpected character 'x' at offset 8"},
        Rejected{R"({"id":01})", "unexpected character '1'"},
        Rejected{R"({"id":-})", "invalid number"},
        Rejected{R"({"id":+1})", "unexpected character '+'"},
        Rejected{R"({"x":+1})", "unexpected character '+'"},
        Rejected{R"({"x":.5})", "unexpected character '.'"},
        Rejected{R"({"x":1.})", "invalid number"},
        Rejected{R"({"x":1.e5})", "invalid number"},
        Rejected{R"({"x":1e})", "invalid number"},
        Rejected{R"({"x":1e+})", "invalid number"},
        Rejected{R"({"x":-01})", "unexpected character '1'"},
        Rejected{R"({"x":--1})", "invalid number"},
        Rejected{R"({"x":tru})", "unexpected character '}'"},
        Rejected{R"({"x":True})", "unexpected character 'T'"},
        Rejected{R"({"x":nulL})", "unexpected character 'L'"},
        Rejected{R"({"x":falsey})", "unexpected character 'y'"},
        Rejected{R"({"a":1,})", "unexpected character '}'"},
        Rejected{R"({,})", "unexpected character ','"},
        Rejected{R"({"a"})", "unexpected character '}'"},
        Rejected{R"({"a":})", "unexpected character '}'"},
        Rejected{R"({"a" 1})", "unexpected character '1'"},
        Rejected{R"({"a":[1,]})", "unexpected character ']'"},
        Rejected{R"({"a":[,1]})", "unexpected character ','"},
        Rejected{R"({"a":[1 2]})", "unexpected character '2'"},
        Rejected{R"({"a":[1}})", "unexpected character '}'"},
        Rejected{R"({"a":{"b":1]})", "unexpected character ']'"},
        Rejected{R"({"a":{"b":1,}})", "unexpected character '}'"},
        Rejected{R"({"a":{1:2}})", "unexpected character '1'"},
        Rejected{R"({'a':1})", "unexpected character '''"},
        Rejected{R"({a:1})", "unexpected character 'a'"},
        Rejected{R"({"a":1)", "unexpected end of text"},
        Rejected{R"({"params":[1,)", "unexpected end of text"},
        Rejected{R"({"a":"x)", "unterminated string"},
        Rejected{R"({"a":"0123456789abcdefghijklmnop)", "unterminated string"},
        Rejected{R"({"0123456789abcdef0123456789abcdef":")",
                 "unterminated string at offset 37"},
        Rejected{R"({"0123456789abcdef0123456789abcdef":"\u00)",
                 "invalid \\u escape"},
        Rejected{"{\"a\":\"x\\", "invalid escape"},
        Rejected{R"({"a":"\x"})", "invalid escape"},
        Rejected{R"({"a":"\'"})", "invalid escape"},
        Rejected{R"({"a":"\U0041"})", "invalid escape"},
        Rejected{R"({"a":"\u12"})", "invalid \\u escape"},
        Rejected{R"({"a":"\u12G4"})", "invalid \\u escape"},
        Rejected{R"({"method":"\u-123"})", "invalid \\u escape"},
        Rejected{R"({"a\q":1})", "invalid escape"}));

// Raw control characters and ill-formed UTF-8 anywhere: in names, in the
// members the request takes, in ignored members, in params, and in the
// sixteen-byte scan as well as the byte-wise tail.
INSTANTIATE_TEST_SUITE_P(
    Bytes, RejectedTest,
    testing::Values(
        Rejected{"{\"method\":\"x\ny\"}",
                 "unescaped control character 0x0a in a string at offset 12"},
        Rejected{"{\"a\":\"\t\"}", "unescaped control character 0x09"},
        Rejected{std::string("{\"a\":\"\0\"}", 9),
                 "unescaped control character 0x00"},
        Rejected{"{\"a\x1F\":1}", "unescaped control character 0x1f"},
        Rejected{"{\"params\":[\"0123456789abcdefghij\r\"]}",
                 "unescaped control character 0x0d"},
        Rejected{"{\"a\":\"\x80\"}", "invalid UTF-8 at offset 6"},
        Rejected{"{\"a\":\"\xC0\x80\"}", "invalid UTF-8"},
        Rejected{"{\"a\":\"\xC1\xBF\"}", "invalid UTF-8"},
        Rejected{"{\"a\":\"\xC3(\"}", "invalid UTF-8"},
        Rejected{"{\"a\":\"\xE0\x80\x80\"}", "invalid UTF-8"},
        Rejected{"{\"a\":\"\xE0\x9F\xBF\"}", "invalid UTF-8"},
        Rejected{"{\"a\":\"\xED\xA0\x80\"}", "invalid UTF-8"},
        Rejected{"{\"a\":\"\xED\xBF\xBF\"}", "invalid UTF-8"},
        Rejected{"{\"a\":\"\xE2\x82\"}", "invalid UTF-8"},
        Rejected{"{\"a\":\"\xF0\x80\x80\x80\"}", "invalid UTF-8"},
        Rejected{"{\"a\":\"\xF0\x8F\xBF\xBF\"}", "invalid UTF-8"},
        Rejected{"{\"a\":\"\xF4\x90\x80\x80\"}", "invalid UTF-8"},
        Rejected{"{\"a\":\"\xF5\x80\x80\x80\"}", "invalid UTF-8"},
        Rejected{"{\"a\":\"\xF0\x9F\x98\"}", "invalid UTF-8"},
        Rejected{"{\"a\":\"\xFF\"}", "invalid UTF-8"},
        Rejected{"{\"a\":\"\xD0\x9F\xD1", "invalid UTF-8"},
        Rejected{"{\"m\xC3\xA9thod\xE9\":1}", "invalid UTF-8"},
        Rejected{"{\"method\":\"0123456789abcdef0123\xC3\xA9\xC3\"}",
                 "invalid UTF-8 at offset 33"},
        Rejected{"{\"params\":[\"\xED\xA0\x80\"]}", "invalid UTF-8"},
        // Out of place, a well-formed character is named by its code point
        // (U+FFFD is what an unpaired surrogate of the page became); bytes
        // that form none stay bytes.
        Rejected{"{\"a\":\xC3\xA9}", "unexpected character U+00E9 at offset 5"},
        Rejected{"\xEF\xBF\xBD{\"id\":1}",
                 "unexpected character U+FFFD at offset 0"},
        Rejected{"{\"id\":\xF0\x9F\x98\x80}",
                 "unexpected character U+1F600 at offset 6"},
        Rejected{"{\"id\":\xF4\x8F\xBF\xBF}", "unexpected character U+10FFFF"},
        Rejected{"{\"a\":\xC3(}", "unexpected byte 0xc3 at offset 5"},
        Rejected{"{\"a\":\xED\xA0\x80}", "unexpected byte 0xed at offset 5"},
        Rejected{"{\"a\":1\xEF\xBF", "unexpected byte 0xef at offset 6"}));

// Strings are scanned in blocks: every kind of content must be read the
// same wherever it falls relative to block edges and the end of the text.
TEST(RpcRequestStrings, SameResultAtEveryPosition) {
  // The json part is what stands between the quotes of the method, and decoded is what it must
  // read as.
  struct Body {
    std::string json;
    std::string decoded;  // empty: invalid
  };
  // No valid body may decode to an empty string, because empty marks the invalid ones; a row for
  // an empty method would be taken as one that must fail.
  const std::vector<Body> bodies = {
      {R"(a\"b\\c\/)", "a\"b\\c/"},
      {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"\xE2\x82\xAC\xF0\x9F\x98\x80\xC3\xA9",
       "\xE2\x82\xAC\xF0\x9F\x98\x80\xC3\xA9"},
      {R"(\u00e9x\n\ud800)", "\xC3\xA9x\n\xEF\xBF\xBD"},
      {"\xC3", ""},
      {"\xC3\xA9\xA9", ""},
      {"\xED\xA0\x80", ""},
      {"\xE2\x82", ""},
      {"\x80", ""},
      {"a\nb", ""},
      {R"(\x)", ""},
      {R"(\u12)", ""},
  };
  for (const Body& body : bodies) {
    // Up to 40 bytes of lead carry each body over more than two sixteen-byte blocks. With 9 values
    // of after, the 12 bodies make 4428 texts.
    for (int before = 0; before <= 40; ++before) {
      for (int after = 0; after <= 40; after += 5) {
        const std::string lead(static_cast<std::size_t>(before), 'a');
        // The text before the lead is 11 bytes long, so a body starts at offset 11 plus before;
        // with 5 bytes of lead it starts at offset 16.
        std::string text = R"({"method":")" + lead + body.json + "\"";
        // With after at 0 the text ends right behind the method. Otherwise an ignored member moves
        // the end of the text away from the body.
        if (after > 0) {
          text += R"(,"z":")" +
                  std::string(static_cast<std::size_t>(after), 'b') + "\"";
        }
        text += "}";
        const RpcReadResult result = readRpcRequest(text);
        // An assertion that ends the test is needed here: request is dereferenced below, and one
        // fault could otherwise print thousands of failures.
        ASSERT_EQ(result.request.has_value(), !body.decoded.empty())
            << text << " " << result.error;
        if (result.request) {
          // Comparing the lead too shows that the plain bytes in front of an escape are neither
          // lost nor doubled.
          ASSERT_EQ(result.request->method, lead + body.decoded) << text;
        }
      }
    }
  }
}

// Numbers are checked two ways: with bit masks when the number ends within
// sixteen bytes and more text follows, character by character otherwise.
// Both must agree on every short spelling over the number alphabet, and
// accept exactly the JSON grammar (checked here against a plain reading of
// it).
bool isJsonNumber(const std::string& n) {
  std::size_t i = 0;
  // Takes a run of digits and tells whether there was at least one. It captures i by reference, so
  // calling it moves the position even when used only as a condition.
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < n.size() && n[i] >= '0' && n[i] <= '9') ++i;
    return i > start;
  };
  if (i < n.size() && n[i] == '-') ++i;
  // A leading zero stands alone. For 01 the position stops at 1, nothing below takes the second
  // digit, and the final comparison of 1 with length 2 fails.
  if (i < n.size() && n[i] == '0') {
    ++i;
  } else if (!digits()) {
    // Reached by an empty text, a lone minus, or anything else with no digit where the integer
    // part is due, such as -.5.
    return false;
  }
  if (i < n.size() && n[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < n.size() && (n[i] == 'e' || n[i] == 'E')) {
    ++i;
    // The sign is optional, but the digits after it are not: 1e+ gets past here and fails on the
    // next line.
    if (i < n.size() && (n[i] == '+' || n[i] == '-')) ++i;
    if (!digits()) return false;
  }
  // Text left over means the spelling is no number, even if its beginning is one: 1-2 stops at
  // position 1 of 3.
  return i == n.size();
}

TEST(RpcRequestNumbers, BothWaysFollowTheGrammar) {
  const std::string alphabet = "0123456789.eE+-";
  // These 26 bytes ensure that at least sixteen bytes follow the start of the number, which sends
  // it to the bit masks. Without them a spelling of up to 4 characters has only the two closing
  // brackets behind it and is checked character by character.
  const std::string padding = R"(,"pad":"0123456789abcdef"})";
  // Starts from one empty spelling, which each round extends by each of the 15 characters: 15,
  // 225, 3375 and finally 50625 spellings.
  std::vector<std::string> spellings = {""};
  for (int length = 1; length <= 4; ++length) {
    std::vector<std::string> longer;
    for (const std::string& s : spellings) {
      for (char c : alphabet) longer.push_back(s + c);
    }
    // The full list is kept, invalid spellings included, because the next round grows from it: 1e
    // is no number, but 1e5 is built from it.
    spellings = std::move(longer);
    for (const std::string& n : spellings) {
      // Only a minus or a digit can begin a number. Other first characters are refused as
      // unexpected before any number check, as the Syntax rows show for + and the dot. This leaves
      // 11 of the 15 first characters.
      if (n[0] != '-' && (n[0] < '0' || n[0] > '9')) continue;
      const bool valid = isJsonNumber(n);
      const std::string shortText = R"({"params":[)" + n + "]}";
      const std::string longText = R"({"params":[)" + n + "]" + padding;
      const RpcReadResult byChar = readRpcRequest(shortText);
      const RpcReadResult byMask = readRpcRequest(longText);
      ASSERT_EQ(byChar.request.has_value(), valid) << n;
      ASSERT_EQ(byMask.request.has_value(), valid) << n;
      if (valid) {
        // The element must keep its spelling, so -0 stays -0 and 1e5 is not written out.
        ASSERT_EQ(byMask.request->params[0], n);
      } else {
        // The same description either way, offsets included.
        ASSERT_EQ(byMask.error, byChar.error) << n;
      }
      // As an id, only the integer spellings are taken.
      const std::string idText = R"({"id":)" + n + padding;
      // No spelling here has more than 4 characters, so the 64-bit range cannot be what refuses an
      // id; only a dot or an exponent can turn a valid number away.
      const bool integral =
          valid && n.find_first_of(".eE") == std::string::npos;
      ASSERT_EQ(readRpcRequest(idText).request.has_value(), integral) << n;
    }
  }
}

// Depth counts the top-level object as level 1.
std::string nested(int depth, bool arrays) {
  // The openers are added at the end of text and the closers at the front of tail, so that the two
  // mirror each other and every level is closed by its own kind of bracket.
  std::string text = R"({"params":)";
  std::string tail = "}";
  for (int level = 2; level <= depth; ++level) {
    // Level 2 is the value of params itself and has to be an array in both variants. For depth 3
    // the objects variant gives {"params":[{"k":1}]} and the arrays variant gives
    // {"params":[[1]]}.
    if (arrays || level == 2) {
      text += '[';
      tail.insert(0, 1, ']');
    } else {
      text += R"({"k":)";
      tail.insert(0, 1, '}');
    }
  }
  text += "1";
  return text + tail;
}

TEST(RpcRequestNesting, TenThousandLevelsIsTheLimit) {
  for (bool arrays : {true, false}) {
    SCOPED_TRACE(arrays ? "arrays" : "objects");
    // The text needs a name of its own: the params are views that do not own their characters, and
    // they are read after the call.
    const std::string text = nested(10000, arrays);
    RpcReadResult atLimit = readRpcRequest(text);
    ASSERT_TRUE(atLimit.request.has_value()) << atLimit.error;
    // In the comparison below, 11 is the length of the text up to and including the outer [ and 13
    // adds the two closing characters.
    ASSERT_EQ(atLimit.request->params.size(), 1u);
    // The one element is everything between the outer "[" and "]}".
    EXPECT_EQ(atLimit.request->params[0], text.substr(11, text.size() - 13));

    RpcReadResult beyond = readRpcRequest(nested(10001, arrays));
    ASSERT_FALSE(beyond.request.has_value());
    EXPECT_NE(beyond.error.find("nesting deeper than 10000 levels"),
              std::string::npos)
        << beyond.error;
  }
}

// Runs of brackets are pushed and closed in bulk; objects inside the runs,
// runs across 64 levels and mismatched closers must still be caught.
TEST(RpcRequestNesting, BracketRunsMatchTheirOpeners) {
  // Adds two levels, the top-level object and the params array, and so makes its argument one
  // element of params if the brackets balance.
  const auto wrap = [](const std::string& params) {
    return R"({"params":[)" + params + "]}";
  };
  // With the two levels from wrap, the 70 brackets take levels 3 to 72 and so cross the 64-level
  // edge both on the way in and on the way out.
  const std::string deep70 = std::string(70, '[') + "1" + std::string(70, ']');
  // An object between two runs of 65 arrays. The closing brackets are interrupted by a single
  // brace, so the reader has to know which level holds the object, here level 68, beyond the first
  // 64.
  const std::string objectsInside =
      std::string(65, '[') + R"({"k":)" + std::string(65, '[') + "2" +
      std::string(65, ']') + "}" + std::string(65, ']');
  for (const std::string& ok :
       {deep70, objectsInside, std::string(130, '[') + std::string(130, ']'),
        std::string("[[[],[[]]],[]]")}) {
    const std::string text = wrap(ok);
    RpcReadResult result = readRpcRequest(text);
    ASSERT_TRUE(result.request.has_value()) << result.error;
    // Exactly one element must come back, with the same text as was put in; a bracket counted
    // wrongly would split it or cut it short.
    EXPECT_EQ(result.request->params, std::vector<std::string_view>{ok});
  }
  // In turn: the last of 70 arrays is closed by a brace; the object is closed by a square bracket;
  // one closer too many ends params early, so that the bracket from wrap meets the top-level
  // object; and two closers too many do the same within the argument itself.
  for (const std::string& bad :
       {std::string(70, '[') + std::string(69, ']') + "}",
        std::string(65, '[') + R"({"k":[[1]]])" + std::string(65, ']'),
        std::string(64, '[') + std::string(65, ']'), std::string("[[1]]]]")}) {
    EXPECT_FALSE(readRpcRequest(wrap(bad)).request.has_value()) << bad;
  }
}

TEST(RpcRequestNesting, IgnoredMembersCountToo) {
  // The object is level 1, so 9999 arrays inside it reach level 10000 exactly. The null at the
  // centre adds no level.
  std::string text = R"({"x":)" + std::string(9999, '[') + "null" +
                     std::string(9999, ']') + "}";
  EXPECT_TRUE(readRpcRequest(text).request.has_value());
  // One more bracket reaches level 10001, and the text is refused although its brackets balance
  // and nothing in x is used.
  text = R"({"x":)" + std::string(10000, '[') + std::string(10000, ']') + "}";
  EXPECT_FALSE(readRpcRequest(text).request.has_value());
}

TEST(RpcRequestNesting, HugeUnclosedNestingFailsWithoutOverflow) {
  // A reader that called itself once per level could exhaust the stack on such input. The texts
  // fail for different reasons: the first has an array at the top level, the third has a brace
  // where a member name is due, and the second and fourth are well formed until they pass the
  // depth limit. Only the refusal is checked, not its description.
  for (const std::string& text :
       {std::string(1000000, '['), R"({"params":)" + std::string(1000000, '['),
        R"({"x":)" + std::string(500000, '{'), [] {
          // Each {"k": opens a real object level, so 20000 of them go past the limit of 10000,
          // which a plain run of braces cannot do.
          std::string deep = R"({"x":)";
          for (int i = 0; i < 20000; ++i) deep += R"({"k":)";
          return deep;
        }()}) {
    RpcReadResult result = readRpcRequest(text);
    EXPECT_FALSE(result.request.has_value());
  }
}

}  // namespace
}  // namespace kolvera
