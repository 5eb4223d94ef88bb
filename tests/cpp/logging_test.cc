/*
 * Tests the log line writer, the fatal and check macros, and the string helpers. The logging tests
 * capture stderr around one statement and then look at two outcomes: the line that was written and
 * the exception, if one was thrown. A FATAL line or a failed check does both, so its text is
 * compared in the capture and in what(). A capture has to be ended before the next one starts,
 * which is why each test fetches it even when the text is not needed. The string tests are tables
 * of inputs run through one helper at a time.
 */
#include "tokenizer/jieba/limonp/Logging.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tokenizer/jieba/limonp/StringUtil.hpp"

namespace lumo::typing::text::limonp {
namespace {

using Fields = std::vector<std::string>;

// Line layout: 19-character local time stamp, file:line, level, message.
const std::regex kLine(
    R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d tests/cpp/logging_test\.cc:\d+ (DEBUG|INFO|WARN|ERROR|FATAL) .*\n)");

TEST(LogLine, HasStampSourceLevelMessageAndOneNewline) {
  testing::internal::CaptureStderr();
  XLOG(ERROR) << "Decode " << std::string("x") << " failed. " << 42;
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(out, kLine)) << out;
  // The stamp fills indexes 0 to 18, so index 19 is the blank before the source path.
  EXPECT_EQ(out.substr(19, 1), " ");
  EXPECT_NE(out.find(" ERROR Decode x failed. 42\n"), std::string::npos) << out;
  // The first newline is also the last character, so there is exactly one.
  EXPECT_EQ(out.find('\n'), out.size() - 1);
}

TEST(LogLine, EveryLevelIsWrittenUnderItsName) {
  const char* names[] = {"DEBUG", "INFO", "WARN", "ERROR"};
  // The level doubles as the index into names, so the table must keep the order of the level
  // constants, with LL_DEBUG at 0.
  for (size_t level = LL_DEBUG; level <= LL_ERROR; ++level) {
    testing::internal::CaptureStderr();
    // The temporary Logger dies at the end of this statement, so its line must be out before the
    // capture is read.
    Logger(level, "f.cc", 7).Stream() << "m";
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.substr(19), std::string(" f.cc:7 ") + names[level] + " m\n");
  }
}

TEST(FatalLine, ThrowsTheMessageAfterTheLevelName) {
  testing::internal::CaptureStderr();
  try {
    XLOG(FATAL) << "stop " << 3;
    ADD_FAILURE() << "FATAL did not throw";
  } catch (const std::runtime_error& e) {
    // The exception carries the message alone; stamp, source and level name appear only in the
    // written line.
    EXPECT_STREQ(e.what(), "stop 3");
  }
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(out, kLine)) << out;
  EXPECT_NE(out.find(" FATAL stop 3\n"), std::string::npos);
}

TEST(Check, FailureWritesTheConditionTextAndThrows) {
  const std::string path = "dict.txt";
  bool is_open = false;
  testing::internal::CaptureStderr();
  try {
    // The condition's source text becomes part of the message, so renaming is_open changes the
    // expected strings below.
    XCHECK(is_open) << "open " << path << " failed.";
    ADD_FAILURE() << "failed check did not throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "exp: [is_open] false. open dict.txt failed.");
  }
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(out, kLine)) << out;
  EXPECT_NE(out.find(" FATAL exp: [is_open] false. open dict.txt failed.\n"), std::string::npos);
}

TEST(Check, WithoutMessagePiecesEndsAfterFalse) {
  std::vector<int> v;
  testing::internal::CaptureStderr();
  // The inner handler checks the text and rethrows, because EXPECT_THROW sees only the type of
  // what leaves the block.
  EXPECT_THROW(
      {
        try {
          XCHECK(!v.empty());
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "exp: [!v.empty()] false. ");
          throw;
        }
      },
      std::runtime_error);
  testing::internal::GetCapturedStderr();
}

TEST(Check, HoldingConditionIsEvaluatedOnceAndWritesNothing) {
  int calls = 0;
  // True on the first call only: a macro that evaluated its condition twice would see false the
  // second time and fail the check.
  auto once = [&calls] { return ++calls == 1; };
  int pieces = 0;
  testing::internal::CaptureStderr();
  XCHECK(once()) << ++pieces;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(pieces, 0);  // message pieces of a holding check are not evaluated
}

TEST(Check, BindsToItsOwnIfWhenNested) {
  bool reached_else = false;
  // If the macro expanded to a bare if, the else below would pair with it, and reached_else would
  // stay false.
  if (false)
    XCHECK(true) << "never";
  else
    reached_else = true;
  EXPECT_TRUE(reached_else);
}

// A FATAL statement interrupted by an exception while composing its message
// must not throw a second one; the first goes on.
struct Throws {};
std::ostream& operator<<(std::ostream& os, const Throws&) {
  throw std::logic_error("piece failed");
  return os;
}

TEST(FatalLine, ExceptionFromAMessagePieceIsNotReplaced) {
  testing::internal::CaptureStderr();
  try {
    XLOG(FATAL) << "before " << Throws();
    ADD_FAILURE() << "nothing thrown";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "piece failed");
  } catch (...) {
    ADD_FAILURE() << "the piece's exception was replaced";
  }
  // The pieces streamed before the exception are still written, and the line still gets its
  // newline.
  EXPECT_NE(testing::internal::GetCapturedStderr().find(" FATAL before \n"), std::string::npos);
}

// A check failing inside a destructor that runs during unwinding is caught
// there and does not end the process.
struct CheckInDestructor {
  std::string* seen;
  // Destructors are noexcept by default, so an exception leaving this one would end the process;
  // the handler must sit inside it.
  ~CheckInDestructor() {
    try {
      XCHECK(false) << "inner";
    } catch (const std::runtime_error& e) {
      *seen = e.what();
    }
  }
};

// The guard is destroyed while "outer" is in flight, before the handler below is entered. The
// string is declared outside the try block so that it outlives the guard that writes to it.
TEST(FatalLine, CheckDuringUnwindingThrowsIntoItsOwnHandler) {
  std::string seen;
  testing::internal::CaptureStderr();
  try {
    CheckInDestructor guard{&seen};
    throw std::logic_error("outer");
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "outer");
  }
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(seen, "exp: [false] false. inner");
}

// Each character of the pattern is a separator, and an empty pattern never splits. Empty fields
// are kept except one after the last separator: "a " gives one field, while "a  " gives "a" and
// "". The limit counts splits, not fields, so 1 on "a b c" leaves "b c" whole.
TEST(Split, FieldsFollowTheSeparatorRules) {
  struct Case {
    std::string src, pattern;
    size_t maxsplit;
    Fields expected;
  };
  const size_t all = std::string::npos;
  const std::vector<Case> cases = {
      {"a b", " ", all, {"a", "b"}},
      {"a  b", " ", all, {"a", "", "b"}},
      {" a", " ", all, {"", "a"}},
      {"a ", " ", all, {"a"}},
      {"a  ", " ", all, {"a", ""}},
      {"", " ", all, {}},
      {" ", " ", all, {""}},
      {"x|y;z", "|;", all, {"x", "y", "z"}},
      {"a b", "", all, {"a b"}},
      {"a b c", " ", 1, {"a", "b c"}},
      {"a b c", " ", 0, {"a b c"}},
      {"\xE4\xB8\xAD:-1.5", ":", all, {"\xE4\xB8\xAD", "-1.5"}},
  };
  // One vector serves all cases, so each call has to replace the earlier fields, not append to
  // them.
  Fields res = {"stale"};
  for (const Case& c : cases) {
    Split(c.src, res, c.pattern, c.maxsplit);
    EXPECT_EQ(res, c.expected) << '"' << c.src << "\" at \"" << c.pattern << '"';
  }
}

TEST(SplitViews, GivesTheFieldsOfSplit) {
  const std::vector<std::string> sources = {"a b",  "a  b", " a", "a ", "a  ", "", " ",
                                            "   x", "x y z", "\xE4\xB8\xAD:-1.5:"};
  Fields fields;
  std::vector<std::string_view> views;
  for (const std::string& src : sources) {
    for (const char separator : {' ', ':'}) {
      Split(src, fields, std::string(1, separator));
      SplitViews(src, views, separator);
      // The views are copied into strings for the comparison while src, whose characters they
      // refer to, is still alive.
      EXPECT_EQ(Fields(views.begin(), views.end()), fields) << '"' << src << '"';
    }
  }
}

TEST(Atof, ReadsEveryFieldExactlyAsAtof) {
  const std::vector<std::string> fields = {
      "981.5", "-23.5349", "-3.14e+100", "0", "-0", "007", "1.", ".5", "-.5", "1e5", "1E-5",
      "0.1", "2.2250738585072014e-308", "4.9e-324", "1e-400", "1e400", "-1e400",
      "1.7976931348623157e308", "0.30000000000000004", "123456789012345678901234567890",
      "", "-", ".", "+1.5", " 2.5", "\t3", "0x1A", "inf", "-nan", "1.5abc", "1e", "1e+",
      "--1", "1,5", std::string("1\0" "5", 3)};
  for (const std::string& field : fields) {
    // c_str() makes atof stop at an embedded zero byte, so the last field, "1", zero byte, "5",
    // must read as 1 although its size is 3.
    const double expected = std::atof(field.c_str());
    const double got = Atof(field);
    // Comparing bytes tells -0 from 0 and lets a NaN match itself, which == would not do.
    EXPECT_EQ(std::memcmp(&expected, &got, sizeof got), 0)
        << '"' << field << "\" gave " << got << ", atof " << expected;
  }
}

TEST(StripSpaces, RemovesAsciiWhitespaceOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\t#x\r", "#x"},
      {"   ", ""},
      {"", ""},
      {"\v\f a b\n", "a b"},
      {"\xE3\x80\x80x\xE3\x80\x80", "\xE3\x80\x80x\xE3\x80\x80"},  // ideographic space stays
      {"\xA0x", "\xA0x"},
  };
  for (const auto& c : cases) {
    std::string s = c.first;
    // The result is checked twice, as the return value and in s, since the argument itself is
    // stripped.
    EXPECT_EQ(StripSpaces(s), c.second) << testing::PrintToString(c.first);
    EXPECT_EQ(s, c.second);
  }
}

// An empty prefix matches, and a prefix longer than the text does not.
TEST(HasPrefix, ComparesLeadingBytes) {
  EXPECT_TRUE(HasPrefix("#comment", "#"));
  EXPECT_TRUE(HasPrefix("abc", ""));
  EXPECT_TRUE(HasPrefix("abc", "abc"));
  EXPECT_FALSE(HasPrefix("ab", "abc"));
  EXPECT_FALSE(HasPrefix(" #", "#"));
  EXPECT_FALSE(HasPrefix("", "#"));
}

}  // namespace
}  // namespace lumo::typing::text::limonp
