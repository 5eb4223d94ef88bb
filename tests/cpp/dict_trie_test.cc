/*
 * Writes small dictionaries into a temporary directory, builds a DictTrie from them and compares
 * weights, tags, entry counts and messages with values worked out by hand. The main dictionary
 * sets the frequency total and the weight statistics, and user lines are then weighed against
 * these, so the expected numbers are written as logarithms of frequency over total. Failing loads
 * go through the fixture, which hands back the exception text and keeps the standard error output
 * for a second check. Word lookups go through a helper that decodes the word to runes first.
 */
#include "tokenizer/jieba/DictTrie.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tokenizer/jieba/Unicode.hpp"
#include "temp_dir.h"

namespace lumo::typing::text::jieba {
namespace {

// Fixture files in a fresh temporary directory per test.
class DictTrieTest : public TempDirTest {
 protected:
  // Builds a DictTrie expecting failure; returns the exception's message and
  // sets stderr_ to what was written.
  std::string Failure(const std::string& dict, const std::string& user = "") {
    // The capture has to start before the constructor runs, because loading happens there, and has
    // to end before the next call: googletest allows one stderr capture at a time, and some tests
    // call this in a loop.
    testing::internal::CaptureStderr();
    // Stays in place when the constructor succeeds, so the caller's comparison with an expected
    // message fails visibly.
    std::string what = "<no exception>";
    try {
      DictTrie trie(dict, user);
    } catch (const std::runtime_error& e) {
      what = e.what();
    }
    stderr_ = testing::internal::GetCapturedStderr();
    return what;
  }

  // Holds the output of the latest Failure call; the next call overwrites it.
  std::string stderr_;
};

// Null means the word is not in the trie. Several tests dereference the result directly, which
// relies on the word having been loaded by their own fixture files.
const DictUnit* Lookup(const DictTrie& trie, const std::string& word) {
  RuneStrArray runes;
  EXPECT_TRUE(DecodeRunesInString(word, runes));
  return trie.Find(runes.begin(), runes.end());
}

// The text must decode to exactly one rune: the expectations record a mismatch without returning,
// and u[0] is read either way.
uint32_t RuneOf(const std::string& ch) {
  Unicode u;
  EXPECT_TRUE(DecodeRunesInString(ch, u));
  EXPECT_EQ(u.size(), 1u);
  return u[0];
}

const std::string kZhong = "\xE4\xB8\xAD";  // 中
const std::string kWen = "\xE6\x96\x87";    // 文
const std::string kGuo = "\xE5\x9B\xBD";    // 国

TEST_F(DictTrieTest, FrequenciesBecomeLogProbabilitiesWithUpperMedian) {
  const std::string dict = Write("dict.txt", kZhong + " 1 n\n" + kWen + " 3 v\n");
  const DictTrie trie(dict);
  // 1 + 3 = 4, so the two weights are ln(1/4) and ln(3/4). With two sorted weights the median
  // index is 2 / 2 = 1, the larger one.
  EXPECT_DOUBLE_EQ(trie.GetFreqTotal(), 4.0);
  EXPECT_DOUBLE_EQ(trie.GetWeightMin(), std::log(0.25));
  EXPECT_DOUBLE_EQ(trie.GetWeightMedian(), std::log(0.75));
  EXPECT_DOUBLE_EQ(trie.GetWeightMax(), std::log(0.75));
  EXPECT_DOUBLE_EQ(trie.GetUserWordWeight(), std::log(0.75));
  const DictUnit* zhong = Lookup(trie, kZhong);
  // An assertion rather than an expectation, so that the test stops before the null pointer is
  // dereferenced.
  ASSERT_NE(zhong, nullptr);
  EXPECT_DOUBLE_EQ(zhong->weight, std::log(0.25));
  EXPECT_EQ(zhong->tag, "n");
  EXPECT_EQ(Lookup(trie, kWen)->tag, "v");
  EXPECT_EQ(Lookup(trie, kGuo), nullptr);
}

TEST_F(DictTrieTest, MedianIsIndexHalfNOfTheSortedWeightsAndOptionPicksTheUserWeight) {
  // File order is not weight order; fractions are read by atof.
  const std::string dict = Write("dict.txt", "c 3 x\na 1 x\nb 1.5 x\nd 0.5 x\n");
  // 3 + 1 + 1.5 + 0.5.
  const double total = 6.0;
  struct Case {
    int option;
    double expected;
  };
  const std::vector<Case> cases = {
      {UseMinWeight, std::log(0.5 / total)},
      {UseMedianWeight, std::log(1.5 / total)},  // sorted 0.5 1 1.5 3, index 2
      {UseMaxWeight, std::log(3 / total)},
      {7, std::log(3 / total)},
  };
  for (const Case& c : cases) {
    // The value 7 is cast as it stands and is expected to give the maximum weight, as UseMaxWeight
    // does.
    const DictTrie trie(dict, "", static_cast<UserWordWeightOption>(c.option));
    EXPECT_DOUBLE_EQ(trie.GetUserWordWeight(), c.expected) << c.option;
    // The option selects the user weight alone; the median must be the same in all four cases.
    EXPECT_DOUBLE_EQ(trie.GetWeightMedian(), std::log(1.5 / total));
  }
  // Entries keep file order.
  const DictTrie trie(dict);
  ASSERT_EQ(trie.GetEntries().size(), 4u);
  // The word c has the largest weight yet stays first, so finding the median must not reorder the
  // entries.
  EXPECT_EQ(trie.GetEntries()[0].runes[0], uint32_t('c'));
  EXPECT_EQ(trie.GetEntries().capacity(), 4u);  // shrunk to size
}

TEST_F(DictTrieTest, MainDictionaryFieldsAreTakenAsTheyAre) {
  // A trailing single space still gives three fields; a CR stays in the tag;
  // a later line for the same word wins, and both frequencies count.
  const std::string dict = Write("dict.txt", "a 1 n \nb 2 v\r\na 5 x");
  const DictTrie trie(dict);
  EXPECT_DOUBLE_EQ(trie.GetFreqTotal(), 8.0);
  EXPECT_EQ(Lookup(trie, "b")->tag, "v\r");
  EXPECT_EQ(Lookup(trie, "a")->tag, "x");
  // The total is 1 + 2 + 5 = 8: the replaced line's 1 is still in the divisor, but not in the
  // numerator.
  EXPECT_DOUBLE_EQ(Lookup(trie, "a")->weight, std::log(5.0 / 8.0));
}

TEST_F(DictTrieTest, UndecodableWordIsSkippedAfterAnErrorLine) {
  const std::string dict = Write("dict.txt", "\xE4 5 n\na 1 n\nb 3 n\n");
  testing::internal::CaptureStderr();
  const DictTrie trie(dict);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(" ERROR Decode \xE4 failed.\n"), std::string::npos) << err;
  EXPECT_NE(err.find("csrc/tokenizer/jieba/DictTrie.hpp:"), std::string::npos) << err;
  // 1 + 3: the skipped line's frequency of 5 must not reach the total, or the other weights would
  // shift.
  EXPECT_DOUBLE_EQ(trie.GetFreqTotal(), 4.0);
  EXPECT_EQ(trie.GetEntries().size(), 2u);
}

TEST_F(DictTrieTest, LoadChecksFailWithTheirMessages) {
  struct Case {
    const char* name;
    std::string content;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"two spaces", "a 1 n\nb  2 n\n",
       "exp: [buf.size() == DICT_COLUMN_NUM] false. split result illegal, line:b  2 n"},
      {"blank line", "a 1 n\n\nb 2 n\n",
       "exp: [buf.size() == DICT_COLUMN_NUM] false. split result illegal, line:"},
      {"two fields", "a 1\n", "exp: [buf.size() == DICT_COLUMN_NUM] false. split result illegal, line:a 1"},
      {"empty file", "", "exp: [!static_node_infos_.empty()] false. "},
      {"only undecodable words", "\xFF 1 n\n", "exp: [!static_node_infos_.empty()] false. "},
  };
  for (const Case& c : cases) {
    const std::string dict = Write("dict.txt", c.content);
    // Compared whole, so the blank line case also proves that nothing follows "line:". Undecodable
    // words are skipped, which leaves the list empty and gives the same message as an empty file.
    EXPECT_EQ(Failure(dict), c.message) << c.name;
    EXPECT_NE(stderr_.find(" FATAL " + c.message + "\n"), std::string::npos) << stderr_;
  }
  const std::string missing = Path("missing.txt");
  EXPECT_EQ(Failure(missing), "exp: [ifs.is_open()] false. open " + missing + " failed.");
}

TEST_F(DictTrieTest, UserLinesOfOneTwoAndThreeFields) {
  const std::string dict = Write("dict.txt", kZhong + " 10 n\n" + kWen + " 20 v\na 70 x\n");
  const std::string user = Write("user.txt",
                                 kZhong + "\n"                      // known word, no tag
                                     "\n"                           // skipped
                                     + kGuo + " ns\n"               // weight and tag
                                     "xy 7 eng\n"                   // ln(7 / 100)
                                     "xz 7.9 eng\n"                 // atoi reads 7
                                     "four fields are ignored\n"
                                     "zero 0 t\n");
  const DictTrie trie(dict, user);
  // The main frequencies 10, 20 and 70 add up to 100; the sorted weights have their median at
  // index 3 / 2 = 1, which is ln(20/100).
  const double median = std::log(0.2);
  EXPECT_DOUBLE_EQ(trie.GetUserWordWeight(), median);
  // User entries change neither the total nor the statistics.
  EXPECT_DOUBLE_EQ(trie.GetFreqTotal(), 100.0);
  EXPECT_DOUBLE_EQ(trie.GetWeightMin(), std::log(0.1));
  EXPECT_DOUBLE_EQ(trie.GetWeightMax(), std::log(0.7));

  const DictUnit* zhong = Lookup(trie, kZhong);
  // The main dictionary gave this word ln(0.1) and the tag n; the user line replaces both.
  EXPECT_DOUBLE_EQ(zhong->weight, median);
  EXPECT_EQ(zhong->tag, "");
  EXPECT_DOUBLE_EQ(Lookup(trie, kGuo)->weight, median);
  EXPECT_EQ(Lookup(trie, kGuo)->tag, "ns");
  EXPECT_DOUBLE_EQ(Lookup(trie, "xy")->weight, std::log(0.07));
  EXPECT_EQ(Lookup(trie, "xy")->tag, "eng");
  EXPECT_DOUBLE_EQ(Lookup(trie, "xz")->weight, std::log(0.07));
  // A user line with too many fields is passed over, whereas a wrong field count in the main
  // dictionary fails the load.
  EXPECT_EQ(Lookup(trie, "four"), nullptr);
  // A zero frequency is not guarded against.
  EXPECT_EQ(Lookup(trie, "zero")->weight, -INFINITY);
  // Three main entries plus 中, 国, xy, xz and zero. The repeated 中 adds a second entry instead of
  // overwriting the first in the list.
  EXPECT_EQ(trie.GetEntries().size(), 3u + 5u);
}

TEST_F(DictTrieTest, OnlyOneRuneUserWordsAreUserSingleRunes) {
  const std::string dict = Write("dict.txt", kWen + " 1 n\n" + kZhong + kWen + " 1 n\n");
  const std::string user = Write("user.txt", kZhong + "\n" + kGuo + kWen + " n\nq 3 x\n");
  const DictTrie trie(dict, user);
  EXPECT_TRUE(trie.IsUserSingleRune(RuneOf(kZhong)));
  EXPECT_TRUE(trie.IsUserSingleRune('q'));
  // This rune also ends the two-rune user word, which must not count either.
  EXPECT_FALSE(trie.IsUserSingleRune(RuneOf(kWen)));  // main dictionary only
  EXPECT_FALSE(trie.IsUserSingleRune(RuneOf(kGuo)));  // first rune of a longer word
}

TEST_F(DictTrieTest, UndecodableUserWordAddsNothing) {
  const std::string dict = Write("dict.txt", "a 1 n\n");
  const std::string user = Write("user.txt", "\xF8\n");
  testing::internal::CaptureStderr();
  const DictTrie trie(dict, user);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(" ERROR Decode \xF8 failed.\n"),
            std::string::npos);
  // A bad user word is logged and skipped without failing the load; the main entry remains.
  EXPECT_EQ(trie.GetEntries().size(), 1u);
}

TEST_F(DictTrieTest, UserPathListsSplitAtBarAndSemicolon) {
  const std::string dict = Write("dict.txt", "a 1 n\n");
  const std::string first = Write("first.txt", "w first\nonly1\n");
  const std::string second = Write("second.txt", "w second\nonly2\n");

  const DictTrie both(dict, first + ";" + second);
  // Both files define w with different tags, so the tag found shows which file was loaded last.
  EXPECT_EQ(Lookup(both, "w")->tag, "second");  // the first file is loaded first
  EXPECT_NE(Lookup(both, "only1"), nullptr);
  EXPECT_NE(Lookup(both, "only2"), nullptr);

  const DictTrie bar(dict, first + "|" + second);
  EXPECT_EQ(Lookup(bar, "w")->tag, "second");

  // A separator at the end adds no empty entry, unlike one at the start or a doubled one, which
  // fail below.
  const DictTrie trailing(dict, first + "|");
  EXPECT_EQ(Lookup(trailing, "w")->tag, "first");
  EXPECT_EQ(Lookup(trailing, "only2"), nullptr);

  // The user dictionary's message has no final period; an empty entry is
  // named by its place in the list.
  EXPECT_EQ(Failure(dict, ";" + first),
            "exp: [ifs.is_open()] false. open  failed: entry 1 of the user dictionary list ';" +
                first + "' is empty");
  // Entries are not trimmed: the blank after the semicolon becomes part of the path, hence the two
  // spaces after "open".
  EXPECT_EQ(Failure(dict, first + "; " + second),
            "exp: [ifs.is_open()] false. open  " + second + " failed");
  EXPECT_NE(stderr_.find(" FATAL exp: [ifs.is_open()] false. open  " + second + " failed\n"),
            std::string::npos);
  // Places count from 1, so the gap between the two bars is entry 2.
  EXPECT_EQ(Failure(dict, first + "||" + second),
            "exp: [ifs.is_open()] false. open  failed: entry 2 of the user dictionary list '" +
                first + "||" + second + "' is empty");
}

}  // namespace
}  // namespace lumo::typing::text::jieba
