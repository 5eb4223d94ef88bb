/*
 * Checks how a BM25 model is written to its JSON file and read back. Small models are trained,
 * dumped into a directory of the test and compared as text, or model texts with one member missing
 * or malformed are loaded into a model whose earlier values are known. Two kinds of load failure
 * are told apart: a member that is absent or of the wrong type leaves the members read before it
 * stored, while a number that cannot be converted or is not finite leaves the model untouched. The
 * last tests cover the file system: failed writes, permissions and symbolic links.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "comma_locale.h"
#include "temp_dir.h"
#include "search/bm25/_json.h"
#include "search/bm25/bm25.h"

namespace lumo::typing::text {
namespace {

using Strings = std::vector<std::string>;
using Ints = std::vector<long long>;

// Binary mode keeps the bytes as they are, which the byte-for-byte comparisons rely on. A file
// that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream is destroyed at the end of the statement, so the text is flushed and the
// file closed before the function returns. A failed write goes unreported.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Returns "" when the call succeeds, so a table can list success as an empty error.
// std::out_of_range and std::invalid_argument are logic errors, not runtime errors: they pass
// through and fail the test.
std::string Message(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// Five tokens in two documents: an average length of 5 / 2 = 2.5, with a and b counted twice and c
// once.
BM25 TrainedOnAbaBc() {
  BM25 bm25(0.75, 1.2);
  bm25.train(Strings{"a", "b", "a"});
  bm25.train(Strings{"b", "c"});
  return bm25;
}

// Every test has a directory of its own.
class BM25ModelFile : public TempDirTest {
 protected:
  // The model file bm25 writes.
  std::string DumpToText(const BM25& bm25) const {
    // The same name serves each call. The file is removed again below, so the next dump creates a
    // new one and the directory holds just what the test itself put there.
    const std::string path = Path("dumped.json");
    bm25.dump(path);
    const std::string text = ReadFile(path);
    std::filesystem::remove(path);
    return text;
  }

  // File names without their directory, in the unspecified order of the directory iterator;
  // compare more than one name only after sorting.
  Strings Names() const {
    Strings names;
    for (const auto& entry : std::filesystem::directory_iterator(Path(""))) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
};

TEST_F(BM25ModelFile, WorkedExampleIsWrittenByteForByte) {
  EXPECT_EQ(DumpToText(TrainedOnAbaBc()),
            "{\n"
            "  \"_b\" : 0.750000,\n"
            "  \"_doc_count\" : 2,\n"
            "  \"_doc_length_average\" : 2.500000,\n"
            "  \"_doc_token_frequency\" : {\n"
            "    \"a\" : 2,\n"
            "    \"b\" : 2,\n"
            "    \"c\" : 1\n"
            "  },\n"
            "  \"_k1\" : 1.200000\n"
            "}");
  // An untrained model has an average of 0 rather than 0 / 0, and its empty count object still
  // takes a blank line between the braces.
  EXPECT_EQ(DumpToText(BM25(0.75, 1.2)),
            "{\n"
            "  \"_b\" : 0.750000,\n"
            "  \"_doc_count\" : 0,\n"
            "  \"_doc_length_average\" : 0.000000,\n"
            "  \"_doc_token_frequency\" : {\n"
            "\n"
            "  },\n"
            "  \"_k1\" : 1.200000\n"
            "}");
}

TEST_F(BM25ModelFile, EveryTokenSurvivesDumpAndLoad) {
  // The tokens cover the short JSON escapes, control bytes, text that itself looks like an escape,
  // and the empty string. The token with a NUL inside needs its length given, since a constructor
  // from a plain literal would stop at the NUL.
  Strings tokens = {"", "\b", "\t", "\n", "\f", "\r", "\"", "\\", "/", "\x01", "\x7f",
                    "a\\\"b", "\\u0041", "\"quoted\"\ttab\r\n", "\xe4\xb8\xad",
                    std::string("nul\0byte", 8)};
  // Single bytes from 0x80 up are not valid UTF-8 on their own, yet they have to come back
  // unchanged. The counter is an int because an unsigned char could never pass 0xff and the loop
  // would not end.
  for (int byte = 0x80; byte <= 0xff; ++byte) tokens.push_back(std::string(1, char(byte)));
  BM25 trained(0.5, 2.0);
  trained.train(tokens);
  trained.train(Strings{"a", "b", "c"});
  // Integer tokens share the vocabulary with strings, so the ends of the 64-bit range must survive
  // as decimal keys. In all 144 + 3 + 4 = 151 tokens in 3 documents give the average 50.333333
  // expected below.
  trained.train(Ints{-1, 0, std::numeric_limits<long long>::min(),
                     std::numeric_limits<long long>::max()});

  trained.dump(Path("model.json"));
  BM25 loaded(0.0, 0.0);
  testing::internal::CaptureStderr();
  loaded.load(ReadFile(Path("model.json")));
  // Load reports what it cannot read on standard error, so silence here shows that no key was
  // dropped.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  EXPECT_EQ(loaded.doc_token_frequency(), trained.doc_token_frequency());
  EXPECT_EQ(loaded.doc_count(), 3);
  EXPECT_DOUBLE_EQ(loaded.b(), 0.5);
  EXPECT_DOUBLE_EQ(loaded.k1(), 2.0);
  // The average is kept to six decimals.
  EXPECT_EQ(loaded.doc_length_average(), 50.333333);
  // The results are compared exactly although the loaded average is rounded: b and k1, 0.5 and
  // 2.0, lose nothing in six decimals. In the next query 7 is a token that neither model has seen.
  EXPECT_EQ(loaded.encode_query(tokens), trained.encode_query(tokens));
  EXPECT_EQ(loaded.encode_query(Ints{-1, 7}), trained.encode_query(Ints{-1, 7}));
  // Control bytes are escaped: the only one left raw is the line feed of
  // the layout.
  for (const char c : ReadFile(Path("model.json"))) {
    EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n') << int(c);
  }
  // The model text is what the JSON writer makes of the document.
  const std::string text = ReadFile(Path("model.json"));
  EXPECT_EQ(json::JSON::Load(text).dump(1, "  "), text);
  // The file reads back to the same text.
  loaded.dump(Path("again.json"));
  EXPECT_EQ(ReadFile(Path("again.json")), ReadFile(Path("model.json")));
}

// What a load may change, as expected afterwards. The total length is left out because it stays 3
// in each case.
struct State {
  double b, k1;
  int32_t doc_count;
  double doc_length_average;
  TokenCounts counts;
};

// Trained on x, x, y with b 0.5 and k1 2.0, so that every member that a
// failed load leaves alone is told apart from what a model file sets.
BM25 Preloaded() {
  BM25 bm25(0.5, 2.0);
  bm25.train(Strings{"x", "x", "y"});
  return bm25;
}

// Builds a model text from raw JSON fragments, so a caller can pass a value of the wrong type,
// such as "\"3\"" or "null". An empty fragment leaves its member out. The closing "end" member
// lets each one before it finish with a comma.
std::string Model(const std::string& counts, const std::string& doc_count = "2",
                  const std::string& average = "2.5", const std::string& b = "0.75",
                  const std::string& k1 = "1.25") {
  std::string text = "{";
  if (!counts.empty()) text += "\"_doc_token_frequency\": " + counts + ", ";
  if (!doc_count.empty()) text += "\"_doc_count\": " + doc_count + ", ";
  if (!average.empty()) text += "\"_doc_length_average\": " + average + ", ";
  if (!b.empty()) text += "\"_b\": " + b + ", ";
  if (!k1.empty()) text += "\"_k1\": " + k1 + ", ";
  return text + "\"end\": null}";
}

// The expected states show the order of loading: counts, document count, average, b, k1. Counts
// are merged into those held: x goes from 2 to 5, z is added and y stays. The member that fails is
// left at 0 and those after it keep their old values. With {"a": 1, "m": 2.0, "z": 3}, a is
// stored, m becomes 0 and z is never reached.
TEST_F(BM25ModelFile, LoadStoresWhatPrecedesTheFailure) {
  const TokenCounts before = {{"x", 2}, {"y", 1}};
  const TokenCounts merged = {{"x", 5}, {"y", 1}, {"z", 1}};
  const std::string counts = R"({"x": 5, "z": 1})";
  const struct {
    std::string text, error;
    State state;
  } cases[] = {
      {"", "json data should not be empty", {0.5, 2.0, 1, 3.0, before}},
      {Model(counts), "", {0.75, 1.25, 2, 2.5, merged}},
      // Absent or not an object: the statistics stay as they were.
      {Model(""), "", {0.75, 1.25, 2, 2.5, before}},
      {Model("[1]"), "", {0.75, 1.25, 2, 2.5, before}},
      {Model(R"({"a": 1, "m": 2.0, "z": 3})"), "load doc_token_frequency failed",
       {0.5, 2.0, 1, 3.0, {{"x", 2}, {"y", 1}, {"a", 1}, {"m", 0}}}},
      {Model(counts, "2.0"), "load doc_count failed", {0.5, 2.0, 0, 3.0, merged}},
      {Model(counts, ""), "load doc_count failed", {0.5, 2.0, 0, 3.0, merged}},
      // An integer where a double is written reads as its value, as JSON
      // tools write 1.0 as 1; anything else that is no number fails.
      {Model(counts, "2", "3", "1", "-2"), "", {1.0, -2.0, 2, 3.0, merged}},
      {Model(counts, "2", "\"3\""), "load doc_length_average failed", {0.5, 2.0, 2, 0.0, merged}},
      {Model(counts, "2", "2.5", "null"), "load b failed", {0.0, 2.0, 2, 2.5, merged}},
      {Model(counts, "2", "2.5", ""), "load b failed", {0.0, 2.0, 2, 2.5, merged}},
      {Model(counts, "2", "2.5", "0.75", "true"), "load k1 failed", {0.75, 0.0, 2, 2.5, merged}},
      {Model(counts, "2", "2.5", "0.75", ""), "load k1 failed", {0.75, 0.0, 2, 2.5, merged}},
      // Not an object at all.
      {" ", "load doc_count failed", {0.5, 2.0, 0, 3.0, before}},
      {"[1]", "load doc_count failed", {0.5, 2.0, 0, 3.0, before}},
      {"word", "load doc_count failed", {0.5, 2.0, 0, 3.0, before}},
      // A raw quotation mark inside a key ends the file early: what comes
      // before it is loaded, _k1 after it is missing.
      {"{\"_b\": 0.75, \"_doc_count\": 2, \"_doc_length_average\": 2.5, "
       "\"_doc_token_frequency\": {\"a\": 1, \"b\"c\": 2}, \"_k1\": 1.25}",
       "load k1 failed", {0.75, 0.0, 2, 2.5, {{"x", 2}, {"y", 1}, {"a", 1}}}},
  };
  for (const auto& c : cases) {
    BM25 bm25 = Preloaded();
    // Some of these texts also make the parser write to standard error; the output is captured to
    // keep it out of the test log and then discarded. The next test checks such messages.
    testing::internal::CaptureStderr();
    const std::string error = Message([&] { bm25.load(c.text); });
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_EQ(bm25.b(), c.state.b) << c.text;
    EXPECT_EQ(bm25.k1(), c.state.k1) << c.text;
    EXPECT_EQ(bm25.doc_count(), c.state.doc_count) << c.text;
    EXPECT_EQ(bm25.doc_length_average(), c.state.doc_length_average) << c.text;
    EXPECT_EQ(bm25.doc_token_frequency(), c.state.counts) << c.text;
    // The file has no member for the total, so it stays at the 3 tokens trained before, whatever
    // average was loaded.
    EXPECT_EQ(bm25.doc_length_total(), 3) << c.text;
  }
}

// Nothing of a file is dropped without a line on standard error.
TEST_F(BM25ModelFile, LoadReportsWhatItCannotRead) {
  const struct {
    std::string text, error, errors;
  } cases[] = {
      {Model(R"({"x": 5})", "2", "2.5", "1.2.3"), "load b failed",
       "ERROR: Number: unexpected character '.'\n"},
      {Model(R"({"x": 5})") + " }", "",
       "ERROR: Parse: Unexpected text after the value, found '}'\n"},
      // A lone surrogate loses its key alone; the rest of the file loads.
      {Model(R"({"\ud800": 7, "x": 5})"), "",
       "ERROR: String: Lone surrogate in unicode escape, found '\\ud800'\n"},
  };
  // In all three cases x is 5 afterwards: the counts are loaded even where the load fails later at
  // b or the text has a stray brace after its end.
  for (const auto& c : cases) {
    BM25 bm25 = Preloaded();
    testing::internal::CaptureStderr();
    const std::string error = Message([&] { bm25.load(c.text); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.errors) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_EQ(bm25.doc_token_frequency(), (TokenCounts{{"x", 5}, {"y", 1}})) << c.text;
  }
}

// Unlike a value of the wrong type, a number that cannot be converted is found before anything is
// stored, so x keeps its 2 although the new counts come first in the text.
TEST_F(BM25ModelFile, UnconvertibleNumbersLeaveTheObjectUnchanged) {
  BM25 bm25 = Preloaded();
  // Twenty nines do not fit in 64 bits, and a lone minus sign has no digits; the two raise
  // different exception types.
  EXPECT_THROW(bm25.load(Model(R"({"x": 5})", "99999999999999999999")), std::out_of_range);
  EXPECT_THROW(bm25.load(Model(R"({"x": 5})", "2", "2.5", "-")), std::invalid_argument);
  // Counts are 32-bit: wider ones are refused, not cut to their low bits.
  for (const std::string& text :
       {Model(R"({"x": 5, "z": 4294967297})"), Model(R"({"x": 5, "z": -2147483649})"),
        Model(R"({"x": 5})", "2147483648")}) {
    // 4294967297 is 2^32 + 1 and would be cut to 1. The other two lie just outside the 32-bit
    // range, one below its minimum and one above its maximum.
    EXPECT_THROW(bm25.load(text), std::out_of_range) << text;
  }
  EXPECT_EQ(bm25.doc_token_frequency(), (TokenCounts{{"x", 2}, {"y", 1}}));
  EXPECT_EQ(bm25.doc_count(), 1);
}

// A model file holds finite numbers only, so infinities and NaNs are
// refused where they would enter a model, before anything changes.
TEST_F(BM25ModelFile, NonFiniteNumbersAreRefused) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string b = "b must be a finite number", k1 = "k1 must be a finite number",
                    average = "doc_length_average must be a finite number";
  // Message would not do here: std::invalid_argument is not a runtime error and would escape it.
  const auto refusal = [](const std::function<void()>& call) -> std::string {
    try {
      call();
    } catch (const std::invalid_argument& e) {
      return e.what();
    }
    return "";
  };
  EXPECT_EQ(refusal([&] { BM25(inf, 1.2); }), b);
  EXPECT_EQ(refusal([&] { BM25(0.75, -inf); }), k1);
  // With both arguments bad, the message names b, so b is checked first.
  EXPECT_EQ(refusal([&] { BM25(nan, nan); }), b);

  const std::string counts = R"({"x": 5, "z": 1})";
  const struct {
    std::string text, error;
  } cases[] = {
      {Model(counts, "2", "1e400"), average},
      {Model(counts, "2", "2.5", "-1e400"), b},
      {Model(counts, "2", "2.5", "0.75", "0e400"), k1},
      {Model(counts, "2", "2.5", "1.5e400", "0e400"), b},
      {Model(counts, "2.0", "-1.0e999", "1", "1"), average},
  };
  // The last case also has a document count of the wrong type, yet the average is what gets
  // reported: finiteness is checked before any member is stored. 0e400 is refused as well, though
  // its mathematical value is 0.
  for (const auto& c : cases) {
    BM25 bm25 = Preloaded();
    EXPECT_EQ(refusal([&] { bm25.load(c.text); }), c.error) << c.text;
    EXPECT_EQ(bm25.doc_token_frequency(), (TokenCounts{{"x", 2}, {"y", 1}})) << c.text;
    EXPECT_EQ(bm25.doc_count(), 1) << c.text;
    EXPECT_EQ(bm25.doc_length_average(), 3.0) << c.text;
    EXPECT_EQ(bm25.b(), 0.5) << c.text;
    EXPECT_EQ(bm25.k1(), 2.0) << c.text;
  }

  // A loaded document count of -1 wraps to 0 with the next document: the
  // average is 0 (untrained) rather than infinite, and the model dumps and
  // loads back.
  BM25 wrapped(0.75, 1.2);
  wrapped.load(Model(counts, "-1"));
  wrapped.train(Strings{"x"});
  EXPECT_EQ(wrapped.doc_count(), 0);
  EXPECT_EQ(wrapped.doc_length_average(), 0.0);
  BM25 again(0.75, 1.2);
  again.load(DumpToText(wrapped));
  EXPECT_EQ(DumpToText(again), DumpToText(wrapped));
}

TEST_F(BM25ModelFile, NumbersDoNotDependOnTheLocale) {
  // Taken before the locale changes, so the dump made under the comma locale is compared with one
  // that used a point.
  const std::string expected = DumpToText(TrainedOnAbaBc());
  CommaDecimalLocale comma;
  if (!comma.Active()) GTEST_SKIP() << "no comma-decimal locale (localedef)";
  EXPECT_EQ(DumpToText(TrainedOnAbaBc()), expected);
  BM25 loaded(0.0, 0.0);
  loaded.load(expected);
  EXPECT_EQ(loaded.b(), 0.75);
  EXPECT_EQ(loaded.k1(), 1.2);
  EXPECT_EQ(loaded.doc_length_average(), 2.5);
  loaded.load(Model("", "3", "2.333333", "0.7e-1", "1.25"));
  EXPECT_EQ(loaded.doc_length_average(), 2.333333);
  // The exponent is applied by multiplying, and the comparison is exact: as doubles, 0.7 * 0.1 is
  // slightly less than the literal 0.07.
  EXPECT_EQ(loaded.b(), 0.7 * 0.1);
}

TEST_F(BM25ModelFile, TrainingAfterLoadKeepsTheTotalHeldBefore) {
  BM25 bm25 = Preloaded();  // total 3
  bm25.load(Model(R"({"x": 5})", "2", "2.5"));
  bm25.train(Strings{"x"});
  EXPECT_EQ(bm25.doc_count(), 3);
  // The total goes from 3 to 4 and the count from the loaded 2 to 3. Rebuilding the total from the
  // file, 2 * 2.5 + 1 = 6, would give an average of 2 instead.
  EXPECT_DOUBLE_EQ(bm25.doc_length_average(), 4.0 / 3.0);
}

TEST_F(BM25ModelFile, DumpFailuresAreReported) {
  const BM25 bm25 = TrainedOnAbaBc();
  EXPECT_EQ(Message([&] { bm25.dump(Path("missing/model.json")); }),
            "Failed to dump: Unable to open file");
  // Path("") is the test's directory itself, which cannot be opened for writing.
  EXPECT_EQ(Message([&] { bm25.dump(Path("")); }), "Failed to dump: Unable to open file");
  // /dev/full opens normally but fails each write with ENOSPC, which reaches the write error
  // rather than the open error.
  EXPECT_EQ(Message([&] { bm25.dump("/dev/full"); }),
            "Failed to dump: Unable to write file: No space left on device");
  struct stat device;
  ASSERT_EQ(::stat("/dev/full", &device), 0);
  // The device must still be a device: a dump that renamed a finished file over its target could
  // have replaced it with a regular file.
  EXPECT_TRUE(S_ISCHR(device.st_mode));
}

TEST_F(BM25ModelFile, FailedDumpLeavesTheOldFileWhole) {
  const std::string path = Path("model.json");
  WriteFile(path, "old model");
  BM25 big(0.75, 1.2);
  Strings tokens;
  // A thousand entries of more than ten bytes each come to well over the 4096 bytes allowed below,
  // so the dump is sure to fail partway.
  for (int i = 0; i < 1000; ++i) tokens.push_back("token" + std::to_string(i));
  big.train(tokens);

  // Writes past 4 KiB fail with EFBIG instead of a signal.
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto previous = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Just the soft limit is lowered, so the process may raise it again without privileges. Limit
  // and signal handling belong to the whole process and are restored before the results are
  // checked, as a failing check must not leave them changed.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string error = Message([&] { big.dump(path); });
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);

  EXPECT_EQ(error, "Failed to dump: Unable to write file: File too large");
  EXPECT_EQ(ReadFile(path), "old model");
  EXPECT_EQ(Names(), Strings{"model.json"});  // no temporary file left
}

TEST_F(BM25ModelFile, ReplacingKeepsModeAndLinks) {
  const BM25 bm25 = TrainedOnAbaBc();
  const std::string expected = DumpToText(bm25);
  struct stat info;

  // A new file gets the usual 0666 less the umask: 0666 without 027 is 0640. The umask is put back
  // at once because it holds for the whole process.
  const mode_t saved = ::umask(027);
  bm25.dump(Path("new.json"));
  ::umask(saved);
  ASSERT_EQ(::stat(Path("new.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);

  const std::string path = Path("old.json");
  WriteFile(path, "old model");
  // 0604 differs from the 0640 of the new file above and is an unlikely result of a umask, so
  // finding it afterwards shows that the old file's mode was carried over.
  ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
  ASSERT_EQ(::symlink("old.json", Path("link.json").c_str()), 0);
  // Dumping through the link has to update old.json and leave the link in place; a plain rename
  // onto link.json would replace the link and leave the old model in its target.
  bm25.dump(Path("link.json"));
  EXPECT_EQ(ReadFile(path), expected);
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0604u);
  // lstat looks at the link itself, where stat would follow it and report the regular file.
  ASSERT_EQ(::lstat(Path("link.json").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
}

}  // namespace
}  // namespace lumo::typing::text
