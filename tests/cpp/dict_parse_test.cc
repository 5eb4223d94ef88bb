// The main dictionary read in pieces on several threads: the same entries,
// log lines and failure as reading it line by line; and the HMM model and
// keyword files read beside it, logging in their turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "temp_dir.h"
#include "tokenizer/jieba/DictTrie.hpp"
#include "tokenizer/jieba/Jieba.hpp"
#include "tokenizer/jieba/Unicode.hpp"
#include "tokenizer/jieba/limonp/Logging.hpp"

namespace lumo::typing::text::jieba {
namespace {

// The tests load dictionaries through DictTrie, or whole sets of files through Jieba, and compare
// the entries, the exception text and the log records with what a plain sequential reading gives.
// The fixture installs Keep as the log sink, so the lines of a load arrive in `logged` in the
// order they are issued. BigDictionary generates numbered lines and swaps in faulty ones at chosen
// places, which lets the expected line numbers be stated exactly. `logged` is shared and only
// grows during loads, so a test that loads repeatedly clears it before each one.
typedef std::tuple<size_t, std::string, size_t> Logged;  // level, message, line

// At namespace scope because Keep is a plain function and has nowhere else to put its records.
std::vector<Logged> logged;

bool Keep(size_t level, const std::string& /*header*/, const std::string& message,
          const limonp::LogSource* source) {
  logged.emplace_back(level, message, source != nullptr ? source->Line() : 0);
  return true;
}

class DictParseTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Emptied before the sink goes in, so records of an earlier test can't be counted in this one.
    logged.clear();
    limonp::SetLogSink(Keep);
  }
  void TearDown() override {
    // The sink stays set until it is replaced, so without this later tests in the same process
    // would log into `logged`.
    limonp::SetLogSink(nullptr);
    TempDirTest::TearDown();
  }
};

// Returns null when the word is absent. Otherwise the result points into the entries of `trie`, so
// it must not be used after the trie is gone.
const DictUnit* Lookup(const DictTrie& trie, const std::string& word) {
  RuneStrArray runes;
  EXPECT_TRUE(DecodeRunesInString(word, runes));
  return trie.Find(runes.begin(), runes.end());
}

// Lines "w<i> <i> t<i % 7>" for i from 1 to n, large enough to be read in
// pieces, with `replaced` lines (numbered from 1) put in their place.
std::string BigDictionary(size_t n, const std::vector<std::pair<size_t, std::string>>& replaced) {
  std::vector<std::string> lines;
  for (size_t i = 1; i <= n; ++i) {
    lines.push_back("w" + std::to_string(i) + " " + std::to_string(i) + " t" +
                    std::to_string(i % 7));
  }
  // Line numbers must lie in 1 to n, as nothing checks them here.
  for (const auto& [line, text] : replaced) lines[line - 1] = text;
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST_F(DictParseTest, TheDefaultDictionaryGivesEveryLineInFileOrder) {
  const std::string path = LUMOTEXT_SOURCE_DIR "/python/lumotext/data/dict.txt";
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  std::vector<std::tuple<std::string, double, std::string>> expected;
  double total = 0.0;
  // An independent reading of the same file, one line at a time, gives the values to compare with.
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string word, freq, tag;
    fields >> word >> freq >> tag;
    expected.emplace_back(word, std::strtod(freq.c_str(), nullptr), tag);
    // Added in file order: a sum of doubles can depend on the order, and the weights below are
    // compared for exact equality.
    total += std::get<1>(expected.back());
  }
  // Guards the test's purpose: a small file would not be read in pieces.
  ASSERT_GT(expected.size(), 100000u);  // read in pieces
  const DictTrie trie(path);
  const std::vector<DictUnit>& entries = trie.GetEntries();
  ASSERT_EQ(entries.size(), expected.size());
  // The vector must hold no spare room, even though it is filled from several pieces.
  EXPECT_EQ(entries.capacity(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    Unicode runes;
    ASSERT_TRUE(DecodeRunesInString(std::get<0>(expected[i]), runes));
    ASSERT_TRUE(std::equal(entries[i].runes.begin(), entries[i].runes.end(), runes.begin(),
                           runes.end()))
        << "line " << i + 1;
    ASSERT_EQ(entries[i].weight, std::log(std::get<1>(expected[i]) / total)) << "line " << i + 1;
    ASSERT_EQ(entries[i].tag, std::get<2>(expected[i])) << "line " << i + 1;
  }
  // No record means that no line of the default dictionary was skipped.
  EXPECT_TRUE(logged.empty());
}

TEST_F(DictParseTest, SkippedWordsAndTheLastDuplicateAsLineByLine) {
  // One rune too many; each 'x' is one byte and one rune.
  const std::string long_word(MAX_WORD_RUNES + 1, 'x');
  const std::string dict = Write(
      "d.txt", BigDictionary(60000, {{7, "\xFF 1 n"}, {100, "dup 1 a"}, {30001, long_word + " 1 n"},
                                     {50000, "dup 2 b"}, {59999, "\xFE 3 n"}}));
  const DictTrie trie(dict);
  // The records must come in file order, whichever thread met its bad line first.
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[0], Logged(limonp::LL_ERROR, "Decode \xFF failed.", 7));
  EXPECT_EQ(logged[1], Logged(limonp::LL_ERROR,
                              dict + ":30001: word longer than " +
                                  std::to_string(MAX_WORD_RUNES) + " characters, skipped.",
                              30001));
  EXPECT_EQ(logged[2], Logged(limonp::LL_ERROR, "Decode \xFE failed.", 59999));
  const std::vector<DictUnit>& entries = trie.GetEntries();
  // Only the three skipped lines are missing: both "dup" lines keep an entry.
  ASSERT_EQ(entries.size(), 60000u - 3);
  EXPECT_EQ(entries.capacity(), entries.size());
  // Entries close up over the skipped lines, in file order.
  EXPECT_EQ(entries[5].tag, "t6");
  EXPECT_EQ(entries[6].tag, "t1");  // line 8
  EXPECT_EQ(entries[29998].tag, "t" + std::to_string(30000 % 7));
  EXPECT_EQ(entries[29999].tag, "t" + std::to_string(30002 % 7));
  EXPECT_EQ(entries.back().tag, "t" + std::to_string(60000 % 7));
  ASSERT_NE(Lookup(trie, "dup"), nullptr);
  EXPECT_EQ(Lookup(trie, "dup")->tag, "b");
  EXPECT_EQ(Lookup(trie, "w59998")->tag, "t" + std::to_string(59998 % 7));
  // Its line was replaced by the undecodable word, so the original word never entered the
  // dictionary.
  EXPECT_EQ(Lookup(trie, "w59999"), nullptr);
}

TEST_F(DictParseTest, TheFirstMalformedLineFailsAndNothingAfterItIsLogged) {
  const struct {
    std::vector<std::pair<size_t, std::string>> replaced;
    std::vector<Logged> expected;
  } cases[] = {
      // A fault in a late piece after a skipped word in an early one.
      {{{3, "\xFF 1 n"}, {45000, "a b"}, {55000, ""}, {59000, "\xFE 1 n"}},
       {Logged(limonp::LL_ERROR, "Decode \xFF failed.", 3),
        Logged(limonp::LL_FATAL,
               "exp: [buf.size() == DICT_COLUMN_NUM] false. split result illegal, line:a b",
               45000)}},
      // Faults in every piece: the first one wins.
      {{{2, "a"}, {20000, ""}, {40000, "b"}, {59000, ""}},
       {Logged(limonp::LL_FATAL,
               "exp: [buf.size() == DICT_COLUMN_NUM] false. split result illegal, line:a", 2)}},
      // The last line, without its line feed.
      {{{60000, "last line"}},
       {Logged(limonp::LL_FATAL,
               "exp: [buf.size() == DICT_COLUMN_NUM] false. split result illegal, line:last line",
               60000)}},
  };
  for (const auto& c : cases) {
    logged.clear();
    std::string text = BigDictionary(60000, c.replaced);
    // Removes the final line feed, so the faulty last line ends at the end of the file. The pairs
    // are listed in ascending order, so looking at the last one is enough.
    if (c.replaced.back().first == 60000) text.pop_back();
    const std::string dict = Write("d.txt", text);
    std::string what;
    try {
      DictTrie trie(dict);
    } catch (const std::runtime_error& e) {
      what = e.what();
    }
    EXPECT_EQ(what, std::get<1>(c.expected.back()));
    // Comparing whole vectors checks order and count as well, so an extra record after the fatal
    // one fails the test.
    EXPECT_EQ(logged, c.expected);
  }
}

TEST_F(DictParseTest, FilesReadBesideTheDictionaryLogInTheirTurnAndNotAfterAFailure) {
  const std::string good_hmm = Write(
      "h.txt", "0 0 0 0\n0 0 0 0\n0 0 0 0\n0 0 0 0\n0 0 0 0\na:0\na:0\na:0\na:0\n");
  const std::string bad_hmm = Write(
      "bad_h.txt", "0 0 0 0\n0 0 0 0\n0 0 0 0\n0 0 0 0\n0 0 0 0\na:0,b\na:0\na:0\na:0\n");
  const std::string idf = Write("idf.txt", "a 1\n");
  const std::string stop = Write("stop.txt", "a\n");
  const std::string skipped = Write("d.txt", "\xFF 1 n\na 1 n\n");
  const std::string failing = Write("bad_d.txt", "\xFF 1 n\na\n");
  const Logged decode(limonp::LL_ERROR, "Decode \xFF failed.", 1);
  const Logged dict_fault(
      limonp::LL_FATAL,
      "exp: [buf.size() == DICT_COLUMN_NUM] false. split result illegal, line:a", 2);
  const Logged emission(limonp::LL_ERROR, "emitProb illegal.", 6);
  const Logged hmm_fault(limonp::LL_FATAL, "exp: [LoadEmitProb(line, emitProbB)] false. ", 6);
  const std::string bad_idf = Write("bad_idf.txt", "a 1\n\nb 2\n");
  // The message counts lines from 0 and the record from 1, so the blank second line appears as 1
  // and as 2.
  const Logged idf_skip(limonp::LL_ERROR, "lineno: 1 empty. skipped.", 2);
  const Logged stop_fault(limonp::LL_FATAL,
                          "exp: [ifs.is_open()] false. open " + Path("none") + " failed", 0);
  // The turns are dictionary, model, idf, stop words. A fault silences the files after it: with
  // `failing`, neither the bad model nor a missing one leaves a record, and with `bad_hmm` the
  // blank idf line and the missing stop file go unreported.
  const struct {
    std::string dict, hmm, idf, stop;
    std::vector<Logged> expected;
    std::string what;
  } cases[] = {
      {skipped, good_hmm, idf, stop, {decode}, ""},
      {skipped, bad_hmm, idf, stop, {decode, emission, hmm_fault}, std::get<1>(hmm_fault)},
      {failing, bad_hmm, idf, stop, {decode, dict_fault}, std::get<1>(dict_fault)},
      {failing, Path("none"), idf, stop, {decode, dict_fault}, std::get<1>(dict_fault)},
      {skipped, good_hmm, bad_idf, stop, {decode, idf_skip}, ""},
      {skipped, good_hmm, bad_idf, Path("none"), {decode, idf_skip, stop_fault},
       std::get<1>(stop_fault)},
      {skipped, bad_hmm, bad_idf, Path("none"), {decode, emission, hmm_fault},
       std::get<1>(hmm_fault)},
  };
  for (const auto& c : cases) {
    logged.clear();
    std::string what;
    try {
      // The empty third argument means that there is no user dictionary.
      Jieba jieba(c.dict, c.hmm, "", c.idf, c.stop);
    } catch (const std::runtime_error& e) {
      what = e.what();
    }
    // When several files are faulty, the exception must be that of the first in turn, not of
    // whichever reader failed first.
    EXPECT_EQ(what, c.what);
    EXPECT_EQ(logged, c.expected);
  }
}

}  // namespace
}  // namespace lumo::typing::text::jieba
