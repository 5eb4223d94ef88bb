#include "tokenizer/jieba/HMMSegment.hpp"

#include <gtest/gtest.h>

#include <random>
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

// Viterbi as plainly written: every state from every previous state, the
// first of equal scores kept, MIN_SCORE with back-pointer E where nothing
// beats it, E at the end unless S is strictly greater.
std::vector<size_t> PlainViterbi(const HMMModel& model, const std::vector<uint32_t>& runes) {
  const size_t n = runes.size();
  std::vector<std::vector<double>> score(n, std::vector<double>(4, MIN_SCORE));
  std::vector<std::vector<size_t>> from(n, std::vector<size_t>(4, E));
  double emits[4];
  model.LookupEmitProbs(runes[0], MIN_SCORE, emits);
  for (size_t y = 0; y < 4; ++y) score[0][y] = model.initProb[y] + emits[y];
  for (size_t x = 1; x < n; ++x) {
    model.LookupEmitProbs(runes[x], MIN_SCORE, emits);
    for (size_t y = 0; y < 4; ++y) {
      for (size_t p = 0; p < 4; ++p) {
        const double t = score[x - 1][p] + model.transitionProb[p][y] + emits[y];
        if (t > score[x][y]) {
          score[x][y] = t;
          from[x][y] = p;
        }
      }
    }
  }
  std::vector<size_t> states(n);
  size_t state = score[n - 1][E] >= score[n - 1][S] ? E : S;
  for (size_t x = n; x-- > 0;) {
    states[x] = state;
    state = from[x][state];
  }
  return states;
}

// A model of words: the transitions of words (B and M on to E or M, E and S
// on to B or S), the others at MIN_SCORE; emissions of small whole numbers,
// so that scores tie, and some runes unknown to some states or to all (Q).
const char* const kTyingWordModel =
    "-1 -3.14e+100 -3.14e+100 -1\n"
    "-3.14e+100 -1 -2 -3.14e+100\n"
    "-1 -3.14e+100 -3.14e+100 -2\n"
    "-3.14e+100 -1 -1 -3.14e+100\n"
    "-2 -3.14e+100 -3.14e+100 -1\n"
    "甲:-1,乙:-2,丙:-1,丁:-3\n"
    "甲:-2,乙:-1,丁:-1\n"
    "乙:-1,丙:-2,丁:-2\n"
    "甲:-1,乙:-1,丙:-3\n";

TEST_F(HMMSegmentTest, ModelOfWordsLabelsAsEveryTransitionWeighed) {
  const HMMModel model(Write("hmm.txt", kTyingWordModel));
  const HMMSegment segment(&model);
  const std::vector<uint32_t> alphabet = {0x7532, 0x4E59, 0x4E19, 0x4E01, 'Q'};  // 甲 乙 丙 丁 Q
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    const size_t n = 1 + rng() % (round < 1000 ? 8 : 200);
    std::vector<uint32_t> runes(n);
    for (uint32_t& r : runes) r = alphabet[rng() % alphabet.size()];
    RuneStrArray records;
    for (size_t i = 0; i < n; ++i) records.push_back(RuneStr{runes[i], 0, 1, 0, 1});
    std::vector<size_t> status;
    segment.Viterbi(records.begin(), records.end(), status);
    ASSERT_EQ(status, PlainViterbi(model, runes)) << "round " << round;
  }
}

TEST_F(HMMSegmentTest, RunCutGivesTheWordsOfTheCut) {
  // CutRun labels the non-ASCII runes up to each ASCII one in the same pass
  // that finds it; its words must be Cut's, for a model of words (its own
  // Viterbi) and for any other model, on runs of ASCII words, CJK runes,
  // unknown runes and both, short and over the 64 runes kept on the stack.
  const HMMModel words(Write("words.txt", kTyingWordModel));
  const HMMModel other(Write("other.txt", kWordModel));
  const std::vector<uint32_t> alphabet = {0x7532, 0x4E59, 0x4E19, 0x4E01, 0x6211, 0x7528,
                                          0x62CD, 0x7167, 0x4E2D, 'a',    'Z',    '7',
                                          '.',    '-',    0x20AC, 0x1F600};
  std::mt19937 rng(11);
  for (const HMMModel* model : {&words, &other}) {
    const HMMSegment segment(model);
    for (int round = 0; round < 2000; ++round) {
      const size_t n = 1 + rng() % (round < 1000 ? 10 : 150);
      RuneStrArray runes;
      for (size_t i = 0; i < n; ++i) {
        // Mostly CJK runes, as in the runs a sentence cut hands over.
        const size_t pick = rng() % 4 == 0 ? rng() % alphabet.size() : rng() % 9;
        runes.push_back(RuneStr{alphabet[pick], static_cast<uint32_t>(i), 1,
                                static_cast<uint32_t>(i), 1});
      }
      std::vector<WordRange> cut;
      segment.Cut(runes.begin(), runes.end(), cut);
      std::vector<WordRange> run_cut;
      segment.CutRun(runes.begin(), runes.end(), run_cut, nullptr);
      ASSERT_EQ(run_cut.size(), cut.size()) << "round " << round;
      for (size_t w = 0; w < cut.size(); ++w) {
        ASSERT_EQ(run_cut[w].first, cut[w].first) << "round " << round << " word " << w;
        ASSERT_EQ(run_cut[w].last, cut[w].last) << "round " << round << " word " << w;
      }
    }
  }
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
