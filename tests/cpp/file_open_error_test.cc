// A data file that cannot be opened fails the load with FileOpenError, which
// carries the open's errno beside the check's message; every other failed
// check stays a plain std::runtime_error.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "tokenizer/jieba/DictTrie.hpp"
#include "tokenizer/jieba/HMMModel.hpp"
#include "tokenizer/jieba/KeywordExtractor.hpp"
#include "tokenizer/jieba/limonp/Logging.hpp"

namespace lumo::typing::text::jieba {
namespace {

using FileOpenErrorTest = TempDirTest;

TEST_F(FileOpenErrorTest, EveryLoaderNamesTheFileAndItsErrno) {
  const std::string dict = Write("dict.txt", "a 1 n\n");
  const std::string hmm =
      Write("hmm.txt", "0 0 0 0\n0 0 0 0\n0 0 0 0\n0 0 0 0\n0 0 0 0\na:0\na:0\na:0\na:0\n");
  const std::string missing = Path("missing.txt");
  const std::string under_a_file = dict + "/x";  // a path through a regular file
  struct Case {
    std::string name;
    std::function<void()> load;
    std::string path;
    int error;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"main dictionary", [&] { DictTrie d(missing); }, missing, ENOENT,
       "exp: [ifs.is_open()] false. open " + missing + " failed."},
      {"user dictionary", [&] { DictTrie d(dict, missing); }, missing, ENOENT,
       "exp: [ifs.is_open()] false. open " + missing + " failed"},
      {"HMM", [&] { HMMModel h(under_a_file); }, under_a_file, ENOTDIR,
       "exp: [ifile.is_open()] false. open " + under_a_file + " failed"},
      {"idf table",
       [&] {
         DictTrie d(dict);
         HMMModel h(hmm);
         KeywordExtractor k(&d, &h, missing, dict);
       },
       missing, ENOENT, "exp: [ifs.is_open()] false. open " + missing + " failed"},
      {"stop words",
       [&] {
         DictTrie d(dict);
         HMMModel h(hmm);
         KeywordExtractor k(&d, &h, dict, missing);
       },
       missing, ENOENT, "exp: [ifs.is_open()] false. open " + missing + " failed"},
  };
  testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.load();
      ADD_FAILURE() << "no exception";
    } catch (const limonp::FileOpenError& e) {
      EXPECT_EQ(e.Path(), c.path);
      EXPECT_EQ(e.Errno(), c.error);
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  testing::internal::GetCapturedStderr();
}

// Files that open but are refused, and checks that fail on what was read,
// have no errno to give: they stay plain runtime errors.
TEST_F(FileOpenErrorTest, OtherFailedChecksAreNoOpenErrors) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  const std::vector<std::string> dictionaries = {
      Path(""),                         // the directory
      Path("fifo"),                     // not a regular file
      Write("blank.txt", "a 1 n\n\n"),  // a line without three fields
      Write("empty.txt", ""),
  };
  testing::internal::CaptureStderr();
  for (const std::string& path : dictionaries) {
    SCOPED_TRACE(path);
    try {
      DictTrie d(path);
      ADD_FAILURE() << "no exception";
    } catch (const limonp::FileOpenError&) {
      ADD_FAILURE() << "an open error";
    } catch (const std::runtime_error&) {
    }
  }
  testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace lumo::typing::text::jieba
