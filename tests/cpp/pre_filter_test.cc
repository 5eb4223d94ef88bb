#include "tokenizer/jieba/PreFilter.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "tokenizer/jieba/SegmentBase.hpp"
#include "tokenizer/jieba/Unicode.hpp"

namespace lumo::typing::text::jieba {
namespace {

using Strings = std::vector<std::string>;

// Cuts every piece into one word, so that a cut shows the pieces.
class PieceSegment : public SegmentBase {
 public:
  void Cut(const std::string& sentence, Strings& words) const override {
    CutSentence(sentence, words, WholePiece{});
  }
  void Cut(const std::string& sentence, std::vector<Word>& words) const {
    CutSentence(sentence, words, WholePiece{});
  }
  // Opens the separator set inherited from the base to the tests, which compare it after a reset.
  const std::unordered_set<uint32_t>& separators() const { return separators_; }

 private:
  // Receives a half-open span and stores a range whose right end is the last rune itself, hence
  // end - 1. The span must not be empty, or that would point before begin.
  struct WholePiece {
    template <class Rune, class Words>
    void operator()(const Rune* begin, const Rune* end, Words& words) const {
      words.emplace_back(begin, end - 1);
    }
  };
};

std::unordered_set<uint32_t> SpecialSeparators() {
  return {0x20, 0x09, 0x0A, 0xFF0C, 0x3002};
}

Strings Pieces(const std::unordered_set<uint32_t>& separators,
               const std::string& sentence) {
  // The filter is given the sentence once; after that HasMore must be asked before each Next.
  PreFilter filter(separators, sentence);
  Strings pieces;
  while (filter.HasMore()) {
    const PreFilter::Span span = filter.Next();
    EXPECT_LT(span.begin, span.end) << "empty piece";
    const RuneStr* last = span.end - 1;
    // The length runs from the first rune's offset to the end of the last rune. For the last piece
    // of "你好，世界" the first rune is at byte 9 and the last at 12 with 3 bytes, so 12 + 3 - 9 = 6
    // bytes are taken.
    pieces.push_back(sentence.substr(
        span.begin->byte_offset,
        last->byte_offset + last->byte_length - span.begin->byte_offset));
  }
  return pieces;
}

// The size test comes first because the subtraction is unsigned and would wrap for a text shorter
// than the tail. Only the end of a log is compared, as it starts with a changing time stamp.
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(SeparatorList, IsExactlyTheFiveSeparatorRunes) {
  // In UTF-8 the blank, tab and newline take one byte each and the two fullwidth marks three each:
  // 3 + 6 = 9.
  EXPECT_EQ(std::string(SPECIAL_SEPARATORS).size(), 9u);
  PieceSegment segment;
  EXPECT_EQ(segment.separators(), SpecialSeparators());
}

// Sets of every size, laid out in slots or too large for them, hold
// exactly their runes: a rune next to a member, one sharing its low bits
// and one in another plane are no members.
TEST(SeparatorSet, ContainsExactlyItsRunes) {
  std::vector<std::unordered_set<uint32_t>> sets = {{}, {0x20}, SpecialSeparators()};
  for (const uint32_t count : {64u, 2048u, 2049u, 5000u}) {
    std::unordered_set<uint32_t> runes;
    for (uint32_t k = 0; k < count; ++k) runes.insert(0x4E00 + 3 * k);
    sets.push_back(runes);
  }
  for (const auto& runes : sets) {
    const SeparatorSet set(runes);
    EXPECT_EQ(set.empty(), runes.empty());
    for (const uint32_t member : runes) {
      ASSERT_TRUE(set.Contains(member)) << member;
      for (const uint32_t other : {member + 1, member - 1, member ^ 0x400, member + 0x10000}) {
        ASSERT_EQ(set.Contains(other), runes.count(other) != 0) << other;
      }
    }
    for (const uint32_t other : {0u, 0x0Du, 0x41u, 0x3001u, 0x10FFFFu, 0x1FFFFFu}) {
      ASSERT_EQ(set.Contains(other), runes.count(other) != 0) << other;
    }
  }
}

TEST(PreFilter, EverySeparatorIsAPieceOfItsOwn) {
  struct Case {
    std::string sentence;
    Strings pieces;
  };
  const Case cases[] = {
      {"", {}},
      {"你好，世界", {"你好", "，", "世界"}},
      {"a b", {"a", " ", "b"}},
      {" a", {" ", "a"}},
      {"a ", {"a", " "}},
      {"a  b", {"a", " ", " ", "b"}},
      {"\t\n", {"\t", "\n"}},
      {"。", {"。"}},
      {"甲。乙\t丙\n", {"甲", "。", "乙", "\t", "丙", "\n"}},
      // Carriage return, ASCII comma and full stop and other punctuation
      // stay inside pieces.
      {"a\rb,c.d！e、f", {"a\rb,c.d！e、f"}},
  };
  const auto separators = SpecialSeparators();
  for (const Case& c : cases) {
    EXPECT_EQ(Pieces(separators, c.sentence), c.pieces) << c.sentence;
  }
}

TEST(PreFilter, RunesThatShareASeparatorsLowBitsStayInThePiece) {
  // Each rune below has the low ten bits of one of the separators (space,
  // tab, line feed, fullwidth comma, ideographic full stop) and is none.
  const std::string partners =
      "\xD0\xA0"          // U+0420, space + 0x400
      "\xD0\x89"          // U+0409, tab + 0x400
      "\xF0\x90\x80\x8A"  // U+1000A, line feed + 0x10000
      "\xEF\xAC\x8C"      // U+FB0C, fullwidth comma - 0x400
      "\xE3\x90\x82"      // U+3402, full stop + 0x400
      "\xF0\x93\x80\x82"; // U+13002, full stop + 0x10000
  EXPECT_EQ(Pieces(SpecialSeparators(), "a" + partners + "b"), Strings({"a" + partners + "b"}));
  // With them as separators as well, every one is a piece of its own.
  std::unordered_set<uint32_t> separators = SpecialSeparators();
  separators.insert({0x420, 0x409, 0x1000A, 0xFB0C, 0x3402, 0x13002});
  const Strings pieces = Pieces(separators, "a" + partners + " b");
  EXPECT_EQ(pieces, Strings({"a", "\xD0\xA0", "\xD0\x89", "\xF0\x90\x80\x8A", "\xEF\xAC\x8C",
                             "\xE3\x90\x82", "\xF0\x93\x80\x82", " ", "b"}));
}

TEST(PreFilter, WithoutSeparatorsTheSentenceIsOnePiece) {
  EXPECT_EQ(Pieces({}, "a b，c"), Strings({"a b，c"}));
}

TEST(PreFilter, UndecodableSentenceLogsAndYieldsNoPiece) {
  testing::internal::CaptureStderr();
  // E4 opens a three-byte sequence that never continues. The valid "ab " before it is lost too, as
  // no part of such a sentence is returned.
  const Strings pieces = Pieces(SpecialSeparators(), "ab \xE4");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(pieces.empty());
  EXPECT_TRUE(EndsWith(log, " ERROR decode failed. \n")) << log;
}

TEST(PreFilter, LongSentenceKeepsEveryRune) {
  std::string sentence;
  Strings expected;
  // Each round adds 7 bytes and 3 runes, so the sentence ends at 280 bytes, 120 runes and 80
  // pieces.
  for (int i = 0; i < 40; ++i) {
    sentence += "字字 ";
    expected.push_back("字字");
    expected.push_back(" ");
  }
  EXPECT_EQ(Pieces(SpecialSeparators(), sentence), expected);
}

// Pieces of the same runes split from the vector decoder's output.
Strings ReferencePieces(const std::unordered_set<uint32_t>& separators,
                        const std::string& sentence) {
  RuneStrArray runes;
  Strings pieces;
  if (!DecodeRunesInString(sentence, runes)) return pieces;
  std::string piece;
  for (const RuneStr& r : runes) {
    const std::string text = sentence.substr(r.byte_offset, r.byte_length);
    if (separators.count(r.rune) != 0) {
      // The runes gathered so far go out before the separator to keep sentence order. The
      // emptiness test avoids an empty piece between two adjacent separators or before a leading
      // one.
      if (!piece.empty()) pieces.push_back(piece);
      pieces.push_back(text);
      piece.clear();
    } else {
      piece += text;
    }
  }
  // Text after the last separator has nothing behind it to push it out.
  if (!piece.empty()) pieces.push_back(piece);
  return pieces;
}

// Sentences just below, at and above the length decoded inside the filter,
// over runes that share the low six bits of a separator (which the filter
// tests first), with the usual separators and with a set too large to be
// compared one by one.
TEST(PreFilter, ShortAndLongSentencesSplitAlike) {
  // 0x60 and 0x4E20 share the low bits of the blank, 0x4E0C and 0x0C those
  // of the fullwidth comma, 0x3042 those of the ideographic full stop.
  const char* const runes[] = {"a", "`", "\xE4\xB8\xA0", "\xE4\xB8\x8C", "\x0C",
                               "\xE3\x81\x82", "\xE4\xB8\xAD", " ", "\t", "\n",
                               "\xEF\xBC\x8C", "\xE3\x80\x82", "\xF0\x9F\x98\x80"};
  std::unordered_set<uint32_t> many = SpecialSeparators();
  for (uint32_t r = 0x41; r < 0x47; ++r) many.insert(r);
  // Too many runes for the table of slots: the filter and the sorted list.
  std::unordered_set<uint32_t> huge = SpecialSeparators();
  for (uint32_t r = 0x4E10; r < 0x5810; ++r) huge.insert(r);
  std::mt19937 rng(7);
  for (const auto& separators : {SpecialSeparators(), many, huge}) {
    for (size_t target = 200; target < 320; target += 3) {
      std::string sentence;
      while (sentence.size() < target) sentence += runes[rng() % 13];
      ASSERT_EQ(Pieces(separators, sentence), ReferencePieces(separators, sentence))
          << sentence.size();
      RuneStrArray decoded;
      ASSERT_TRUE(DecodeRunesInString(sentence, decoded));
      EXPECT_EQ(PreFilter(separators, sentence).RuneCount(), decoded.size());
    }
  }
  // An undecodable sentence on either side of that length yields no piece.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(Pieces(SpecialSeparators(), std::string(255, 'a') + "\xE4").empty());
  EXPECT_TRUE(Pieces(SpecialSeparators(), std::string(300, 'a') + "\xE4").empty());
  EXPECT_TRUE(Pieces(SpecialSeparators(), "\xFF" + std::string(200, 'a')).empty());
  testing::internal::GetCapturedStderr();
}

TEST(SentenceCut, SeparatorsComeBackAsWords) {
  PieceSegment segment;
  Strings words = {"left over"};
  // The vector starts with a word in it, which the cut must drop instead of appending after it.
  segment.Cut(" 你好，世界。 a\tb\n", words);
  EXPECT_EQ(words, Strings({" ", "你好", "，", "世界", "。", " ", "a", "\t", "b", "\n"}));
}

// Byte and rune offsets drift apart after the first wide rune: "a中" is 1 + 3 bytes but 2 runes, so
// the blank is at byte 4 and rune 2, and "文b" at byte 5 and rune 3.
TEST(SentenceCut, WordsCarryTheirOffsets) {
  PieceSegment segment;
  std::vector<Word> words;
  segment.Cut("a中 文b", words);
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0].text, "a中");
  EXPECT_EQ(words[0].byte_offset, 0u);
  EXPECT_EQ(words[0].rune_offset, 0u);
  EXPECT_EQ(words[0].rune_count, 2u);
  EXPECT_EQ(words[1].text, " ");
  EXPECT_EQ(words[1].byte_offset, 4u);
  EXPECT_EQ(words[1].rune_offset, 2u);
  EXPECT_EQ(words[2].text, "文b");
  EXPECT_EQ(words[2].byte_offset, 5u);
  EXPECT_EQ(words[2].rune_offset, 3u);
  EXPECT_EQ(words[2].rune_count, 2u);
}

TEST(SentenceCut, EmptySentenceGivesNoWordsAndNoLog) {
  PieceSegment segment;
  Strings words = {"stale"};
  // Starts with two default words, so an empty result shows that the cut cleared the list.
  std::vector<Word> word_list(2);
  testing::internal::CaptureStderr();
  segment.Cut("", words);
  segment.Cut("", word_list);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(words.empty());
  EXPECT_TRUE(word_list.empty());
}

TEST(SentenceCut, UndecodableSentenceGivesNoWords) {
  PieceSegment segment;
  Strings words = {"stale"};
  std::vector<Word> word_list(2);
  testing::internal::CaptureStderr();
  segment.Cut("你好\xE4", words);
  segment.Cut("\xF8", word_list);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(words.empty());
  EXPECT_TRUE(word_list.empty());
  // The capture holds the output of both cuts, but this looks only at its end, which the second
  // one wrote.
  EXPECT_TRUE(EndsWith(log, " ERROR decode failed. \n")) << log;
}

TEST(ResetSeparators, RepeatedRuneFailsAndKeepsTheRunesBeforeIt) {
  PieceSegment segment;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(segment.ResetSeparators("a，b，c"));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(segment.separators(), (std::unordered_set<uint32_t>{'a', 0xFF0C, 'b'}));
  EXPECT_TRUE(EndsWith(log, " ERROR ， already exists\n")) << log;
  // The cut splits at exactly those runes.
  Strings words;
  segment.Cut("xay，zbwc", words);
  EXPECT_EQ(words, Strings({"x", "a", "y", "，", "z", "b", "wc"}));
}

// Neither the default separators nor the readable "a" and "b" remain, so a caller that ignores the
// false result would cut with no separators.
TEST(ResetSeparators, UndecodableListFailsWithAnEmptySet) {
  PieceSegment segment;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(segment.ResetSeparators("ab\xE4"));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(segment.separators().empty());
  EXPECT_TRUE(EndsWith(log, " ERROR decode ab\xE4 failed\n")) << log;
}

TEST(ResetSeparators, ReplacesTheSetUsedByTheCut) {
  PieceSegment segment;
  EXPECT_TRUE(segment.ResetSeparators("|"));
  Strings words;
  // The blank was a separator by default and now stays inside "a b", so the reset replaces the set
  // and does not extend it.
  segment.Cut("a b|c", words);
  EXPECT_EQ(words, Strings({"a b", "|", "c"}));
  // A large set splits in the same way.
  EXPECT_TRUE(segment.ResetSeparators("0123456789，"));
  // Ten digits and the comma make 11 separators. The adjacent "9" and "0" still come out as two
  // words.
  segment.Cut("ab1cd，e90", words);
  EXPECT_EQ(words, Strings({"ab", "1", "cd", "，", "e", "9", "0"}));
}

}  // namespace
}  // namespace lumo::typing::text::jieba
