/*
 * Checks how segmented text is read and written back: splitting a block into lines, finding the
 * first byte that is not valid UTF-8, writing a line's words as joined text or as a JSON array,
 * and printing doubles. Words travel as byte ranges counted from the start of the line given to
 * Begin, not from the start of the block. A LineOutput is driven in a fixed order: Begin,
 * push_back for each word, End, and Take once after the last line. Two tests compare pseudo-random
 * input with a result built piece by piece; the others pin exact results.
 */
#include "tokenizer/jieba/LineWriter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tokenizer/jieba/Unicode.hpp"

namespace lumo::typing::text::jieba {
namespace {

// Appends the output line of `line` whose words are `words` (byte ranges
// of line, in order), '\n' included, written by a LineOutput.
void AppendLine(std::string_view line, const std::vector<WordSpan>& words,
                const LineFormat& format, std::string& out) {
  // The second argument is the end of the source text, not of one word; with a single line the two
  // ends coincide.
  LineOutput output(format, line.data() + line.size());
  output.Begin(line);
  for (const WordSpan& span : words) output.push_back(span);
  output.End();
  const ByteBuffer written = output.Take();
  out.append(written.data(), written.size());
}

std::vector<std::string> Lines(std::string_view block) {
  // The views point into block, so they are copied into strings before block can go away.
  std::vector<std::string_view> views;
  SplitLines(block, views);
  return std::vector<std::string>(views.begin(), views.end());
}

TEST(SplitLines, SplitsAsABinaryFileIsReadLineByLine) {
  using V = std::vector<std::string>;
  // An empty block has no lines, while a lone line feed ends one empty line.
  EXPECT_EQ(Lines(""), V{});
  EXPECT_EQ(Lines("\n"), V{""});
  EXPECT_EQ(Lines("a"), V{"a"});
  // A carriage return is dropped only directly before a line feed, so one at the end of the block
  // stays.
  EXPECT_EQ(Lines("a\r"), V{"a\r"});
  EXPECT_EQ(Lines("a\r\n\r\nb\n"), (V{"a", "", "b"}));
  // One carriage return goes with each line feed: of the two after a, the first stays in the line.
  EXPECT_EQ(Lines("a\r\r\nb\rc"), (V{"a\r", "b\rc"}));
}

TEST(FirstInvalidUtf8, FindsWhatAStrictDecoderRefuses) {
  const size_t npos = std::string_view::npos;
  const struct {
    std::string text;
    // Where the bad sequence starts, not the byte that breaks it: for ab E4 41 41 it is 2, though
    // byte 3 is the wrong one.
    size_t offset;
  } cases[] = {
      {"", npos},
      {"plain ascii text, longer than eight bytes", npos},
      {"\xe4\xb8\xad\xf0\x9f\x98\x80\xc3\xa9\xf4\x8f\xbf\xbf", npos},
      {"abcdefghij\xff", 10},
      {"ab\x80", 2},                    // continuation byte in lead position
      {"ab\xc0\x80", 2},                // overlong
      {"ab\xe0\x9f\xbf", 2},            // overlong three bytes
      {"ab\xed\xa0\x80", 2},            // surrogate
      {"ab\xf4\x90\x80\x80", 2},        // above U+10FFFF
      {"ab\xe4\xb8", 2},                // cut short
      {"ab\xe4\x41\x41", 2},            // bad continuation
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FirstInvalidUtf8(c.text), c.offset) << c.text;
  }
}

// A block of lines is checked whole: it must fail at the byte where its
// first bad line fails, line ends (LF, CR LF) and sequences cut short at
// the end of a line included.
TEST(FirstInvalidUtf8, ABlockFailsWhereItsFirstBadLineFails) {
  // The count must match the modulus used below. The last piece is a three-byte character cut
  // after two bytes by a line feed.
  const std::string pieces[] = {"a", "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80", "\xef\xbf\xbf",
                                "\xf4\x8f\xbf\xbf", "\n", "\r\n", "\xe4\xb8\n"};
  // The fixed seed gives the same blocks on each run, so a reported round can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    std::string block;
    const size_t length = random() % 400;
    while (block.size() < length) block += pieces[random() % 9];
    // Overwriting up to two bytes can also make or destroy line ends, so the expected offset is
    // worked out only after the damage. The emptiness check keeps the modulus from being zero.
    for (int k = static_cast<int>(random() % 3); k > 0 && !block.empty(); --k) {
      block[random() % block.size()] = static_cast<char>(random() % 256);
    }
    if (random() % 4 == 0 && !block.empty()) block.pop_back();  // may cut a sequence short
    std::vector<std::string_view> lines;
    SplitLines(block, lines);
    size_t want = std::string_view::npos;
    for (const std::string_view& line : lines) {
      const size_t bad = FirstInvalidUtf8(line);
      if (bad == std::string_view::npos) continue;
      // The view points into block, so the pointer difference is the line's offset there. For a,
      // LF, E4 B8, LF the second line starts at 2 and fails at its byte 0, giving 2.
      want = static_cast<size_t>(line.data() - block.data()) + bad;
      break;
    }
    ASSERT_EQ(FirstInvalidUtf8(block), want) << "round " << round;
  }
}

TEST(AppendLine, JoinsFiltersAndEscapesTheWords) {
  // The literal is split before the c because a hex escape would otherwise take it in as another
  // digit.
  const std::string line = "a \"b\\\x01\t\xe3\x80\x80\xc2\xa0" "c";
  // a, space, "b\<01>, tab, ideographic space + no-break space, c
  const std::vector<WordSpan> words = {{0, 1}, {1, 1}, {2, 4}, {6, 1}, {7, 5}, {12, 1}};
  LineFormat format;
  std::string out;
  AppendLine(line, words, format, out);
  // The default format joins with one space and drops blank words before joining, so a dropped
  // word leaves no doubled separator.
  EXPECT_EQ(out, "a \"b\\\x01 c\n");
  format.json = true;
  out.clear();
  AppendLine(line, words, format, out);
  EXPECT_EQ(out, "[\"a\", \"\\\"b\\\\\\u0001\", \"c\"]\n");
  format.keep_blanks = true;
  out.clear();
  AppendLine(line, words, format, out);
  EXPECT_EQ(out, "[\"a\", \" \", \"\\\"b\\\\\\u0001\", \"\\t\", \"\xe3\x80\x80\xc2\xa0\", \"c\"]\n");
  format.json = false;
  format.delimiter = "||";
  out.clear();
  AppendLine(line, {}, format, out);
  // With no words no delimiter is written, but the line still gets its line feed, so output lines
  // stay matched to input lines.
  EXPECT_EQ(out, "\n");
  format.json = true;
  out.clear();
  AppendLine(line, {}, format, out);
  EXPECT_EQ(out, "[]\n");
}

// The words of a search cut overlap, and a word of control characters
// takes six bytes for each of its bytes: the line must still be written
// whole after what the output already holds.
TEST(AppendLine, WritesOverlappingWordsThatEscapeEveryByte) {
  const std::string line = "\x01\"\\";
  // Four spans cover nine bytes of a three-byte line, so the line's length is no bound on the
  // output's size.
  const std::vector<WordSpan> words = {{0, 3}, {0, 1}, {1, 2}, {0, 3}};
  LineFormat format;
  format.json = true;
  std::string out = "x";
  out.shrink_to_fit();
  AppendLine(line, words, format, out);
  // Three bytes become twelve: six for the control character, two each for the quote and the
  // backslash, and two enclosing quotes.
  const std::string word = "\"\\u0001\\\"\\\\\"";
  EXPECT_EQ(out, "x[" + word + ", \"\\u0001\", \"\\\"\\\\\", " + word + "]\n");
  format.json = false;
  format.delimiter = std::string(40, '-');
  out = "y";
  out.shrink_to_fit();
  AppendLine(line, words, format, out);
  const std::string d = format.delimiter;
  EXPECT_EQ(out, "y" + line + d + "\x01" + d + "\"\\" + d + line + "\n");
}

// Many lines into one output from empty storage, words of every length
// up to 40 bytes copied short and wide, blank ones among them, against the
// words joined one by one.
TEST(LineOutput, WritesLinesAsTheirWordsComeIn) {
  std::mt19937 random(3);
  std::string block;
  std::vector<std::vector<WordSpan>> lines;
  std::vector<size_t> starts;
  for (int k = 0; k < 300; ++k) {
    starts.push_back(block.size());
    lines.emplace_back();
    const size_t words = random() % 12;
    for (size_t w = 0; w < words; ++w) {
      // Offsets are relative to the line's own start, and the words follow each other without
      // gaps.
      const size_t begin = block.size() - starts.back();
      const size_t length = 1 + random() % 40;
      for (size_t b = 0; b < length; ++b) {
        block.push_back(random() % 5 == 0 ? ' ' : static_cast<char>('a' + random() % 26));
      }
      // Blanks out the whole word at the same length, so the spans already recorded stay right.
      if (random() % 6 == 0) block.replace(block.size() - length, length, length, ' ');
      lines.back().push_back(WordSpan{static_cast<uint32_t>(begin), static_cast<uint32_t>(length)});
    }
    block.push_back('\n');
  }
  for (const char* delimiter : {"", " ", "<->"}) {
    for (const bool json : {false, true}) {
      for (const bool keep_blanks : {false, true}) {
        LineFormat format;
        format.delimiter = delimiter;
        format.json = json;
        format.keep_blanks = keep_blanks;
        // One output takes all the lines, so its end pointer is the end of the whole block.
        LineOutput output(format, block.data() + block.size());
        std::string want;
        for (size_t k = 0; k < lines.size(); ++k) {
          // The view runs on to the end of the block, past this line's own line feed; only the
          // spans limit what is written.
          const std::string_view line = std::string_view(block).substr(starts[k]);
          output.Begin(line);
          std::vector<std::string> kept;
          for (const WordSpan& span : lines[k]) {
            output.push_back(span);
            const std::string word(line.substr(span.byte_offset, span.byte_length));
            if (keep_blanks || !IsBlankWord(word)) kept.push_back(word);
          }
          output.End();
          std::string line_out = json ? "[" : "";
          // Separators are counted over the kept words, so a blank word dropped at the front or in
          // the middle adds none.
          for (size_t w = 0; w < kept.size(); ++w) {
            if (w > 0) line_out += json ? ", " : delimiter;
            if (json) {
              // These words hold only letters and spaces, so this adds just the quotes; escapes
              // are pinned by the AppendLine tests.
              AppendJsonString(kept[w], line_out);
            } else {
              line_out += kept[w];
            }
          }
          want += line_out + (json ? "]\n" : "\n");
        }
        const ByteBuffer written = output.Take();
        ASSERT_EQ(std::string(written.data(), written.size()), want)
            << "delimiter '" << delimiter << "' json " << json << " keep_blanks " << keep_blanks;
      }
    }
  }
}

TEST(IsBlankWord, IsPythonsIsspace) {
  // As in Python, an empty string is not whitespace, although it has no other character in it.
  EXPECT_FALSE(IsBlankWord(""));
  EXPECT_TRUE(IsBlankWord(" \t\x0b\x0c\x1c\x1f"));
  EXPECT_TRUE(IsBlankWord("\xe2\x80\x80\xe2\x80\x8a\xe2\x80\xa8\xe2\x80\xaf\xe2\x81\x9f\xe1\x9a\x80"));
  EXPECT_FALSE(IsBlankWord("\xe2\x80\x8b"));  // zero-width space is not whitespace
  EXPECT_FALSE(IsBlankWord(" a"));
  // 1B lies just below the range 1C to 1F, which does count as whitespace.
  EXPECT_FALSE(IsBlankWord("\x1b"));
}

// Plain notation holds from 0.0001 up to just below 1e16, with .0 added to whole numbers; outside
// that the exponent has a sign and at least two digits. Infinities and NaN differ from Python's
// repr: they become null, since JSON has no such numbers.
TEST(AppendFloatRepr, WritesWhatPythonsReprWrites) {
  const struct {
    double value;
    const char* repr;
  } cases[] = {
      {0.0, "0.0"},          {-0.0, "-0.0"},        {1.0, "1.0"},
      {0.5, "0.5"},          {0.1, "0.1"},          {2.0 / 3.0, "0.6666666666666666"},
      {1e-4, "0.0001"},      {0.0001234, "0.0001234"},  {9.999999999999999e-05, "9.999999999999999e-05"},
      {1e-5, "1e-05"},       {-2.5e-7, "-2.5e-07"}, {1e-300, "1e-300"},
      {5e-324, "5e-324"},    {100.0, "100.0"},      {12345.678, "12345.678"},
      {1e15, "1000000000000000.0"},                 {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},       {1.5e16, "1.5e+16"},   {1.2345678901234568e+17, "1.2345678901234568e+17"},
      {1e22, "1e+22"},       {1.7976931348623157e308, "1.7976931348623157e+308"},
      {HUGE_VAL, "null"},    {-HUGE_VAL, "null"},   {std::nan(""), "null"},
  };
  for (const auto& c : cases) {
    // The x already in the string shows that the number is appended and nothing before it is
    // overwritten.
    std::string out = "x";
    AppendFloatRepr(c.value, out);
    EXPECT_EQ(out, std::string("x") + c.repr) << c.repr;
  }
}

}  // namespace
}  // namespace lumo::typing::text::jieba
