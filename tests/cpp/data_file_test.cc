// How the engine reads its data files whatever the host does around it: the
// process locale, files that are not regular, huge lines and words, and
// callers that take the log lines themselves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "comma_locale.h"
#include "temp_dir.h"
#include "tokenizer/jieba/DictTrie.hpp"
#include "tokenizer/jieba/HMMModel.hpp"
#include "tokenizer/jieba/KeywordExtractor.hpp"
#include "tokenizer/jieba/limonp/Logging.hpp"
#include "tokenizer/jieba/limonp/StringUtil.hpp"

namespace lumo::typing::text::jieba {
namespace {

// The tests write small data files into a temporary directory, load them through DictTrie,
// HMMModel, KeywordExtractor and DataFile, and compare the numbers, exceptions and log lines that
// come out. The fixture's SetUp lays down one valid set of files, and a test overwrites those it
// wants damaged before it loads. LoadNumbers flattens a whole load into a map, so two loads under
// different locales can be compared key by key. Messages are observed by capturing standard error
// or, in the last test, through a log sink; the sink outlives a single load, so that test has to
// remove it again.
const std::string kZhong = "\xE4\xB8\xAD";  // 中
const std::string kWen = "\xE6\x96\x87";    // 文
const std::string kEllipsis = "\xE2\x80\xA6";

// `n` counts units, not bytes: Repeat(kWen, 512) is 1536 bytes long.
std::string Repeat(const std::string& unit, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// Stricter than ==, which holds 0.0 and -0.0 equal: here the sign bit and the last bit of the
// mantissa count too.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every number the engine reads from the four files with numbers, in one
// map, so that two loads compare bit for bit.
class DataFileTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Plain decimals (the fast path) and forms the C library reads itself
    // ("+", hexadecimal, a comma that the "C" locale stops at).
    Write("dict.txt", "a 1.5 n\nb +2.25 n\nc 0x1p3 n\nd 3,5 n\ne 1e-3 n\n");
    Write("user.txt", "u 7 n\nv 7,9 n\n");
    // One row of start values, four transition rows, then one emission line per state. A comma
    // means two things here: in the start row "-1,5" is one number that ends at the comma, while
    // in the first emission line it separates the entries of two runes.
    Write("hmm.txt",
          "# start\n-0.25 -3.14e+100 +1.5 -1,5\n"
          "-3.14e+100 -0.51 -0.92 -3.14e+100\n-0.59 -3.14e+100 -3.14e+100 -0.81\n"
          "-3.14e+100 -0.33 -1.26 -3.14e+100\n-0.72 -3.14e+100 -3.14e+100 -0.67\n" +
              kZhong + ":-5.2," + kWen + ":-7.1\n" + kZhong + ":+0.5\n" + kZhong +
              ":0x1p-2\n" + kWen + ":-4.4e-1\n");
    Write("idf.txt", "x 11.7\ny +2.5\nz 1,5\n");
    // Empty but present, because KeywordExtractor throws when it can't open its stop word file.
    Write("stop.txt", "");
  }

  // Each call reads the files anew under the locale then in force. The keys are built from
  // positions, words and rune numbers, never from the values, so a misread number shows up as a
  // differing value under the same key.
  std::map<std::string, double> LoadNumbers() {
    std::map<std::string, double> out;
    DictTrie dict(Path("dict.txt"), Path("user.txt"));
    for (const DictUnit& unit : dict.GetEntries()) {
      std::string word;
      // Narrowing a rune to one char keeps it only because the fixture's dictionary words are
      // ASCII letters.
      for (const uint32_t r : unit.runes) word += static_cast<char>(r);
      // The map's size, taken before the insertion, numbers the entries: "dict a 0", then "dict b
      // 1". It keeps keys distinct and makes a change of entry order visible.
      out["dict " + word + " " + std::to_string(out.size())] = unit.weight;
    }
    out["freq_total"] = dict.GetFreqTotal();
    HMMModel hmm(Path("hmm.txt"));
    for (size_t i = 0; i < HMMModel::STATUS_SUM; ++i) {
      out["init " + std::to_string(i)] = hmm.initProb[i];
      for (size_t j = 0; j < HMMModel::STATUS_SUM; ++j) {
        out["trans " + std::to_string(i) + std::to_string(j)] = hmm.transitionProb[i][j];
      }
      for (const auto& kv : *hmm.emitProbs[i]) {
        // The rune goes in as a decimal number, so 中 (0x4E2D) in the third emission line gives
        // "emit 2 20013".
        out["emit " + std::to_string(i) + " " + std::to_string(kv.first)] = kv.second;
      }
    }
    // The extractor is handed pointers to `dict` and `hmm`; both are declared before it and so are
    // destroyed after it.
    KeywordExtractor keywords(&dict, &hmm, Path("idf.txt"), Path("stop.txt"));
    for (const auto& kv : keywords.idf_table()) out["idf " + kv.first] = kv.second;
    out["average_idf"] = keywords.average_idf();
    return out;
  }
};

TEST_F(DataFileTest, NumbersReadTheSameBitsInACommaDecimalLocale) {
  // The C reading is checked against fixed values first. Comparing the two loads alone would also
  // pass if both misread a number in the same way.
  const std::map<std::string, double> in_c = LoadNumbers();
  // The "C" reading itself: atof stops at the comma, reads "+" and
  // hexadecimal forms.
  EXPECT_EQ(in_c.at("init 2"), 1.5);
  EXPECT_EQ(in_c.at("init 3"), -1.0);
  EXPECT_EQ(in_c.at("idf z"), 1.0);
  EXPECT_EQ(in_c.at("idf y"), 2.5);
  EXPECT_EQ(in_c.at("emit 2 " + std::to_string(0x4E2D)), 0.25);
  // 0x1p3 is 8 and "3,5" counts as 3, which makes 14.751. The user words' 7 and "7,9" are not part
  // of the total.
  EXPECT_EQ(in_c.at("freq_total"), 1.5 + 2.25 + 8 + 3 + 1e-3);

  std::map<std::string, double> in_comma;
  {
    // Lives only in this block, so the comparisons and their messages below run after it is
    // destroyed.
    CommaDecimalLocale comma;
    // GTEST_SKIP returns from the test, but the checks of the C reading above have already run.
    if (!comma.Active()) GTEST_SKIP() << "no comma-decimal locale can be built here";
    in_comma = LoadNumbers();
  }
  // Equal sizes, together with at() finding each key of `in_c`, prove that both loads have the
  // same keys.
  ASSERT_EQ(in_comma.size(), in_c.size());
  for (const auto& kv : in_c) {
    EXPECT_TRUE(SameBits(in_comma.at(kv.first), kv.second))
        << kv.first << ": " << in_comma.at(kv.first) << " in the comma locale, " << kv.second
        << " in C";
  }
}

// What a loader quotes of a file, and what it does with words no cut can
// find: every case loads (or fails) and writes short lines.
TEST_F(DataFileTest, LongLinesAndWordsAreCutInMessagesAndSkipped) {
  const std::string long_word = Repeat(kZhong, MAX_WORD_RUNES + 1);     // 1539 bytes
  const std::string huge_word = Repeat("x", 3 * 1000 * 1000);            // never decoded
  // Exactly at the limit of 512 runes, so it must become an entry; `long_word`, one rune more,
  // must not.
  const std::string longest = Repeat(kWen, MAX_WORD_RUNES);              // still taken
  const std::string bad_utf8 = Repeat("\xFF", 1000);
  struct Case {
    std::string name;
    std::string dict;
    std::string user;
    std::string expected_error;  // the exception's message, or "" for a load
    std::vector<std::string> lines;  // substrings, one per expected stderr line
    // Compared only when the load succeeds, since an exception leaves no dictionary to count.
    size_t entries;
  };
  const std::vector<Case> cases = {
      {"long main word", "a 1 n\n" + long_word + " 2 n\n" + longest + " 3 n\n", "", "",
       {"dict.txt:2: word longer than 512 characters, skipped."}, 2},
      {"huge main word", huge_word + " 2 n\na 1 n\n", "", "",
       {"dict.txt:1: word longer than 512 characters, skipped."}, 1},
      {"long user words", "a 1 n\n", "b\n" + long_word + "\n" + huge_word + " 3 n\n", "",
       {"user.txt:2: word longer than 512 characters, skipped.",
        "user.txt:3: word longer than 512 characters, skipped."}, 2},
      {"undecodable word", "a 1 n\n" + bad_utf8 + " 1 n\n", "", "",
       {"Decode " + bad_utf8.substr(0, 200) + kEllipsis + " failed."}, 1},
      {"huge bad line", "a 1 n\n" + huge_word + "\n", "",
       "exp: [buf.size() == DICT_COLUMN_NUM] false. split result illegal, line:" +
           huge_word.substr(0, 200) + kEllipsis,
       {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("dict.txt", c.dict);
    Write("user.txt", c.user);
    testing::internal::CaptureStderr();
    std::string what;
    size_t entries = 0;
    try {
      // An empty string stands for no user dictionary at all, whereas Path("user.txt") would name
      // the empty file just written.
      DictTrie dict(Path("dict.txt"), c.user.empty() ? "" : Path("user.txt"));
      entries = dict.GetEntries().size();
    } catch (const std::runtime_error& e) {
      what = e.what();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(what, c.expected_error);
    // Far below the 3,000,000 bytes of `huge_word`: a message quoting the word whole would break
    // this bound.
    EXPECT_LT(err.size(), 600u);
    const size_t lines = static_cast<size_t>(std::count(err.begin(), err.end(), '\n'));
    // A failed load writes its fatal message as one more line, so "huge bad line" expects one line
    // although its list is empty.
    EXPECT_EQ(lines, c.lines.size() + (c.expected_error.empty() ? 0 : 1)) << err;
    for (const std::string& line : c.lines) EXPECT_NE(err.find(line), std::string::npos) << err;
    if (c.expected_error.empty()) {
      EXPECT_EQ(entries, c.entries);
    }
  }

  // The idf file's message for a malformed line.
  Write("dict.txt", "a 1 n\n");
  // The smallest model that loads, needed only because the extractor takes one.
  Write("hmm.txt", "0 0 0 0\n0 0 0 0\n0 0 0 0\n0 0 0 0\n0 0 0 0\na:0\na:0\na:0\na:0\n");
  Write("idf.txt", huge_word + "\n");
  DictTrie dict(Path("dict.txt"));
  HMMModel hmm(Path("hmm.txt"));
  // Capture starts after the dictionary and model are built, so `err` holds the extractor's output
  // alone.
  testing::internal::CaptureStderr();
  KeywordExtractor keywords(&dict, &hmm, Path("idf.txt"), Path("stop.txt"));
  const std::string err = testing::internal::GetCapturedStderr();
  // The number in this text counts from 0, unlike the "dict.txt:2:" form above, which counts from
  // 1.
  EXPECT_NE(err.find("line: " + huge_word.substr(0, 200) + kEllipsis + ", lineno: 0 empty. skipped."),
            std::string::npos);
  EXPECT_LT(err.size(), 400u);
}

TEST(Excerpt, CutsAtAWholeUtf8SequenceAndMarksTheCut) {
  // The limit is 200 bytes before the mark, so a result can reach 203. With 197 letters 中 ends
  // exactly at byte 200 and stays. Of 100 中 (300 bytes) 66 remain, 198 bytes, because the 67th
  // would end at 201.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {Repeat("a", 200), Repeat("a", 200)},
      {Repeat("a", 201), Repeat("a", 200) + kEllipsis},
      // 中 takes bytes 198-200: the cut sequence goes whole.
      {Repeat("a", 198) + kZhong, Repeat("a", 198) + kEllipsis},
      {Repeat("a", 197) + kZhong + "b", Repeat("a", 197) + kZhong + kEllipsis},
      {Repeat(kZhong, 100), Repeat(kZhong, 66) + kEllipsis},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(limonp::Excerpt(c.first), c.second) << c.first.size() << " bytes";
  }
}

// Paths that must fail the open check at once, never block or read.
TEST_F(DataFileTest, OnlyRegularFilesOpenAndNothingBlocks) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  // The link leads to a regular file and must open: what counts is the target, not the link
  // itself.
  ASSERT_EQ(symlink(Path("dict.txt").c_str(), Path("link").c_str()), 0);
  // The path with a NUL inside would, passed on as a C string, end at the NUL and open dict.txt.
  // The NUL is added as a std::string because a literal would be cut there.
  const std::vector<std::pair<std::string, bool>> cases = {
      {Path("fifo"), false},  // no writer: a blocking open would wait forever
      {"/dev/zero", false},   // would never end
      {Path(""), false},      // the directory
      {Path("missing"), false},
      {Path("dict.txt") + std::string(1, '\0') + "x", false},
      {Path("link"), true},
      {Path("dict.txt"), true},
  };
  for (const auto& c : cases) {
    limonp::DataFile file(c.first);
    EXPECT_EQ(file.is_open(), c.second) << c.first;
    if (c.second) {
      EXPECT_EQ(file.Text().substr(0, 6), "a 1.5 ");
    }
  }
  // Both loaders write a fatal line before they throw; capturing keeps it out of the test's
  // output.
  testing::internal::CaptureStderr();
  EXPECT_THROW(HMMModel hmm(Path("fifo")), std::runtime_error);
  EXPECT_THROW(DictTrie dict(Path("fifo")), std::runtime_error);
  testing::internal::GetCapturedStderr();
}

// A sink takes the lines in place of standard error, each with the file and
// line being read.
TEST_F(DataFileTest, ASinkReceivesEachLineWithItsFileAndLine) {
  struct Record {
    size_t level;
    std::string message;
    std::string path;
    size_t line;
  };
  // Static, so that the lambda below can reach it without a capture.
  static std::vector<Record> records;
  const limonp::LogSink sink = [](size_t level, const std::string& /*header*/,
                                  const std::string& message, const limonp::LogSource* source) {
    records.push_back({level, message, source ? source->Path() : "", source ? source->Line() : 0});
    // True tells the logger that the line is taken; the loop below checks that nothing then
    // reaches standard error.
    return true;
  };
  const std::string hmm_bad_line_8 =
      "# comment\n\n0 0 0 0\n0 0 0 0\n0 0 0 0\n0 0 0 0\n0 0 0 0\na:0,b\na:0\na:0\na:0\n";
  struct Case {
    std::string name;
    std::function<void()> load;
    std::vector<std::tuple<size_t, std::string, std::string, size_t>> expected;
  };
  // Each `load` writes its file only when it runs, so the cases can share the name d.txt. The
  // broken emission is reported twice for one line, first by the parser as an error and then by
  // the failed check as fatal. The undecodable user word is only skipped, so that load succeeds.
  const std::vector<Case> cases = {
      {"main dictionary line 2",
       [&] { DictTrie(Write("d.txt", "a 1 n\n\nb 1 n\n")); },
       {{limonp::LL_FATAL, "exp: [buf.size() == DICT_COLUMN_NUM] false. split result illegal, line:",
         Path("d.txt"), 2}}},
      {"empty main dictionary", [&] { DictTrie(Write("d.txt", "")); },
       {{limonp::LL_FATAL, "exp: [!static_node_infos_.empty()] false. ", Path("d.txt"), 0}}},
      {"user dictionary", [&] { DictTrie(Write("d.txt", "a 1 n\n"), Write("u.txt", "\xFF\n")); },
       {{limonp::LL_ERROR, "Decode \xFF failed.", Path("u.txt"), 1}}},
      {"HMM emission", [&] { HMMModel(Write("h.txt", hmm_bad_line_8)); },
       {{limonp::LL_ERROR, "emitProb illegal.", Path("h.txt"), 8},
        {limonp::LL_FATAL, "exp: [LoadEmitProb(line, emitProbB)] false. ", Path("h.txt"), 8}}},
      {"missing file", [&] { HMMModel(Path("none")); },
       {{limonp::LL_FATAL, "exp: [ifile.is_open()] false. open " + Path("none") + " failed",
         Path("none"), 0}}},
  };
  limonp::SetLogSink(sink);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    records.clear();
    testing::internal::CaptureStderr();
    // Some cases throw and others don't; the records, compared below, tell them apart.
    try {
      c.load();
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Must stop the test on a mismatch, as the loop below indexes both lists with one counter.
    ASSERT_EQ(records.size(), c.expected.size());
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].level, std::get<0>(c.expected[i]));
      EXPECT_EQ(records[i].message, std::get<1>(c.expected[i]));
      EXPECT_EQ(records[i].path, std::get<2>(c.expected[i]));
      EXPECT_EQ(records[i].line, std::get<3>(c.expected[i]));
    }
  }
  limonp::SetLogSink(nullptr);
  // Several loads above ended in an exception, so this also shows that the current source is reset
  // when a loader is left that way.
  EXPECT_EQ(limonp::current_log_source, nullptr);
  testing::internal::CaptureStderr();
  // With the sink gone, the same failure is written to standard error again.
  EXPECT_THROW(HMMModel(Path("none")), std::runtime_error);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("FATAL exp: [ifile.is_open()]"),
            std::string::npos);
}

}  // namespace
}  // namespace lumo::typing::text::jieba
