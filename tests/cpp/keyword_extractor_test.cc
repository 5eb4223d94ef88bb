/*
 * Checks what a keyword extractor keeps, logs and throws while it reads its idf and stop-word
 * files. The fixture builds one dictionary and one model per test from tiny files; each load then
 * rewrites the two files under test and constructs a new extractor over them. Messages go to
 * standard error during construction, so a capture has to start before it and is read back
 * afterwards.
 */
#include "tokenizer/jieba/KeywordExtractor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "temp_dir.h"

namespace lumo::typing::text::jieba {
namespace {

class KeywordExtractorTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Write("dict.txt", "a 1 n\nb 3 n\n");
    Write("hmm.txt",
          "0 0 0 0\n0 0 0 0\n0 0 0 0\n0 0 0 0\n0 0 0 0\n"
          "a:0\na:0\na:0\na:0\n");
    // Load overwrites this file; the test of unopenable files, which does not call Load, needs it
    // to exist.
    Write("stop.txt", "");
    dict_ = std::make_unique<DictTrie>(Path("dict.txt"));
    hmm_ = std::make_unique<HMMModel>(Path("hmm.txt"));
  }

  KeywordExtractor Load(const std::string& idf, const std::string& stop) {
    Write("idf.txt", idf);
    Write("stop.txt", stop);
    return KeywordExtractor(dict_.get(), hmm_.get(), Path("idf.txt"), Path("stop.txt"));
  }

  std::unique_ptr<DictTrie> dict_;
  std::unique_ptr<HMMModel> hmm_;
};

// The message part of each log line, after "<stamp> <file>:<line> ERROR ".
std::vector<std::string> ErrorMessages(const std::string& log) {
  std::vector<std::string> messages;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    // Without a final newline end is npos, and substr cuts the oversized count down to the rest of
    // the log.
    const std::string line = log.substr(start, end - start);
    const size_t level = line.find(" ERROR ");
    if (level != std::string::npos) messages.push_back(line.substr(level + 7));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return messages;
}

TEST_F(KeywordExtractorTest, IdfLinesAreAcceptedRejectedAndAveraged) {
  struct Case {
    std::string idf;
    std::unordered_map<std::string, double> table;
    double average;
    std::vector<std::string> errors;
  };
  // The average divides by the lines read, skipped ones included: the first row gives (1 + 3) / 3,
  // the third 4 / 3 although only c is kept. Line numbers in the messages start at 0.
  const Case cases[] = {
      {"a 1\n\nb 3\n", {{"a", 1.0}, {"b", 3.0}}, 4.0 / 3, {"lineno: 1 empty. skipped."}},
      // A repeated word keeps its last idf; both lines count in the sum.
      {"a 1\na 3\n", {{"a", 3.0}}, 2.0, {}},
      {"a  1\nb\t2\nc 4", {{"c", 4.0}}, 4.0 / 3,
       {"line: a  1, lineno: 0 empty. skipped.", "line: b\t2, lineno: 1 empty. skipped."}},
      // A trailing space makes no empty field; a non-number reads as 0; a
      // carriage return after the number changes nothing.
      {"a 2 \nb abc\nc 5\r\n", {{"a", 2.0}, {"b", 0.0}, {"c", 5.0}}, 7.0 / 3, {}},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    const KeywordExtractor extractor = Load(c.idf, "");
    EXPECT_EQ(ErrorMessages(::testing::internal::GetCapturedStderr()), c.errors) << c.idf;
    EXPECT_EQ(extractor.idf_table(), c.table) << c.idf;
    EXPECT_DOUBLE_EQ(extractor.average_idf(), c.average) << c.idf;
  }
}

TEST_F(KeywordExtractorTest, EmptyIdfFileAveragesToNaN) {
  // NaN is unequal even to itself, so isnan has to test it.
  EXPECT_TRUE(std::isnan(Load("", "").average_idf()));
}

TEST_F(KeywordExtractorTest, StopWordsAreWholeLines) {
  // The carriage return stays in the word, unlike after an idf number, and a blank line gives an
  // empty word.
  const KeywordExtractor extractor = Load("a 1\n", "的\r\n了\n\n了\nlast");
  EXPECT_EQ(extractor.stop_words(),
            (std::unordered_set<std::string>{"的\r", "了", "", "last"}));
}

TEST_F(KeywordExtractorTest, UnopenableFilesFailTheConstruction) {
  Write("idf.txt", "a 1\n");
  const std::string missing = Path("missing.txt");
  const std::pair<std::string, std::string> paths[] = {
      {missing, Path("stop.txt")}, {Path("idf.txt"), missing}};
  for (const auto& p : paths) {
    ::testing::internal::CaptureStderr();
    try {
      KeywordExtractor(dict_.get(), hmm_.get(), p.first, p.second);
      ADD_FAILURE() << "construction succeeded";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "exp: [ifs.is_open()] false. open " + missing + " failed");
    }
    // Read after the try block so that the capture ends on either path; googletest allows only one
    // at a time, and the next round starts another.
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(" FATAL exp: [ifs.is_open()] false. open " + missing + " failed\n"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace lumo::typing::text::jieba
