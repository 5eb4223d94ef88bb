// A numeric locale whose decimal separator is a comma, for tests that check
// that numbers are written and read the same under any locale.
#ifndef LUMOTEXT_TESTS_CPP_COMMA_LOCALE_H_
#define LUMOTEXT_TESTS_CPP_COMMA_LOCALE_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace lumo::typing::text {

// Builds the locale with localedef into a scratch folder and makes it the C
// library's LC_NUMERIC for the object's lifetime (the locale "C" again
// afterwards). Active() is false where it cannot be built (no localedef):
// the caller skips then.
class CommaDecimalLocale {
 public:
  CommaDecimalLocale() {
    std::string pattern = testing::TempDir() + "comma_locale.XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) return;
    dir_ = pattern;
    std::ofstream(dir_ + "/comma.def") << "LC_NUMERIC\n"
                                          "decimal_point \"<U002C>\"\n"
                                          "thousands_sep \"<U002E>\"\n"
                                          "grouping 3;3\n"
                                          "END LC_NUMERIC\n";
    // -c: the other categories are left out on purpose, which localedef
    // warns about.
    const std::string build = "localedef -c -i '" + dir_ + "/comma.def' -f UTF-8 '" + dir_ +
                              "/comma.UTF-8' >/dev/null 2>&1";
    if (std::system(build.c_str()) == -1) return;
    ::setenv("LOCPATH", dir_.c_str(), 1);
    if (std::setlocale(LC_NUMERIC, "comma.UTF-8") == nullptr) return;
    char written[16];
    std::snprintf(written, sizeof written, "%.2f", 0.5);
    active_ = std::string(written) == "0,50";
  }
  ~CommaDecimalLocale() {
    std::setlocale(LC_NUMERIC, "C");
    ::unsetenv("LOCPATH");
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  CommaDecimalLocale(const CommaDecimalLocale&) = delete;
  CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

  bool Active() const { return active_; }

 private:
  std::string dir_;
  bool active_ = false;
};

}  // namespace lumo::typing::text

#endif  // LUMOTEXT_TESTS_CPP_COMMA_LOCALE_H_
