#include "search/bm25/_json.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "comma_locale.h"

namespace lumo::typing::text::json {
namespace {

using namespace std::string_literals;

struct Parsed {
  std::string text;    // the value written back at depth 1
  std::string errors;  // what the parser wrote to standard error
};

Parsed Parse(const std::string& text) {
  testing::internal::CaptureStderr();
  const JSON value = JSON::Load(text);
  std::string errors = testing::internal::GetCapturedStderr();
  return {value.dump(1, "  "), std::move(errors)};
}

std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// ---- Writer -----------------------------------------------------------------

TEST(JsonWriter, WorkedExampleLayout) {
  JSON value;
  value["a"] = 1;
  value["b"][0u] = JSON(true);
  value["b"][2u] = JSON("x");
  value["c"]["d"] = 0.5;
  value["e"] = Object();
  std::ostringstream out;
  out << value;
  EXPECT_EQ(out.str(),
            "{\n"
            "  \"a\" : 1,\n"
            "  \"b\" : [true, null, \"x\"],\n"
            "  \"c\" : {\n"
            "    \"d\" : 0.500000\n"
            "  },\n"
            "  \"e\" : {\n"
            "\n"
            "  }\n"
            "}");
}

TEST(JsonWriter, IndentFollowsDepthAndTab) {
  JSON nested;
  nested["a"]["b"] = 1;
  JSON one;
  one["a"] = 1;
  JSON objects = Array();
  objects[0u]["a"] = 1;
  objects[1u] = Object();
  const struct {
    const JSON value;
    int depth;
    std::string tab, expected;
  } cases[] = {
      {Object(), 1, "  ", "{\n\n}"},
      {Object(), 2, "  ", "{\n\n  }"},
      {nested, 0, "  ", "{\n\"a\" : {\n  \"b\" : 1\n}\n}"},
      // Two characters come off the closing pad whatever the tab.
      {one, 2, "\t", "{\n\t\t\"a\" : 1\n}"},
      {Array(), 1, "  ", "[]"},
      {objects, 1, "  ", "[{\n    \"a\" : 1\n  }, {\n\n  }]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.dump(c.depth, c.tab), c.expected) << c.expected;
  }
}

TEST(JsonWriter, ScalarsAndEscapes) {
  const auto number = [](double d) {
    JSON v;
    v = d;
    return v.dump();
  };
  EXPECT_EQ(number(2.0), "2.000000");
  EXPECT_EQ(number(0.75), "0.750000");
  EXPECT_EQ(number(-0.5), "-0.500000");
  EXPECT_EQ(number(0.0000001), "0.000000");
  EXPECT_EQ(number(1e20), "100000000000000000000.000000");
  JSON integer;
  integer = -5;
  EXPECT_EQ(integer.dump(), "-5");
  EXPECT_EQ(JSON().dump(), "null");
  EXPECT_EQ(JSON(false).dump(), "false");

  // Control bytes without a short escape are written as \u00XX, so that any
  // JSON reader takes the file; 0x7F and bytes of 0x80 and above (UTF-8 or
  // not) stay as they are.
  EXPECT_EQ(json_escape("\b\t\n\f\r\"\\/\x01\x0b\x1f\x7f\xe4\xb8\xad\xff"s + '\0'),
            "\\b\\t\\n\\f\\r\\\"\\\\/\\u0001\\u000b\\u001f\x7f\xe4\xb8\xad\xff\\u0000");
  EXPECT_EQ(JSON("line\nfeed \x01 \xe4\xb8\xad").dump(), "\"line\\nfeed \\u0001 \xe4\xb8\xad\"");
  // Keys are escaped like string values.
  JSON keyed;
  keyed["a\"b\\\t"] = 1;
  EXPECT_EQ(keyed.dump(), "{\n  \"a\\\"b\\\\\\t\" : 1\n}");
}

TEST(JsonValue, ReadersAcceptOnlyTheirOwnKind) {
  JSON integer, number;
  integer = 3;
  number = 3.0;
  bool ok = true;
  EXPECT_EQ(integer.AsDouble(ok), 0.0);
  EXPECT_FALSE(ok);
  EXPECT_EQ(number.AsInteger(ok), 0);
  EXPECT_FALSE(ok);
  EXPECT_EQ(integer.AsInteger(ok), 3);
  EXPECT_TRUE(ok);
  EXPECT_EQ(number.AsDouble(ok), 3.0);
  EXPECT_TRUE(ok);
  integer = int32_t{-1};  // sign-extended
  EXPECT_EQ(integer.AsInteger(ok), -1);
  EXPECT_TRUE(integer.Entries().empty());
}

TEST(JsonValue, SubscriptsConvertTheValue) {
  JSON value = Array();
  value[0u] = 1;
  value["k"];
  EXPECT_EQ(value.kind(), JSON::Kind::Object);
  EXPECT_EQ(value.dump(), "{\n  \"k\" : null\n}");
  value[2u];
  EXPECT_EQ(value.dump(), "[null, null, null]");
}

TEST(JsonValue, CopiesAreDeepAndMovesLeaveNull) {
  JSON source;
  source["a"]["b"] = 1;
  JSON copy(source);
  copy["a"]["b"] = 2;
  EXPECT_EQ(source.dump(), "{\n  \"a\" : {\n    \"b\" : 1\n  }\n}");

  JSON assigned;
  assigned = source;
  assigned = assigned;  // self-assignment keeps the value
  EXPECT_EQ(assigned.dump(), source.dump());
  assigned = assigned["a"];  // assigning a part of itself
  EXPECT_EQ(assigned.dump(), "{\n  \"b\" : 1\n}");

  JSON moved(std::move(copy));
  EXPECT_EQ(copy.kind(), JSON::Kind::Null);
  EXPECT_EQ(moved["a"]["b"].dump(), "2");
}

// ---- Parser -----------------------------------------------------------------

TEST(JsonParser, ReadsWellFormedValues) {
  const std::pair<std::string, std::string> cases[] = {
      {"[1, 2.5, -3]", "[1, 2.500000, -3]"},
      {"[1e2, 1E+2, 2.5e-1, -0.5e1]", "[100.000000, 100.000000, 0.250000, -5.000000]"},
      {"5 ", "5"},
      {" \t\n\v\f\r[ true ,false,null\v]", "[true, false, null]"},
      {"trueX", "true"},
      {"[1] trailing text is never read", "[1]"},
      {"[ ]", "[]"},
      {"{ }", "{\n\n}"},
      {"{\"a\": 1, \"a\": 2}", "{\n  \"a\" : 2\n}"},
      {"{\"b\":{\"c\":[{}]},\"a\":\"x\"}",
       "{\n  \"a\" : \"x\",\n  \"b\" : {\n    \"c\" : [{\n\n      }]\n  }\n}"},
      // Escapes are decoded; \uXXXX to UTF-8, a surrogate pair to one
      // character, \u0000 to a NUL byte (which the writer escapes again).
      {R"(["\"\\\/\b\f\n\r\t", "a\qb"])", R"(["\"\\/\b\f\n\r\t", "a\\b"])"},
      {R"(["\u0041\u00e9\u00E9\u4e2d\u56FD", "\ud83d\ude00!", "\uDBFF\uDFFF", "\u0000\u001f"])",
       "[\"A\xc3\xa9\xc3\xa9\xe4\xb8\xad\xe5\x9b\xbd\", \"\xf0\x9f\x98\x80!\", \"\xf4\x8f\xbf\xbf\", "
       "\"\\u0000\\u001f\"]"},
      // Keys are decoded too: the key written by a tool that escapes every
      // non-ASCII character is the UTF-8 key.
      {R"({"\u4e2d\u56fd": 1, "\u4e2d": 2})",
       "{\n  \"\xe4\xb8\xad\" : 2,\n  \"\xe4\xb8\xad\xe5\x9b\xbd\" : 1\n}"},
      // Raw bytes are taken as they are; the writer escapes the control byte.
      {"\"\x01\x7f\x80\xff\xe4\xb8\xad\"", "\"\\u0001\x7f\x80\xff\xe4\xb8\xad\""},
      // A key with an escaped quotation mark is written back as it was read.
      {R"({"a\"b": 1})", "{\n  \"a\\\"b\" : 1\n}"},
  };
  for (const auto& c : cases) {
    const Parsed parsed = Parse(c.first);
    EXPECT_EQ(parsed.text, c.second) << c.first;
    EXPECT_EQ(parsed.errors, "") << c.first;
  }
}

// Each row shows the substitute value and, through what the enclosing value
// reports next, the position the failing piece left behind.
TEST(JsonParser, ReportsErrorsAndGoesOn) {
  const struct {
    std::string text, value, errors;
  } cases[] = {
      {"", "null", "ERROR: Parse: Unknown starting character '\0'\n"s},
      {"[1,]", "[1, null]", "ERROR: Parse: Unknown starting character ']'\n"},
      {"{\"k\": \"ab\\u12G4\"}", "{\n  \"k\" : \"\"\n}",
       "ERROR: String: Expected hex character in unicode escape, found 'G'\n"
       "ERROR: Object: Expected comma, found 'u'\n"},
      {"[1e5x, 2]", "[null, 2]", "ERROR: Number: Expected a number for exponent, found 'x'\n"},
      {"[12a, 3]", "[null, 3]", "ERROR: Number: unexpected character 'a'\n"},
      {"5", "null", "ERROR: Number: unexpected character '\0'\n"s},
      {"[5", "[]",
       "ERROR: Number: unexpected character '\0'\n"
       "ERROR: Array: Expected ',' or ']', found '\0'\n"s},
      {"{\"a\": [1 2], \"b\": 1}", "{\n  \"a\" : []\n}",
       "ERROR: Array: Expected ',' or ']', found '2'\n"
       "ERROR: Object: Expected comma, found '2'\n"},
      {"{\"a\": 1, \"b\" 2}", "{\n  \"a\" : 1\n}", "Error: Object: Expected colon, found '2'\n"},
      {"{\"a\": 1 \"b\": 2}", "{\n  \"a\" : 1\n}",
       "ERROR: Object: Expected comma, found '\"'\n"},
      {"{1: 2}", "{\n\n}",
       "ERROR: Number: unexpected character ':'\n"
       "Error: Object: Expected colon, found '2'\n"},
      {"tru", "null", "ERROR: Bool: Expected 'true' or 'false', found 'tru'\n"},
      {"[fals]", "[]",
       "ERROR: Bool: Expected 'true' or 'false', found 'fals]'\n"
       "ERROR: Array: Expected ',' or ']', found 'f'\n"},
      {"nul", "null", "ERROR: Null: Expected 'null', found 'nul'\n"},
      {"[nulL]", "[]",
       "ERROR: Null: Expected 'null', found 'nulL'\n"
       "ERROR: Array: Expected ',' or ']', found 'n'\n"},
      {"\xa0" "1", "null", "ERROR: Parse: Unknown starting character '\xa0'\n"},
      // The text ends inside a string: an empty string at the end of text.
      {"\"abc", "\"\"", "ERROR: String: Unexpected end of text, found '\0'\n"s},
      {"{\"k\": \"v\\", "{\n  \"k\" : \"\"\n}",
       "ERROR: String: Unexpected end of text, found '\0'\n"
       "ERROR: Object: Expected comma, found '\0'\n"s},
      // A surrogate that is not half of a pair loses its string alone: an
      // empty string, the read going on after the string's end; a key
      // holding one loses its entry, and the entries after it load.
      {R"(["\ud800", 1])", "[\"\", 1]",
       "ERROR: String: Lone surrogate in unicode escape, found '\\ud800'\n"},
      {R"(["ab\uDC00 \" \\", 2])", "[\"\", 2]",
       "ERROR: String: Lone surrogate in unicode escape, found '\\uDC00'\n"},
      {R"({"k": "\ud83d\u0041", "l": 1})", "{\n  \"k\" : \"\",\n  \"l\" : 1\n}",
       "ERROR: String: Lone surrogate in unicode escape, found '\\ud83d'\n"},
      {R"({"a": 1, "\ud83d": 1, "b": 2})", "{\n  \"a\" : 1,\n  \"b\" : 2\n}",
       "ERROR: String: Lone surrogate in unicode escape, found '\\ud83d'\n"},
      // A run of number bytes holding more than one number is no number.
      {"[1-2, 1.2.3, -1-, 2]", "[null, null, null, 2]",
       "ERROR: Number: unexpected character '-'\n"
       "ERROR: Number: unexpected character '.'\n"
       "ERROR: Number: unexpected character '-'\n"},
      {"{\"_b\": 1.2.3, \"_k1\": 1.2}", "{\n  \"_b\" : null,\n  \"_k1\" : 1.200000\n}",
       "ERROR: Number: unexpected character '.'\n"},
      // A malformed low half is reported at its own u.
      {R"(["\ud83d\uZZ00"])", "[]",
       "ERROR: String: Expected hex character in unicode escape, found 'Z'\n"
       "ERROR: Array: Expected ',' or ']', found 'u'\n"},
      {"\"\\ud83d", "\"\"", "ERROR: String: Lone surrogate in unicode escape, found '\\ud83d'\n"},
      {"[\"\\ud83d", "[]",
       "ERROR: String: Lone surrogate in unicode escape, found '\\ud83d'\n"
       "ERROR: Array: Expected ',' or ']', found '\0'\n"s},
      {"[\"\\u00", "[]",
       "ERROR: String: Expected hex character in unicode escape, found '\0'\n"
       "ERROR: Array: Expected ',' or ']', found 'u'\n"s},
  };
  for (const auto& c : cases) {
    const Parsed parsed = Parse(c.text);
    EXPECT_EQ(parsed.text, c.value) << c.text;
    EXPECT_EQ(parsed.errors, c.errors) << c.text;
  }
}

// A document is one value: what follows it, other than whitespace, is
// reported (Load alone never looks there).
TEST(JsonParser, DocumentsReportTextAfterTheValue) {
  const struct {
    std::string text, value, errors;
  } cases[] = {
      {"{\"a\": 1} \n\t", "{\n  \"a\" : 1\n}", ""},
      {"{\"a\": 1}}", "{\n  \"a\" : 1\n}",
       "ERROR: Parse: Unexpected text after the value, found '}'\n"},
      {"[1]  garbage", "[1]", "ERROR: Parse: Unexpected text after the value, found 'g'\n"},
      {"[1]\0"s, "[1]", "ERROR: Parse: Unexpected text after the value, found '\0'\n"s},
      // A parse that stopped at an error reports that alone.
      {"{\"a\": 1 \"b\": 2}", "{\n  \"a\" : 1\n}", "ERROR: Object: Expected comma, found '\"'\n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    const JSON value = JSON::LoadDocument(c.text);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.errors) << c.text;
    EXPECT_EQ(value.dump(1, "  "), c.value) << c.text;
  }
}

TEST(JsonParser, NumberConversionFailuresThrow) {
  const std::string huge_double = "[1" + std::string(400, '0') + ".0]";
  const struct {
    std::string text;
    bool out_of_range;
  } cases[] = {
      {"[-, 1]", false},
      {"[1e]", false},
      {"[1.0e+]", false},
      {"[12345678901234567890]", true},
      {huge_double, true},
      {"[1.5e99999999999999999999]", true},
      // Too small for a normal double, as the C library's conversion has it.
      {"[0." + std::string(320, '0') + "1]", true},
  };
  for (const auto& c : cases) {
    if (c.out_of_range) {
      EXPECT_THROW(JSON::Load(c.text), std::out_of_range) << c.text;
    } else {
      EXPECT_THROW(JSON::Load(c.text), std::invalid_argument) << c.text;
    }
  }
}

TEST(JsonNumbers, AreWrittenAndReadAlikeInACommaDecimalLocale) {
  const std::string text = "[0.75, -2.5e-1, 1e2, 7, 0.0000005, 123456789.123456]";
  const std::string written = Parse(text).text;
  EXPECT_EQ(written, "[0.750000, -0.250000, 100.000000, 7, 0.000000, 123456789.123456]");
  CommaDecimalLocale comma;
  if (!comma.Active()) GTEST_SKIP() << "no comma-decimal locale (localedef)";
  const Parsed parsed = Parse(text);
  EXPECT_EQ(parsed.text, written);
  EXPECT_EQ(parsed.errors, "");
}

TEST(JsonParser, NestingBeyondTheBoundIsSkippedAsNull) {
  const int n = MAX_NESTING_DEPTH;
  // As deep as allowed: read without a word.
  Parsed parsed = Parse(Repeat("[", n) + Repeat("]", n));
  EXPECT_EQ(parsed.text, Repeat("[", n) + Repeat("]", n));
  EXPECT_EQ(parsed.errors, "");

  // One level more: that container (brackets in its strings included) is
  // skipped, and the rest of the text is read as usual.
  parsed = Parse(Repeat("[", n) + "[\"]\\\"\", {\"x\": [\"}\"]}]" + Repeat("]", n - 1) +
                 ", 1]");
  EXPECT_EQ(parsed.text, Repeat("[", n) + "null" + Repeat("]", n - 1) + ", 1]");
  EXPECT_EQ(parsed.errors, "ERROR: Parse: Nesting too deep, found '['\n");

  parsed = Parse(Repeat("{\"a\":", n) + "{}" + Repeat("}", n));
  EXPECT_EQ(parsed.errors, "ERROR: Parse: Nesting too deep, found '{'\n");

  // A deep text that never closes ends every open array at the end of text.
  parsed = Parse(Repeat("[", 100000));
  EXPECT_EQ(parsed.text, "[]");
  EXPECT_EQ(parsed.errors, "ERROR: Parse: Nesting too deep, found '['\n" +
                               Repeat("ERROR: Array: Expected ',' or ']', found '\0'\n"s, n));
}

}  // namespace
}  // namespace lumo::typing::text::json
