// Keyword ranking: TF-IDF over the words of the mixed cut, with the filters
// and the order that make its result deterministic.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "temp_dir.h"
#include "tokenizer/jieba/KeywordExtractor.hpp"

namespace lumo::typing::text::jieba {
namespace {

using Ranked = std::vector<std::pair<std::string, double>>;

class KeywordRankingTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Every word is a dictionary word, so the cut is plain: each run of
    // the test sentences below is cut at its separators into these words.
    dict_ = std::make_unique<DictTrie>(Write(
        "dict.txt", "甲乙 5 n\n丙丁 5 v\n戊己 5 n\n庚辛 5 n\n壬 5 n\n的话 5 u\n"));
    model_ = std::make_unique<HMMModel>(
        Write("hmm.txt",
              "0 0 0 0\n0 0 0 0\n0 0 0 0\n0 0 0 0\n0 0 0 0\n壬:0\n壬:0\n壬:0\n壬:0\n"));
  }

  Ranked Rank(const std::string& idf, const std::string& sentence, size_t top_k,
              const std::unordered_set<std::string>* tags = nullptr) {
    Write("idf.txt", idf);
    Write("stop.txt", "的话\n");
    const KeywordExtractor extractor(dict_.get(), model_.get(), Path("idf.txt"),
                                     Path("stop.txt"));
    std::vector<KeywordExtractor::Keyword> keywords = {{"stale", 1.0}};
    extractor.Extract(sentence, top_k, keywords, tags);
    Ranked ranked;
    for (const auto& k : keywords) ranked.emplace_back(k.word, k.weight);
    return ranked;
  }

  std::unique_ptr<DictTrie> dict_;
  std::unique_ptr<HMMModel> model_;
};

TEST_F(KeywordRankingTest, WeightIsShareTimesIdf) {
  // Counted: 甲乙 x2, 丙丁, 戊己 (壬 has one rune, 的话 is a stop word). 戊己 is
  // missing from the table and gets the average, (2 + 1) / 2.
  const std::string sentence = "甲乙 丙丁 甲乙 壬 的话 戊己";
  EXPECT_EQ(Rank("甲乙 2\n丙丁 1\n", sentence, 10),
            (Ranked{{"甲乙", 0.5 * 2}, {"戊己", 0.25 * 1.5}, {"丙丁", 0.25 * 1}}));
  EXPECT_EQ(Rank("甲乙 2\n丙丁 1\n", sentence, 1), (Ranked{{"甲乙", 1.0}}));
  EXPECT_EQ(Rank("甲乙 2\n丙丁 1\n", sentence, 0), Ranked{});
  EXPECT_EQ(Rank("甲乙 2\n", "", 5), Ranked{});
  EXPECT_EQ(Rank("甲乙 2\n", "壬 的话", 5), Ranked{});
}

TEST_F(KeywordRankingTest, AllowedTagsFilterBeforeCounting) {
  const std::unordered_set<std::string> verbs = {"v"}, nouns = {"n"}, none;
  const std::string sentence = "甲乙 丙丁 丙丁 戊己";
  EXPECT_EQ(Rank("甲乙 1\n丙丁 1\n戊己 1\n", sentence, 10, &verbs), (Ranked{{"丙丁", 1.0}}));
  EXPECT_EQ(Rank("甲乙 1\n丙丁 1\n戊己 1\n", sentence, 10, &nouns),
            (Ranked{{"戊己", 0.5}, {"甲乙", 0.5}}));
  EXPECT_EQ(Rank("甲乙 1\n丙丁 1\n戊己 1\n", sentence, 10, &none), Ranked{});
}

TEST_F(KeywordRankingTest, TiesGoInByteOrderAndNaNLast) {
  // 戊 E6 88 8A, 甲 E7 94 B2, 丙 E4 B8 99, 庚 E5 BA 9A.
  EXPECT_EQ(Rank("甲乙 1\n丙丁 1\n戊己 1\n庚辛 1\n", "甲乙 戊己 丙丁 庚辛", 10),
            (Ranked{{"丙丁", 0.25}, {"庚辛", 0.25}, {"戊己", 0.25}, {"甲乙", 0.25}}));
  const Ranked ranked = Rank("甲乙 nan\n丙丁 -1\n戊己 inf\n", "甲乙 丙丁 戊己 庚辛", 10);
  ASSERT_EQ(ranked.size(), 4u);
  // 庚辛 has the average idf, itself NaN.
  EXPECT_EQ(ranked[0], (std::pair<std::string, double>{"戊己", INFINITY}));
  EXPECT_EQ(ranked[1], (std::pair<std::string, double>{"丙丁", -0.25}));
  EXPECT_EQ(ranked[2].first, "庚辛");
  EXPECT_EQ(ranked[3].first, "甲乙");
  EXPECT_TRUE(std::isnan(ranked[2].second) && std::isnan(ranked[3].second));
}

}  // namespace
}  // namespace lumo::typing::text::jieba
