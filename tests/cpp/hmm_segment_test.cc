#include "tokenizer/jieba/HMMSegment.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tokenizer/jieba/HMMModel.hpp"
#include "tokenizer/jieba/Unicode.hpp"
#include "temp_dir.h"

namespace lumo::typing::text::jieba {
namespace {

using Strings = std::vector<std::string>;
constexpr size_t B = HMMModel::B, E = HMMModel::E, M = HMMModel::M, S = HMMModel::S;

// Start, transition rows B, E, M, S, then emissions of B, E, M, S.
//  - 我 and 拍 open words (B), 用 and 照 close them (E): 我用 and 拍照 are
//    words (B E scores -4 against -8 for S S).
//  - Q is emitted by no state.
//  - Only M emits 中: 我中用 is one word (B M E, -7).
const char* const kWordModel =
    "# start\n"
    "-1 -100 -100 -1\n"
    "-100 -1 -2 -100\n"
    "-1 -100 -100 -1\n"
    "-100 -1 -2 -100\n"
    "-1 -100 -100 -1\n"
    "我:-1,拍:-1\n"
    "用:-1,照:-1\n"
    "中:-1\n"
    "我:-3,用:-3,拍:-3,照:-3\n";

class HMMSegmentTest : public TempDirTest {};

// The rune-level cut over the whole text, which sees no separator.
Strings RuneCut(const HMMSegment& segment, const std::string& text) {
  RuneStrArray runes;
  EXPECT_TRUE(DecodeRunesInString(text, runes));
  std::vector<WordRange> ranges;
  segment.Cut(runes.begin(), runes.end(), ranges);
  std::vector<Word> words;
  GetWordsFromWordRanges(text, ranges, words);
  Strings texts;
  GetTextsFromWords(words, texts);
  return texts;
}

std::vector<size_t> Labels(const HMMSegment& segment, const std::string& text) {
  RuneStrArray runes;
  EXPECT_TRUE(DecodeRunesInString(text, runes));
  std::vector<size_t> status = {9, 9, 9, 9, 9, 9, 9, 9};
  segment.Viterbi(runes.begin(), runes.end(), status);
  return status;
}

TEST_F(HMMSegmentTest, AsciiRunsFollowTheCharacterClassRules) {
  const HMMModel model(Write("hmm.txt", kWordModel));
  const HMMSegment segment(&model);
  struct Case {
    std::string text;
    Strings words;
  };
  const Case cases[] = {
      {"abc123", {"abc123"}},
      {"123abc", {"123", "abc"}},
      {"3.14", {"3.14"}},
      {"1.2.3", {"1.2.3"}},
      {"3.", {"3."}},
      {"a.b", {"a", ".", "b"}},
      {".5", {".", "5"}},
      {"x86", {"x86"}},
      {"3G", {"3", "G"}},
      {"Az09", {"Az09"}},
      {"a b", {"a", " ", "b"}},
      {"a-b", {"a", "-", "b"}},
      {"a_Z", {"a", "_", "Z"}},
      {"\r\x01,", {"\r", "\x01", ","}},
      {"iPhone12", {"iPhone12"}},
      // A non-ASCII rune is never taken into an ASCII word.
      {"ab我1", {"ab", "我", "1"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RuneCut(segment, c.text), c.words) << c.text;
  }
}

TEST_F(HMMSegmentTest, NonAsciiRunsAreCutByTheModel) {
  const HMMModel model(Write("hmm.txt", kWordModel));
  const HMMSegment segment(&model);
  struct Case {
    std::string text;
    Strings words;
  };
  const Case cases[] = {
      {"", {}},
      {"我", {"我"}},
      {"我用", {"我用"}},
      {"我用拍照", {"我用", "拍照"}},
      {"我中用拍照", {"我中用", "拍照"}},
      {"我用iPhone12拍照", {"我用", "iPhone12", "拍照"}},
      // A blank ends a run, is a word by itself and starts a new run.
      {"我 用", {"我", " ", "用"}},
      {"拍照 我用", {"拍照", " ", "我用"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RuneCut(segment, c.text), c.words) << c.text;
  }
  EXPECT_EQ(Labels(segment, "我用拍照"), (std::vector<size_t>{B, E, B, E}));
  EXPECT_EQ(Labels(segment, "我中用"), (std::vector<size_t>{B, M, E}));
}

TEST_F(HMMSegmentTest, UnknownRuneCarriesMinScoreToTheEndOfTheRun) {
  const HMMModel model(Write("hmm.txt", kWordModel));
  const HMMSegment segment(&model);
  // From the unknown rune on every cell holds MIN_SCORE with the
  // back-pointer E: those runes are words by themselves and the rune before
  // the unknown one ends a word.
  EXPECT_EQ(Labels(segment, "我用Q"), (std::vector<size_t>{B, E, E}));
  EXPECT_EQ(RuneCut(segment, "我用Q"), Strings({"我用", "Q"}));
  EXPECT_EQ(Labels(segment, "拍Q照用"), (std::vector<size_t>{E, E, E, E}));
  EXPECT_EQ(RuneCut(segment, "拍Q照用"), Strings({"拍", "Q", "照", "用"}));
}

TEST_F(HMMSegmentTest, TiesKeepTheLowestPreviousStateAndEndInE) {
  // 甲 scores -2 as B and as S. 乙 as E scores -4 from B and from S (lowest
  // state B kept: one word); 乙 as S scores -4 from S. E wins the final tie.
  const HMMModel model(Write("hmm.txt",
                             "-1 -50 -50 -1\n"
                             "-50 -1 -50 -50\n"
                             "-50 -50 -50 -50\n"
                             "-50 -50 -50 -50\n"
                             "-50 -1 -50 -1\n"
                             "甲:-1\n"
                             "乙:-1\n"
                             "丙:-1\n"
                             "甲:-1,乙:-1\n"));
  const HMMSegment segment(&model);
  EXPECT_EQ(Labels(segment, "甲乙"), (std::vector<size_t>{B, E}));
  EXPECT_EQ(RuneCut(segment, "甲乙"), Strings({"甲乙"}));
}

TEST_F(HMMSegmentTest, SWinsTheEndOnlyWhenStrictlyGreater) {
  // As above, but 乙 as S now scores -3.5 > -4.
  const HMMModel model(Write("hmm.txt",
                             "-1 -50 -50 -1\n"
                             "-50 -1 -50 -50\n"
                             "-50 -50 -50 -50\n"
                             "-50 -50 -50 -50\n"
                             "-50 -1 -50 -0.5\n"
                             "甲:-1\n"
                             "乙:-1\n"
                             "丙:-1\n"
                             "甲:-1,乙:-1\n"));
  const HMMSegment segment(&model);
  EXPECT_EQ(Labels(segment, "甲乙"), (std::vector<size_t>{S, S}));
  EXPECT_EQ(RuneCut(segment, "甲乙"), Strings({"甲", "乙"}));
}

TEST_F(HMMSegmentTest, LongRunsCutLikeShortOnes) {
  const HMMModel model(Write("hmm.txt", kWordModel));
  const HMMSegment segment(&model);
  std::string text;
  Strings expected;
  for (int i = 0; i < 150; ++i) {
    text += i % 2 ? "拍照" : "我用";
    expected.push_back(i % 2 ? "拍照" : "我用");
  }
  EXPECT_EQ(RuneCut(segment, text), expected);
  std::vector<size_t> labels = Labels(segment, text);
  ASSERT_EQ(labels.size(), 300u);
  EXPECT_EQ(labels[298], B);
  EXPECT_EQ(labels[299], E);
}

TEST_F(HMMSegmentTest, SentenceCutSplitsAtSeparatorsFirst) {
  const HMMModel model(Write("hmm.txt", kWordModel));
  const HMMSegment segment(&model);
  Strings words = {"stale"};
  segment.Cut("我用，拍照 x86\t3.14", words);
  EXPECT_EQ(words, Strings({"我用", "，", "拍照", " ", "x86", "\t", "3.14"}));

  std::vector<Word> word_list;
  segment.Cut("拍照我用", word_list);
  ASSERT_EQ(word_list.size(), 2u);
  EXPECT_EQ(word_list[1].text, "我用");
  EXPECT_EQ(word_list[1].byte_offset, 6u);
  EXPECT_EQ(word_list[1].rune_offset, 2u);
  EXPECT_EQ(word_list[1].rune_count, 2u);

  segment.Cut("我用\xE4", words);
  EXPECT_TRUE(words.empty());
}

}  // namespace
}  // namespace lumo::typing::text::jieba
