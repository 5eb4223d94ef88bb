/*
 * Checks how HMMModel parses its text file, and the map type that holds its emission numbers.
 * DataLines supplies nine valid lines, and the tests mix them with comments, replace one with a
 * bad line or cut the list short before writing the file. The fixture works on a single path:
 * Write fills it and Failure loads it, so Write has to come first unless the missing file is the
 * case under test. The map is tested without any file, by comparing it with std::map.
 */
#include "tokenizer/jieba/HMMModel.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace lumo::typing::text::jieba {
namespace {

const std::string kZhong = "\xE4\xB8\xAD";  // 中, U+4E2D
const std::string kWen = "\xE6\x96\x87";    // 文, U+6587

// The nine data lines of a small, valid model.
std::vector<std::string> DataLines() {
  // The start row comes first, then the transition rows from B, E, M and S, with columns in the
  // same order, then the emission lines of B, E, M and S. Two lines hold edge cases that the first
  // test relies on: B lists 中 twice, and S ends in a comma.
  return {
      "-0.1 -1e100 -1e100 -2.5",
      "-1e100 -0.5 -0.9 -1e100",
      "-0.6 -1e100 -1e100 -0.8",
      "-1e100 -0.3 -1.3 -1e100",
      "-0.7 -1e100 -1e100 -0.7",
      kZhong + ":-1.5," + kWen + ":-2," + kZhong + ":-3.25",
      kWen + ":-4",
      "a:-5",
      kZhong + ":-6,",
  };
}

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  // The last line gets its newline too, so text appended by a caller starts on a line of its own.
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

class HMMModelTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Only names the file. It does not exist until a test calls Write.
    path_ = Path("hmm_model.utf8");
  }

  // This hides the two-argument Write of the base class, hence the qualified call.
  void Write(const std::string& content) { TempDirTest::Write("hmm_model.utf8", content); }

  // Loads path_ expecting failure; returns the exception's message and sets
  // stderr_.
  std::string Failure() {
    testing::internal::CaptureStderr();
    // Comes back unchanged when the model loads, and so matches none of the expected messages.
    std::string what = "<no exception>";
    try {
      HMMModel model(path_);
    } catch (const std::runtime_error& e) {
      what = e.what();
    }
    stderr_ = testing::internal::GetCapturedStderr();
    return what;
  }

  std::string path_, stderr_;
};

TEST_F(HMMModelTest, CommentsBlankLinesAndCrlfAreSkipped) {
  std::vector<std::string> lines = DataLines();
  std::string text = "#\n   # indented comment\r\n\r\n";
  for (size_t i = 0; i < lines.size(); ++i) {
    // Puts a comment after even lines and two blank ones after odd lines. The CR matters most on
    // the final emission line: left in place, it would stand after the comma as one more item.
    text += lines[i] + "\r\n" + (i % 2 ? "\n  \t\n" : "#E -> B\n");
  }
  Write(text + "this tenth data line is never read\n");
  const HMMModel model(path_);

  EXPECT_EQ(std::string(model.stateNames, 4), "BEMS");
  EXPECT_EQ(model.initProb[HMMModel::B], -0.1);
  EXPECT_EQ(model.initProb[HMMModel::S], -2.5);
  EXPECT_EQ(model.transitionProb[HMMModel::B][HMMModel::E], -0.5);
  EXPECT_EQ(model.transitionProb[HMMModel::B][HMMModel::M], -0.9);
  EXPECT_EQ(model.transitionProb[HMMModel::E][HMMModel::S], -0.8);
  EXPECT_EQ(model.transitionProb[HMMModel::S][HMMModel::B], -0.7);

  ASSERT_EQ(model.emitProbs.size(), 4u);
  // emitProbs points at the four members, so access by state number and access by name reach the
  // same map.
  EXPECT_EQ(model.emitProbs[HMMModel::B], &model.emitProbB);
  EXPECT_EQ(model.emitProbs[HMMModel::E], &model.emitProbE);
  EXPECT_EQ(model.emitProbs[HMMModel::M], &model.emitProbM);
  EXPECT_EQ(model.emitProbs[HMMModel::S], &model.emitProbS);
  // A later item for the same rune replaces the earlier one.
  EXPECT_EQ(model.LookupEmitProb(model.emitProbB, 0x4E2D, 0.0), -3.25);
  // The last argument is returned for a rune that is not in the map. No emission in DataLines is
  // 0.0, so a failed lookup cannot pass for a hit.
  EXPECT_EQ(model.LookupEmitProb(model.emitProbB, 0x6587, 0.0), -2.0);
  EXPECT_EQ(model.emitProbB.size(), 2u);
  EXPECT_EQ(model.LookupEmitProb(model.emitProbE, 0x6587, 0.0), -4.0);
  EXPECT_EQ(model.LookupEmitProb(model.emitProbM, 'a', 0.0), -5.0);
  // A trailing comma adds no item.
  EXPECT_EQ(model.LookupEmitProb(*model.emitProbs[HMMModel::S], 0x4E2D, 0.0), -6.0);
  EXPECT_EQ(model.emitProbS.size(), 1u);
  EXPECT_EQ(model.LookupEmitProb(model.emitProbS, 0x6587, -3.14e100), -3.14e100);
}

TEST_F(HMMModelTest, MalformedFilesFailTheirChecks) {
  struct Case {
    const char* name;
    size_t line;  // data line to replace, or lines.size() to cut the file there
    std::string replacement;
    std::string message;
    std::string error;  // the ERROR line's message, if any
  };
  // The messages contain the checked expression as it is written in HMMModel.hpp, so renaming a
  // variable there changes the expected text.
  const std::string count = "exp: [tmp.size() == STATUS_SUM] false. ";
  const std::string no_line = "exp: [GetLine(ifile, line)] false. ";
  // Index 0 is the start row, 1 to 4 are transitions and 5 to 8 the emissions of B, E, M and S. A
  // badly formed item gives "emitProb illegal."; a left side that is not exactly one decodable
  // character gives "TransCode failed."
  const std::vector<Case> cases = {
      {"five start values", 0, "-0.1 -1 -1 -2.5 -3", count, ""},
      {"two spaces in start line", 0, "-0.1  -1 -1 -2.5", count, ""},
      {"three transition values", 3, "-1 -0.3 -1.3", count, ""},
      {"nothing after the colon", 5, kZhong + ":", "exp: [LoadEmitProb(line, emitProbB)] false. ",
       "emitProb illegal."},
      {"two colons", 6, kZhong + ":1:2", "exp: [LoadEmitProb(line, emitProbE)] false. ",
       "emitProb illegal."},
      {"two commas in a row", 7, "a:1,,b:2", "exp: [LoadEmitProb(line, emitProbM)] false. ",
       "emitProb illegal."},
      {"nothing before the colon", 8, ":-1", "exp: [LoadEmitProb(line, emitProbS)] false. ",
       "TransCode failed."},
      {"two characters before the colon", 5, kZhong + kWen + ":-1",
       "exp: [LoadEmitProb(line, emitProbB)] false. ", "TransCode failed."},
      {"undecodable character", 8, "\xE4:-1", "exp: [LoadEmitProb(line, emitProbS)] false. ",
       "TransCode failed."},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = DataLines();
    lines[c.line] = c.replacement;
    Write(Join(lines));
    EXPECT_EQ(Failure(), c.message) << c.name;
    EXPECT_NE(stderr_.find(" FATAL " + c.message + "\n"), std::string::npos) << stderr_;
    EXPECT_NE(stderr_.find("csrc/tokenizer/jieba/HMMModel.hpp:"), std::string::npos) << stderr_;
    // A wrong number of values in a start or transition row has no ERROR line, just the FATAL one.
    if (!c.error.empty()) {
      EXPECT_NE(stderr_.find(" ERROR " + c.error + "\n"), std::string::npos) << c.name << stderr_;
    }
  }
}

TEST_F(HMMModelTest, MissingDataLinesFailTheGetLineCheck) {
  // Each count from 0 to 8 ends the file at a different stage of the load. The comment and the
  // blank line added below must not pass for the next data line.
  for (size_t keep = 0; keep < 9; ++keep) {
    std::vector<std::string> lines = DataLines();
    lines.resize(keep);
    Write(Join(lines) + "# only comments follow\n\n");
    EXPECT_EQ(Failure(), "exp: [GetLine(ifile, line)] false. ") << keep << " data lines";
  }
}

TEST_F(HMMModelTest, UnopenableFileFails) {
  // Nothing was written in this test, so path_ names a file that does not exist.
  EXPECT_EQ(Failure(), "exp: [ifile.is_open()] false. open " + path_ + " failed");
}

TEST(EmitProbMap, BehavesLikeAStandardMap) {
  HMMModel::EmitProbMap map;
  std::map<uint32_t, double> reference;
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.find(5), map.end());
  // A fixed seed gives the same keys on every run, so a failure can be repeated.
  std::mt19937 rng(3);
  for (int i = 0; i < 5000; ++i) {
    // Every seventh key is one of the three highest uint32_t values, which must work like any
    // other key. The remaining 4285 draws fall on 3000 possible keys, so some repeat and have to
    // overwrite.
    const uint32_t key = i % 7 == 0 ? 0xFFFFFFFFu - i % 3 : 0x4E00 + static_cast<uint32_t>(rng() % 3000);
    map[key] = i;
    reference[key] = i;
  }
  EXPECT_EQ(map.size(), reference.size());
  for (const auto& kv : reference) {
    const HMMModel::EmitProbMap::const_iterator it = map.find(kv.first);
    ASSERT_NE(it, map.end());
    EXPECT_EQ(it->first, kv.first);
    EXPECT_EQ(it->second, kv.second);
    EXPECT_EQ(map.count(kv.first), 1u);
  }
  // Just past the highest offset that can be drawn, 2999, so this key was not inserted.
  EXPECT_EQ(map.count(0x4E00 + 3001), 0u);
  std::map<uint32_t, double> visited;
  // Collecting into a std::map makes the comparison independent of the order in which EmitProbMap
  // is walked.
  for (const auto& kv : map) visited[kv.first] = kv.second;
  EXPECT_EQ(visited, reference);
  // The iterator refers to the stored element, so the write shows up when the same key is read
  // through operator[].
  map.find(0xFFFFFFFFu)->second = -1;
  EXPECT_EQ(map[0xFFFFFFFFu], -1);
  map.clear();
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.begin(), map.end());
}

}  // namespace
}  // namespace lumo::typing::text::jieba
