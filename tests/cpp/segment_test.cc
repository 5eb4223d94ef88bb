// The dictionary segmenters (maximum-probability, mixed, search, full) and
// the part-of-speech tagger, over small dictionaries and HMMs written by the
// tests. Weights are chosen so that each expected cut follows by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tokenizer/jieba/DictTrie.hpp"
#include "tokenizer/jieba/FullSegment.hpp"
#include "tokenizer/jieba/HMMModel.hpp"
#include "tokenizer/jieba/HMMSegment.hpp"
#include "tokenizer/jieba/MPSegment.hpp"
#include "tokenizer/jieba/MixSegment.hpp"
#include "tokenizer/jieba/PosTagger.hpp"
#include "tokenizer/jieba/QuerySegment.hpp"
#include "tokenizer/jieba/Unicode.hpp"
#include "temp_dir.h"

namespace lumo::typing::text::jieba {
namespace {

using Strings = std::vector<std::string>;
using Tagged = std::vector<std::pair<std::string, std::string>>;

struct Entry {
  std::string word;
  double weight;
  std::string tag = "n";
};

// A main dictionary whose weights are the given ones to within rounding: the
// frequencies are e^weight and the word FILLER takes the rest of a total
// of 1 (its weight is close to 0, so it never is the lowest).
std::string MainDict(const std::vector<Entry>& entries) {
  std::string text;
  double sum = 0.0;
  char number[64];
  for (const Entry& e : entries) {
    std::snprintf(number, sizeof(number), "%.17g", std::exp(e.weight));
    text += e.word + " " + number + " " + e.tag + "\n";
    sum += std::exp(e.weight);
  }
  EXPECT_LT(sum, 0.5);
  std::snprintf(number, sizeof(number), "%.17g", 1.0 - sum);
  return text + "FILLER " + number + " n\n";
}

// B opens with 甲, M continues with 乙, E closes with 丙, so the HMM joins
// 甲乙丙 (B M E, -6) rather than cut it (S S S, -18); a lone 甲 is S. 中 and
// 国 are S only, so the HMM would cut 中国 apart.
const char* const kModel =
    "-1 -50 -50 -1\n"
    "-50 -1 -1 -50\n"
    "-1 -50 -50 -1\n"
    "-50 -1 -1 -50\n"
    "-1 -50 -50 -1\n"
    "甲:-1\n"
    "丙:-1\n"
    "乙:-1\n"
    "甲:-5,乙:-5,丙:-5,中:-1,国:-1\n";

class SegmentTest : public TempDirTest {};

double WeightOf(const DictTrie& dict, const std::string& word) {
  RuneStrArray runes;
  EXPECT_TRUE(DecodeRunesInString(word, runes));
  const DictUnit* entry = dict.Find(runes.begin(), runes.end());
  EXPECT_NE(entry, nullptr) << word;
  return entry != nullptr ? entry->weight : 0.0;
}

// ---------------------------------------------------------------- MPSegment

TEST_F(SegmentTest, MaximumProbabilityPathOverTheDictionary) {
  struct Case {
    std::vector<Entry> entries;
    std::string sentence;
    Strings words;
  };
  const Case cases[] = {
      // C -4 at 2; BC -6 beats B, C -11 at 1; AB, C -9 beats A, BC -12 at 0.
      {{{"A", -6}, {"B", -7}, {"C", -4}, {"AB", -5}, {"BC", -6}}, "ABC", {"AB", "C"}},
      // X has no entry and counts the lowest weight, -12: X, C scores -16.
      {{{"C", -4}, {"W", -12}}, "XC", {"X", "C"}},
      // A, BC, D (-9) beats the longest-first reading AB, CD (-10).
      {{{"A", -3}, {"B", -6}, {"C", -6}, {"D", -4}, {"AB", -5}, {"BC", -2}, {"CD", -5}},
       "ABCD",
       {"A", "BC", "D"}},
      {{{"A", -3}, {"AB", -5}}, "A", {"A"}},
      {{{"A", -3}, {"AB", -5}}, "Z", {"Z"}},
      {{{"A", -3}, {"AB", -5}}, "XYZ", {"X", "Y", "Z"}},
      {{{"A", -3}, {"AB", -5}}, "", {}},
  };
  for (const Case& c : cases) {
    const DictTrie dict(Write("dict.txt", MainDict(c.entries)));
    const MPSegment segment(&dict);
    Strings words = {"stale"};
    segment.Cut(c.sentence, words);
    EXPECT_EQ(words, c.words) << c.sentence;
  }
}

TEST_F(SegmentTest, EqualScoresKeepTheShorterCandidate) {
  // Frequencies over a total of 16 and 64 make the logarithms exact
  // multiples of ln 2, so the scores below tie exactly.
  {
    const DictTrie dict(Write("dict.txt", "A 4 n\nB 4 n\nAB 1 n\nF 7 n\n"));
    ASSERT_EQ(WeightOf(dict, "A") + WeightOf(dict, "B"), WeightOf(dict, "AB"));
    const MPSegment segment(&dict);
    Strings words;
    segment.Cut("AB", words);
    EXPECT_EQ(words, Strings({"A", "B"}));  // the single rune comes first
  }
  {
    const DictTrie dict(Write("dict.txt", "AB 4 n\nC 16 n\nABC 1 n\nF 43 n\n"));
    ASSERT_EQ(WeightOf(dict, "AB") + WeightOf(dict, "C"), WeightOf(dict, "ABC"));
    const MPSegment segment(&dict);
    Strings words;
    segment.Cut("ABC", words);
    EXPECT_EQ(words, Strings({"AB", "C"}));  // AB is listed before ABC
  }
}

TEST_F(SegmentTest, MaximumWordLengthBoundsTheCandidates) {
  const DictTrie dict(Write(
      "dict.txt", MainDict({{"ABC", -1}, {"AB", -8}, {"C", -8}, {"A", -9}, {"B", -9}})));
  const MPSegment segment(&dict);
  const std::pair<size_t, Strings> cases[] = {
      {MAX_WORD_RUNES, {"ABC"}},
      {3, {"ABC"}},
      {2, {"AB", "C"}},
      {1, {"A", "B", "C"}},
  };
  for (const auto& c : cases) {
    Strings words;
    segment.Cut("ABC", words, c.first);
    EXPECT_EQ(words, c.second) << c.first;
    std::vector<Word> word_list;
    segment.Cut("ABC", word_list, c.first);
    Strings texts;
    GetTextsFromWords(word_list, texts);
    EXPECT_EQ(texts, c.second) << c.first;
  }
}

TEST_F(SegmentTest, MaximumProbabilityWordsCoverTheSentenceInOrder) {
  const DictTrie dict(Write("dict.txt", MainDict({{"中国", -3}, {"人", -5}})));
  const MPSegment segment(&dict);
  std::vector<Word> words;
  segment.Cut("中国人，x中国", words, MAX_WORD_RUNES);
  ASSERT_EQ(words.size(), 5u);
  const uint32_t offsets[][3] = {{0, 0, 2}, {6, 2, 1}, {9, 3, 1}, {12, 4, 1}, {13, 5, 2}};
  uint32_t next_rune = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(words[i].byte_offset, offsets[i][0]) << i;
    EXPECT_EQ(words[i].rune_offset, offsets[i][1]) << i;
    EXPECT_EQ(words[i].rune_count, offsets[i][2]) << i;
    EXPECT_EQ(words[i].rune_offset, next_rune) << i;
    next_rune += words[i].rune_count;
  }
  EXPECT_EQ(words[4].text, "中国");
}

// --------------------------------------------------------------- MixSegment

// 中国 is a word; 甲 and 乙 are one-rune words of the main dictionary, 丙 is
// not listed; the lowest weight is -8.
std::vector<Entry> MixWords() {
  return {{"中国", -5}, {"甲", -8}, {"乙", -8}};
}

TEST_F(SegmentTest, MixedCutRegroupsRunsOfOneRuneWords) {
  const DictTrie dict(Write("dict.txt", MainDict(MixWords())));
  const HMMModel model(Write("hmm.txt", kModel));
  const MixSegment segment(&dict, &model);
  const MPSegment mp(&dict);
  struct Case {
    std::string sentence;
    Strings words;
    Strings dictionary_path;
  };
  const Case cases[] = {
      // Words of two or more runes never reach the HMM, which would cut 中国.
      {"中国中国", {"中国", "中国"}, {"中国", "中国"}},
      {"中国甲乙丙", {"中国", "甲乙丙"}, {"中国", "甲", "乙", "丙"}},
      {"甲乙丙中国甲", {"甲乙丙", "中国", "甲"}, {"甲", "乙", "丙", "中国", "甲"}},
      // Latin letters the dictionary lacks are rejoined by the ASCII rules.
      {"中国iPhone12甲乙丙",
       {"中国", "iPhone12", "甲乙丙"},
       {"中国", "i", "P", "h", "o", "n", "e", "1", "2", "甲", "乙", "丙"}},
      {"甲乙丙 中国", {"甲乙丙", " ", "中国"}, {"甲", "乙", "丙", " ", "中国"}},
  };
  for (const Case& c : cases) {
    Strings words = {"stale"};
    segment.Cut(c.sentence, words);
    EXPECT_EQ(words, c.words) << c.sentence;
    segment.Cut(c.sentence, words, false);
    EXPECT_EQ(words, c.dictionary_path) << c.sentence;
    Strings mp_words;
    mp.Cut(c.sentence, mp_words);
    EXPECT_EQ(mp_words, c.dictionary_path) << c.sentence;

    std::vector<Word> word_list;
    segment.Cut(c.sentence, word_list, true);
    GetTextsFromWords(word_list, words);
    EXPECT_EQ(words, c.words) << c.sentence;
  }
}

TEST_F(SegmentTest, MixedCutProtectsOneRuneUserWords) {
  const DictTrie dict(Write("dict.txt", MainDict(MixWords())), Write("user.txt", "乙\n"));
  const HMMModel model(Write("hmm.txt", kModel));
  const MixSegment segment(&dict, &model);
  const std::pair<std::string, Strings> cases[] = {
      // 乙 splits the run: 甲 and 丙 reach the HMM alone.
      {"中国甲乙丙", {"中国", "甲", "乙", "丙"}},
      {"乙甲乙丙乙", {"乙", "甲", "乙", "丙", "乙"}},
      {"乙乙", {"乙", "乙"}},
  };
  for (const auto& c : cases) {
    Strings words;
    segment.Cut(c.first, words);
    EXPECT_EQ(words, c.second) << c.first;
  }
}

TEST_F(SegmentTest, MixedCutOfAnUndecodableSentenceIsEmpty) {
  const DictTrie dict(Write("dict.txt", MainDict(MixWords())));
  const HMMModel model(Write("hmm.txt", kModel));
  const MixSegment segment(&dict, &model);
  Strings words = {"stale"};
  testing::internal::CaptureStderr();
  segment.Cut("中国\xF8", words);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(words.empty());
  EXPECT_NE(log.find(" ERROR decode failed. \n"), std::string::npos) << log;
}

// ------------------------------------------------------------- QuerySegment

// 华人 and 华人民 are not words. 甲乙 is a word too weak for the dictionary
// path (甲, 乙 score -6), so only the HMM's 甲乙丙 holds it.
std::vector<Entry> QueryWords() {
  return {{"中国", -6},  {"国人", -6},    {"中国人", -4},   {"中华", -6},
          {"人民", -6},  {"中华人", -9},  {"中华人民", -3}, {"天地玄黄", -2},
          {"甲", -3},    {"乙", -3},      {"甲乙", -30}};
}

TEST_F(SegmentTest, SearchCutAddsShortDictionaryWordsBeforeLongOnes) {
  const DictTrie dict(Write("dict.txt", MainDict(QueryWords())));
  const HMMModel model(Write("hmm.txt", kModel));
  const QuerySegment segment(&dict, &model);
  const std::pair<std::string, Strings> cases[] = {
      {"中国人", {"中国", "国人", "中国人"}},
      // Two-rune sub-words left to right, then three-rune ones, then the word.
      {"中华人民", {"中华", "人民", "中华人", "中华人民"}},
      // Nothing longer than two runes: the normal cut.
      {"中国中华", {"中国", "中华"}},
      // No window of the word is a dictionary word.
      {"天地玄黄", {"天地玄黄"}},
      // Words the HMM made are searched too.
      {"甲乙丙", {"甲乙", "甲乙丙"}},
      // Separators are words of their own.
      {"中国人，中华人民",
       {"中国", "国人", "中国人", "，", "中华", "人民", "中华人", "中华人民"}},
  };
  for (const auto& c : cases) {
    Strings words = {"stale"};
    segment.Cut(c.first, words);
    EXPECT_EQ(words, c.second) << c.first;
    std::vector<Word> word_list;
    segment.Cut(c.first, word_list, true);
    GetTextsFromWords(word_list, words);
    EXPECT_EQ(words, c.second) << c.first;
  }
}

TEST_F(SegmentTest, SearchCutFindsSubWordsOfLongWordsInOrder) {
  // a and b are strong single words, so the dictionary path leaves every
  // rune of "abab..." single and the HMM joins the letters into one word;
  // ab, aba and bab are words only the search cut reports.
  const DictTrie dict(Write(
      "dict.txt", MainDict({{"a", -2}, {"b", -2}, {"ab", -30}, {"aba", -30}, {"bab", -30}})));
  const HMMModel model(Write("hmm.txt", kModel));
  const QuerySegment segment(&dict, &model);
  // Lengths about 64, where the way sub-words are collected changes.
  for (const size_t length : {3, 4, 5, 63, 64, 65, 66, 67, 100}) {
    std::string word;
    for (size_t i = 0; i < length; ++i) word += i % 2 == 0 ? 'a' : 'b';
    Strings expected;
    for (size_t i = 0; i + 2 <= length; i += 2) expected.push_back("ab");
    for (size_t i = 0; length >= 4 && i + 3 <= length; ++i) {
      expected.push_back(i % 2 == 0 ? "aba" : "bab");
    }
    expected.push_back(word);
    Strings words;
    segment.Cut(word, words);
    EXPECT_EQ(words, expected) << length;
    // Offsets too: each sub-word where it stands in the word.
    std::vector<Word> found;
    segment.Cut(word, found, true);
    ASSERT_EQ(found.size(), expected.size()) << length;
    size_t k = 0;
    for (size_t i = 0; i + 2 <= length; i += 2, ++k) EXPECT_EQ(found[k].byte_offset, i);
    for (size_t i = 0; length >= 4 && i + 3 <= length; ++i, ++k) {
      EXPECT_EQ(found[k].byte_offset, i);
    }
  }
}

TEST_F(SegmentTest, SearchCutWithoutHmmBuildsOnTheDictionaryPath) {
  const DictTrie dict(Write("dict.txt", MainDict(QueryWords())));
  const HMMModel model(Write("hmm.txt", kModel));
  const QuerySegment segment(&dict, &model);
  Strings words;
  segment.Cut("甲乙丙中国人", words, false);
  EXPECT_EQ(words, Strings({"甲", "乙", "丙", "中国", "国人", "中国人"}));
}

TEST_F(SegmentTest, SearchCutCountsUserWordsAsSubWords) {
  const DictTrie dict(Write("dict.txt", MainDict(QueryWords())),
                      Write("user.txt", "华人\n"));
  const HMMModel model(Write("hmm.txt", kModel));
  const QuerySegment segment(&dict, &model);
  Strings words;
  segment.Cut("中华人民", words);
  EXPECT_EQ(words, Strings({"中华", "华人", "人民", "中华人", "中华人民"}));
}

// -------------------------------------------------------------- FullSegment

TEST_F(SegmentTest, FullCutListsEveryWordAndFillsGaps) {
  const DictTrie dict(Write("dict.txt", MainDict({{"中", -5},
                                                  {"国", -5},
                                                  {"人", -5},
                                                  {"中国", -4},
                                                  {"国人", -6},
                                                  {"中国人", -7},
                                                  {"A", -5},
                                                  {"AB", -5}})));
  const FullSegment segment(&dict);
  const std::pair<std::string, Strings> cases[] = {
      {"中国人", {"中国", "中国人", "国人"}},
      {"XYZ", {"X", "Y", "Z"}},
      {"ABX", {"AB", "X"}},
      {"人中国", {"人", "中国"}},
      {"中", {"中"}},
      {"X", {"X"}},
      {"", {}},
      {"中国 人", {"中国", " ", "人"}},
  };
  for (const auto& c : cases) {
    Strings words = {"stale"};
    segment.Cut(c.first, words);
    EXPECT_EQ(words, c.second) << c.first;
    std::vector<Word> word_list;
    segment.Cut(c.first, word_list);
    GetTextsFromWords(word_list, words);
    EXPECT_EQ(words, c.second) << c.first;
  }
}

// ---------------------------------------------------------------- PosTagger

TEST_F(SegmentTest, TagsComeFromTheDictionaryOrTheCharacterKind) {
  const DictTrie dict(
      Write("dict.txt", MainDict({{"电脑", -3, "n"}, {"x86", -3, "nz"}, {"2024", -3, "t"}})),
      Write("user.txt", "中文\nab\n"));
  const MPSegment segment(&dict);
  const PosTagger tagger;
  const std::pair<std::string, std::string> cases[] = {
      // Stored tags, whatever the characters.
      {"电脑", "n"},
      {"x86", "nz"},
      {"2024", "t"},
      // Stored but empty tags fall back to the character kind.
      {"中文", "x"},
      {"ab", "eng"},
      // Not in the dictionary.
      {"2025", "m"},
      {"123", "m"},
      {"iPhone", "eng"},
      {"未知", "x"},
      {"3.14", "eng"},  // the point is examined
      {"12ab", "m"},    // only 1 and 2 are examined
      {"ab12", "eng"},
      {"中文ab", "eng"},  // every rune is examined
      {"5", "x"},
      {"a", "x"},
      {"", "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tagger.LookupTag(c.first, segment), c.second) << c.first;
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(tagger.LookupTag("ab\xE4", segment), "x");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find(" ERROR Decode failed.\n"), std::string::npos) << log;
}

TEST_F(SegmentTest, TaggingCutsWithTheSegmentersDefaultOptions) {
  const DictTrie dict(Write("dict.txt", MainDict({{"电脑", -3, "n"}})));
  const HMMModel model(Write("hmm.txt", kModel));
  const MPSegment mp(&dict);
  const MixSegment mix(&dict, &model);

  Tagged result = {{"kept", "v"}};
  EXPECT_TRUE(mix.Tag("电脑iPhone12", result));
  EXPECT_EQ(result, (Tagged{{"kept", "v"}, {"电脑", "n"}, {"iPhone12", "eng"}}));

  result.clear();
  EXPECT_TRUE(mp.Tag("电脑x1", result));
  EXPECT_EQ(result, (Tagged{{"电脑", "n"}, {"x", "x"}, {"1", "x"}}));

  result.clear();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(mp.Tag("\xE4", result));
  EXPECT_TRUE(result.empty());
  result = {{"kept", "v"}};
  EXPECT_TRUE(mix.Tag("\xE4", result));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, (Tagged{{"kept", "v"}}));

  EXPECT_EQ(mp.GetDictTrie(), &dict);
  EXPECT_EQ(mix.GetDictTrie(), &dict);
}

// ------------------------------------------------------- Rune-level cuts

Strings Texts(const std::string& text, const std::vector<WordRange>& ranges) {
  std::vector<Word> words;
  GetWordsFromWordRanges(text, ranges, words);
  Strings texts;
  GetTextsFromWords(words, texts);
  return texts;
}

TEST_F(SegmentTest, RuneLevelCutsAppendThePieceCut) {
  const DictTrie dict(Write("dict.txt", MainDict(QueryWords())));
  const HMMModel model(Write("hmm.txt", kModel));
  const MPSegment mp(&dict);
  const MixSegment mix(&dict, &model);
  const QuerySegment query(&dict, &model);
  const FullSegment full(&dict);
  const std::string piece = "中华人民甲乙丙中国人";
  RuneStrArray runes;
  ASSERT_TRUE(DecodeRunesInString(piece, runes));
  const WordRange kept(runes.begin(), runes.begin());

  std::vector<WordRange> ranges = {kept};
  mp.Cut(runes.begin(), runes.end(), ranges, MAX_WORD_RUNES);
  EXPECT_EQ(Texts(piece, ranges), Strings({"中", "中华人民", "甲", "乙", "丙", "中国人"}));

  ranges = {kept};
  mix.Cut(runes.begin(), runes.end(), ranges, true);
  EXPECT_EQ(Texts(piece, ranges), Strings({"中", "中华人民", "甲乙丙", "中国人"}));
  ranges = {kept};
  mix.Cut(runes.begin(), runes.end(), ranges, false);
  EXPECT_EQ(Texts(piece, ranges), Strings({"中", "中华人民", "甲", "乙", "丙", "中国人"}));

  ranges = {kept};
  query.Cut(runes.begin(), runes.end(), ranges, true);
  EXPECT_EQ(Texts(piece, ranges),
            Strings({"中", "中华", "人民", "中华人", "中华人民", "甲乙", "甲乙丙", "中国",
                     "国人", "中国人"}));

  ranges = {kept};
  full.Cut(runes.begin(), runes.end(), ranges);
  EXPECT_EQ(Texts(piece, ranges),
            Strings({"中", "中华", "中华人", "中华人民", "人民", "甲乙", "丙", "中国",
                     "中国人", "国人"}));

  // An empty span appends nothing.
  ranges = {kept};
  mp.Cut(runes.end(), runes.end(), ranges, MAX_WORD_RUNES);
  mix.Cut(runes.end(), runes.end(), ranges, true);
  query.Cut(runes.end(), runes.end(), ranges, true);
  full.Cut(runes.end(), runes.end(), ranges);
  EXPECT_EQ(ranges.size(), 1u);
}

// Pieces shorter and longer than the scratch holds inside, cut one after
// the other with one scratch, give the path of the candidate-graph cut.
TEST_F(SegmentTest, ScratchCutOfShortAndLongPiecesFollowsTheGraphCut) {
  const DictTrie dict(Write("dict.txt", MainDict(QueryWords())));
  const MPSegment segment(&dict);
  const char* const runes[] = {"中", "国", "人", "华", "民", "天", "地", "玄", "黄", "甲", "乙", "x"};
  std::mt19937 rng(11);
  MPSegment::Scratch scratch;
  for (const size_t n : {3, 255, 256, 257, 40, 600, 1, 300, 256, 2000, 17}) {
    std::string piece;
    for (size_t i = 0; i < n; ++i) piece += runes[rng() % 12];
    RuneStrArray decoded;
    ASSERT_TRUE(DecodeRunesInString(piece, decoded));
    for (const size_t max_word_len : {size_t{2}, MAX_WORD_RUNES}) {
      std::vector<WordRange> got, expected;
      std::vector<Dag> dags;
      segment.Cut(decoded.begin(), decoded.end(), got, max_word_len, scratch);
      segment.Cut(decoded.begin(), decoded.end(), expected, max_word_len, dags);
      ASSERT_EQ(Texts(piece, got), Texts(piece, expected)) << n << " " << max_word_len;
    }
  }
}

// An output that takes the trie cells of the words along with them.
struct CellWords {
  static constexpr bool kTakesCells = true;
  std::vector<WordSpan> spans;
  std::vector<uint32_t> cells;  // Trie::kNowhere where none was given
  void clear() {
    spans.clear();
    cells.clear();
  }
  void reserve(size_t n) { spans.reserve(n); }
  void push_back(const WordSpan& span) { push_back(span, Trie::kNowhere); }
  void push_back(const WordSpan& span, uint32_t cell) {
    spans.push_back(span);
    cells.push_back(cell);
  }
};

// A cut whose output takes cells makes the words of the plain cut, short
// and long pieces alike (longer than MOST_CELL_RUNES ones without cells),
// and each cell it gives is the one the word's runes lead to.
TEST_F(SegmentTest, CellsOfACutAreThoseOfItsWords) {
  const DictTrie dict(Write("dict.txt", MainDict(QueryWords())));
  const HMMModel model(Write("hmm.txt", kModel));
  const MixSegment mix(&dict, &model);
  const MPSegment mp(&dict);
  const Trie& trie = dict.GetTrie();
  const char* const runes[] = {"中", "国", "人", "华", "民", "天", "地", "玄",
                               "黄", "甲", "乙", "丙", "x", " ", "，"};
  std::mt19937 rng(7);
  size_t with_cells = 0;
  for (const size_t n : {1, 2, 5, 40, 300, 4096, 4097, 6000}) {
    std::string sentence;
    for (size_t i = 0; i < n; ++i) sentence += runes[rng() % (n > 4000 ? 13 : 15)];
    for (const bool hmm : {true, false}) {
      SCOPED_TRACE(std::to_string(n) + (hmm ? " runes, HMM" : " runes"));
      std::vector<WordSpan> plain, plain_mp;
      CellWords cells, cells_mp;
      mix.Cut(sentence, plain, hmm);
      mix.Cut(sentence, cells, hmm);
      mp.Cut(sentence, plain_mp, MAX_WORD_RUNES);
      mp.Cut(sentence, cells_mp, MAX_WORD_RUNES);
      for (const auto& [expected, got] : {std::make_pair(&plain, &cells),
                                          std::make_pair(&plain_mp, &cells_mp)}) {
        ASSERT_EQ(got->spans.size(), expected->size());
        for (size_t i = 0; i < expected->size(); ++i) {
          const WordSpan& span = (*expected)[i];
          ASSERT_EQ(got->spans[i].byte_offset, span.byte_offset);
          ASSERT_EQ(got->spans[i].byte_length, span.byte_length);
          if (got->cells[i] == Trie::kNowhere) continue;
          ++with_cells;
          RuneStrArray word;
          ASSERT_TRUE(DecodeRunesInString(sentence.substr(span.byte_offset, span.byte_length),
                                          word));
          uint32_t cell = Trie::kStart;
          for (const RuneStr& r : word) cell = trie.Step(cell, r.rune);
          EXPECT_EQ(got->cells[i], cell);
        }
      }
    }
  }
  EXPECT_GT(with_cells, 100u);
}

// The HMM reading emissions by trie code labels every run as it does by
// rune: runes the dictionary and the model both know, either one alone, or
// neither (a lone 丙 of kModel, 中 and 国 only in S, 人 and x in neither).
TEST_F(SegmentTest, HmmEmissionsByCodeLabelRunsAsByRune) {
  const DictTrie dict(Write("dict.txt", MainDict({{"中国", -5}, {"甲", -8}, {"人民", -6}})));
  const HMMModel model(Write("hmm.txt", kModel));
  const HMMSegment by_rune(&model);
  const HMMSegment by_code(&model, &dict.GetTrie());
  const char* const runes[] = {"甲", "乙", "丙", "中", "国", "人", "民", "x", "7", "天"};
  std::mt19937 rng(5);
  for (size_t n = 1; n < 200; n += 1 + n / 4) {
    for (int k = 0; k < 10; ++k) {
      std::string piece;
      for (size_t i = 0; i < n; ++i) piece += runes[rng() % 10];
      RuneStrArray decoded;
      ASSERT_TRUE(DecodeRunesInString(piece, decoded));
      std::vector<uint32_t> codes(decoded.size());
      dict.GetTrie().Encode(decoded.begin(), decoded.end(), codes.data());
      std::vector<WordRange> got, expected;
      by_code.Cut(decoded.begin(), decoded.end(), got, codes.data());
      by_rune.Cut(decoded.begin(), decoded.end(), expected);
      ASSERT_EQ(Texts(piece, got), Texts(piece, expected)) << piece;
    }
  }
}

// ------------------------------------------------------------------ Threads

TEST_F(SegmentTest, ThreadsSharingSegmentersGetTheSingleThreadResults) {
  std::vector<Entry> entries = QueryWords();
  entries.push_back({"国", -7});
  const DictTrie dict(Write("dict.txt", MainDict(entries)), Write("user.txt", "乙\n"));
  const HMMModel model(Write("hmm.txt", kModel));
  const MPSegment mp(&dict);
  const HMMSegment hmm(&model);
  const MixSegment mix(&dict, &model);
  const QuerySegment query(&dict, &model);
  const FullSegment full(&dict);
  const std::vector<const SegmentBase*> segments = {&mp, &hmm, &mix, &query, &full};

  std::vector<std::string> sentences;
  const char* const parts[] = {"中华人民", "甲乙丙", "，", "iPhone12", "中国人", " ",
                               "3.14", "天地玄黄", "国", "丙甲", "x"};
  std::string sentence;
  for (int i = 0; i < 200; ++i) {
    sentence += parts[(i * 7) % 11];
    // Pieces longer than the in-object buffers, too.
    if (i % 5 == 0) sentences.push_back(sentence);
  }
  sentences.push_back("");
  std::vector<std::vector<Strings>> expected(segments.size());
  for (size_t s = 0; s < segments.size(); ++s) {
    for (const std::string& text : sentences) {
      expected[s].emplace_back();
      segments[s]->Cut(text, expected[s].back());
    }
  }

  const int kThreads = 8;
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Strings words;
      for (int round = 0; round < 20; ++round) {
        for (size_t s = 0; s < segments.size(); ++s) {
          const size_t which = (s + static_cast<size_t>(t)) % segments.size();
          for (size_t i = 0; i < sentences.size(); ++i) {
            segments[which]->Cut(sentences[i], words);
            if (words != expected[which][i]) ++mismatches[t];
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
  EXPECT_EQ(expected[2].back(), Strings());
}

}  // namespace
}  // namespace lumo::typing::text::jieba
