// Eight threads cutting with one facade at once get exactly the words one
// thread gets. Built also under ThreadSanitizer (scripts/sanitize.sh), where
// any data race in a cut fails the run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tokenizer/jieba/Jieba.hpp"

namespace lumo::typing::text::jieba {
namespace {

using Strings = std::vector<std::string>;

// Forty common characters; the dictionary's words and the HMM's emissions
// are drawn from them, so cuts mix dictionary words, HMM words and runes
// nobody knows.
const char* const kPool[] = {
    "我", "是", "中", "国", "人", "的", "在", "有", "不", "了",
    "大", "学", "生", "上", "下", "天", "气", "很", "好", "北",
    "京", "市", "长", "江", "水", "电", "脑", "网", "络", "信",
    "息", "技", "术", "发", "展", "经", "济", "社", "会", "文"};
constexpr size_t kPoolSize = sizeof(kPool) / sizeof(kPool[0]);

// Takes one draw from rng. The C++ standard fixes the output of mt19937, and a plain remainder
// adds no library-specific step, so one seed gives the same texts everywhere.
std::string Rune(std::mt19937& rng) { return kPool[rng() % kPoolSize]; }

// The stream closes on return, so the text is fully written out before Jieba is constructed from
// the files.
void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Holds one segmenter and one set of texts for the whole suite. The members are static because
// SetUpTestSuite runs before a fixture object exists.
class ConcurrentCutTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes running at the same time out of each other's folder.
    dir_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                     ("lumotext_concurrency_" + std::to_string(::getpid())));
    std::filesystem::create_directories(*dir_);
    std::mt19937 rng(20240305);

    std::string dict;
    for (size_t i = 0; i < kPoolSize; ++i) dict += std::string(kPool[i]) + " 50 n\n";
    for (int i = 0; i < 300; ++i) {
      std::string word;
      // Words have 2 to 5 characters. Drawn from a pool of only 40, they can overlap in a text and
      // give the cut several paths to choose from.
      const int length = 2 + static_cast<int>(rng() % 4);
      for (int j = 0; j < length; ++j) word += Rune(rng);
      dict += word + " " + std::to_string(1 + rng() % 40) + " n\n";
    }
    // One line for each of the four HMM states, giving each pool character a value from -1.5 to
    // -12.5.
    std::string emissions[4];
    for (size_t i = 0; i < kPoolSize; ++i) {
      for (std::string& line : emissions) {
        if (!line.empty()) line += ",";
        line += std::string(kPool[i]) + ":-" + std::to_string(1 + rng() % 12) + ".5";
      }
    }
    // The first row holds the start values of the states, the next four the transitions between
    // them, all logarithms: -100 practically rules a step out.
    const std::string hmm =
        "-0.3 -100 -100 -1.2\n"
        "-100 -0.4 -1.1 -100\n"
        "-0.7 -100 -100 -0.7\n"
        "-100 -0.6 -0.8 -100\n"
        "-0.6 -100 -100 -0.8\n" +
        emissions[0] + "\n" + emissions[1] + "\n" + emissions[2] + "\n" + emissions[3] + "\n";

    WriteFile(*dir_ / "dict.txt", dict);
    WriteFile(*dir_ / "hmm.txt", hmm);
    WriteFile(*dir_ / "user.txt", "云计算\n信 n\n");
    WriteFile(*dir_ / "idf.txt", "中国 2.5\n");
    WriteFile(*dir_ / "stop.txt", "的\n");
    jieba_ = new Jieba((*dir_ / "dict.txt").string(), (*dir_ / "hmm.txt").string(),
                       (*dir_ / "user.txt").string(), (*dir_ / "idf.txt").string(),
                       (*dir_ / "stop.txt").string());

    // Long mixed texts: Chinese runs, ASCII words and numbers, separators,
    // emoji, and one long piece without any separator.
    texts_ = new Strings;
    for (int t = 0; t < 12; ++t) {
      std::string text;
      while (text.size() < 12000) {
        // Values 6 to 9 reach the default, so about 4 pieces in 10 are runs of 1 to 12 characters.
        // The loop counts bytes, and the last piece may pass 12000.
        switch (rng() % 10) {
          case 0: text += "iPhone" + std::to_string(rng() % 100); break;
          case 1: text += std::to_string(rng() % 100000) + ".5"; break;
          case 2: text += "，"; break;
          case 3: text += "。"; break;
          case 4: text += " "; break;
          case 5: text += "\xF0\x9F\x98\x80"; break;
          default:
            for (int j = 0, n = 1 + static_cast<int>(rng() % 12); j < n; ++j) text += Rune(rng);
        }
      }
      texts_->push_back(text);
    }
    std::string unbroken;
    for (int i = 0; i < 6000; ++i) unbroken += Rune(rng);
    texts_->push_back(unbroken);
  }

  static void TearDownTestSuite() {
    delete jieba_;
    delete texts_;
    // The path object goes last, because it is still needed to remove the folder.
    std::filesystem::remove_all(*dir_);
    delete dir_;
  }

  static std::filesystem::path* dir_;
  static Jieba* jieba_;
  static Strings* texts_;
};

std::filesystem::path* ConcurrentCutTest::dir_ = nullptr;
Jieba* ConcurrentCutTest::jieba_ = nullptr;
Strings* ConcurrentCutTest::texts_ = nullptr;

TEST_F(ConcurrentCutTest, EightThreadsCutAsOneThreadDoes) {
  const Strings& texts = *texts_;
  std::vector<Strings> cut(texts.size()), search(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    // One thread makes the reference cuts. These asserts return from the test on failure, which is
    // possible here because no thread runs yet; destroying an unjoined std::thread would end the
    // process.
    jieba_->mix_segment().Cut(texts[i], cut[i], true);
    jieba_->query_segment().Cut(texts[i], search[i], true);
    std::string joined;
    for (const std::string& word : cut[i]) joined += word;
    ASSERT_EQ(joined, texts[i]);
    ASSERT_GT(cut[i].size(), 100u);
    ASSERT_GE(search[i].size(), cut[i].size());
  }

  constexpr int kThreads = 8;
  std::atomic<int> mismatches{0};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the thread runs. The rest is shared
    // by reference and stays alive until the join below.
    threads.emplace_back([&, t] {
      // Each thread reports in and then waits for all 8, so that none is done before the others
      // begin.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      // Each thread starts at another text, so that different texts and
      // both cuts overlap in time.
      for (size_t k = 0; k < texts.size(); ++k) {
        // With 13 texts, thread 3 takes 3 to 12 and then 0 to 2, so each thread still cuts them
        // all.
        const size_t i = (k + static_cast<size_t>(t)) % texts.size();
        Strings words;
        if (t % 2 == 0) {
          jieba_->mix_segment().Cut(texts[i], words, true);
          if (words != cut[i]) mismatches.fetch_add(1);
          // words still holds the first cut, so this comparison also requires Cut to replace the
          // content, not append to it.
          jieba_->query_segment().Cut(texts[i], words, true);
          if (words != search[i]) mismatches.fetch_add(1);
        } else {
          jieba_->query_segment().Cut(texts[i], words, true);
          if (words != search[i]) mismatches.fetch_add(1);
          jieba_->mix_segment().Cut(texts[i], words, true);
          if (words != cut[i]) mismatches.fetch_add(1);
        }
      }
    });
  }
  // After the joins no thread can add to mismatches, so the value read next is final.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace lumo::typing::text::jieba
