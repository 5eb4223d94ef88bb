// A fixture base for tests that write their own small input files.
#ifndef LUMOTEXT_TESTS_CPP_TEMP_DIR_H_
#define LUMOTEXT_TESTS_CPP_TEMP_DIR_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace lumo::typing::text {

// Gives every test a fresh directory of its own, removed with all it holds in
// TearDown. A derived SetUp or TearDown calls this one's first or last.
class TempDirTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "lumotext_test.XXXXXX";
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // The path of `name` inside the directory; the file need not exist.
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Writes `content` byte for byte to `name` and returns its path.
  std::string Write(const std::string& name, const std::string& content) const {
    const std::string path = Path(name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

 private:
  std::string dir_;
};

}  // namespace lumo::typing::text

#endif  // LUMOTEXT_TESTS_CPP_TEMP_DIR_H_
