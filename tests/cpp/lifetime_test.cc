// A facade that fails to build, at any of its five files, throws the failed
// check and releases everything it had built. Under the leak checker of the
// sanitizer build (scripts/sanitize.sh) a member left behind fails the run.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tokenizer/jieba/Jieba.hpp"
#include "temp_dir.h"

namespace lumo::typing::text::jieba {
namespace {

const char* const kModel =
    "-1 -100 -100 -0.5\n"
    "-100 -0.5 -1 -100\n"
    "-1 -100 -100 -0.5\n"
    "-100 -0.5 -1 -100\n"
    "-1 -100 -100 -0.5\n"
    "我:-20,人:-20\n"
    "我:-20,人:-20\n"
    "我:-20,人:-20\n"
    "我:-1,人:-1\n";

class FacadeLifetimeTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    std::string dict;
    for (int i = 0; i < 200; ++i) dict += "词" + std::to_string(i) + " 3 n\n";
    dict += "我 20 r\n中国人 5 n\n";
    paths_ = {Write("dict.txt", dict), Write("hmm.txt", kModel), Write("user.txt", "云计算\n"),
              Write("idf.txt", "中国 2.5\n"), Write("stop.txt", "是\n")};
  }
  // The message of the construction's failure, or "built".
  static std::string Build(const std::vector<std::string>& p) {
    try {
      // When the constructor throws, ~Jieba does not run: the language destroys the members
      // already built and frees the storage, so each member has to release what it holds.
      std::unique_ptr<Jieba> jieba(new Jieba(p[0], p[1], p[2], p[3], p[4]));
      std::vector<std::string> words;
      jieba->mix_segment().Cut("我是中国人", words, true);
      // A build that loads but cuts the sentence into another number of words gets its own text
      // and fails the comparison too.
      return words.size() == 3 ? "built" : "wrong cut";
    } catch (const std::runtime_error& e) {
      return e.what();
    }
  }

  // In the order of the constructor's arguments, which Case::file indexes: dictionary, model, user
  // dictionary, idf, stop words.
  std::vector<std::string> paths_;
};

TEST_F(FacadeLifetimeTest, FailureAtEachFileReleasesWhatWasBuilt) {
  const std::string missing = Path("missing.txt");
  const std::string bad_dict = Write("bad_dict.txt", "我 20 r\n中国人 5\n");
  // Each number row takes 18 bytes with its newline, so 72 bytes keep four of the five, and
  // reading the fifth fails. Changing a row's length in kModel moves this cut.
  const std::string bad_hmm = Write("bad_hmm.txt", std::string(kModel).substr(0, 72));
  struct Case {
    size_t file;
    std::string path;
    std::string message;
  };
  // Some failures come partway: bad_dict has a good first line, and the user path names a good
  // file before the missing one, joined by "|".
  const std::vector<Case> cases = {
      {0, missing, "exp: [ifs.is_open()] false. open " + missing + " failed."},
      {0, bad_dict, "exp: [buf.size() == DICT_COLUMN_NUM] false. split result illegal, line:中国人 5"},
      {2, paths_[2] + "|" + missing, "exp: [ifs.is_open()] false. open " + missing + " failed"},
      {1, bad_hmm, "exp: [GetLine(ifile, line)] false. "},
      {3, missing, "exp: [ifs.is_open()] false. open " + missing + " failed"},
      {4, missing, "exp: [ifs.is_open()] false. open " + missing + " failed"},
  };
  // Each round starts with the good files, so the later rounds also show that earlier failures do
  // not spoil a build.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(Build(paths_), "built");
    for (const Case& c : cases) {
      std::vector<std::string> p = paths_;
      p[c.file] = c.path;
      EXPECT_EQ(Build(p), c.message) << "file " << c.file << ": " << c.path;
    }
  }
}

}  // namespace
}  // namespace lumo::typing::text::jieba
