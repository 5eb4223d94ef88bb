// The sparse encoder's engine: MurmurHash3 ids, the term statistics and
// the document and query vectors over them.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "search/bm25/murmur3.h"
#include "search/bm25/scoring.h"
#include "search/bm25/sparse_encoding.h"
#include "search/bm25/term_statistics.h"

namespace lumo::typing::text {
namespace {

TEST(Murmur3, PublishedVectors) {
  struct Case {
    std::string bytes;
    uint32_t seed;
    uint32_t hash;
  };
  const std::vector<Case> cases = {
      {"", 0, 0u},
      {"", 1, 0x514E28B7u},
      {"", 0xffffffffu, 0x81F16F39u},
      {std::string("\0\0\0\0", 4), 0, 0x2362F9DEu},
      {"aaaa", 0x9747b28cu, 0x5A97808Au},
      {"aaa", 0x9747b28cu, 0x283E0130u},
      {"aa", 0x9747b28cu, 0x5D211726u},
      {"a", 0x9747b28cu, 0x7FA09EA6u},
      {"abcd", 0x9747b28cu, 0xF0478627u},
      {"Hello, world!", 0x9747b28cu, 0x24884CBAu},
      {"The quick brown fox jumps over the lazy dog", 0x9747b28cu, 0x2FA826CDu},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Murmur3_32(c.bytes, c.seed), c.hash) << '"' << c.bytes << "\" seed " << c.seed;
  }
}

TEST(Scoring, IdfKinds) {
  // Two documents, a token in both: the occurrence idf of three occurrences
  // is negative, the document idf never is.
  EXPECT_NEAR(scoring::OccurrenceIdf(2, true, 3), std::log(3.0 / 3.5), 1e-15);
  EXPECT_NEAR(scoring::OccurrenceIdf(2, false, 0), std::log(3.0 / 1.5), 1e-15);
  EXPECT_NEAR(scoring::DocumentIdf(2, 2), std::log1p(0.5 / 2.5), 1e-15);
  EXPECT_NEAR(scoring::DocumentIdf(2, 0), std::log1p(2.5 / 0.5), 1e-15);
  EXPECT_GE(scoring::DocumentIdf(5, 9), 0.0);  // a df above N is clamped
}

TermStatistics Corpus() {
  // Documents: "a b a" and "b c".
  TermStatistics stats;
  stats.Add("a", 2, 1);
  stats.Add("b", 1, 1);
  stats.AddDocuments(1, 3);
  stats.Add("b", 1, 1);
  stats.Add("c", 1, 1);
  stats.AddDocuments(1, 2);
  return stats;
}

TEST(TermStatistics, FirstSeenIdsMergeAndState) {
  TermStatistics stats = Corpus();
  ASSERT_EQ(stats.size(), 3u);
  EXPECT_EQ(stats.Find("a"), 0);
  EXPECT_EQ(stats.Find("c"), 2);
  EXPECT_EQ(stats.Find("z"), TermStatistics::kAbsent);
  EXPECT_EQ(stats.counts(1).occurrences, 2u);
  EXPECT_EQ(stats.counts(1).documents, 2u);
  EXPECT_DOUBLE_EQ(stats.average_length(), 2.5);

  TermStatistics other;
  other.Add("z", 1, 1);
  other.Add("a", 4, 1);
  other.AddDocuments(1, 5);
  TermStatistics merged = stats;
  merged.Merge(other);
  EXPECT_EQ(merged.Find("z"), 3);  // new terms after the old ones
  EXPECT_EQ(merged.counts(0).occurrences, 6u);
  EXPECT_EQ(merged.doc_count(), 3u);
  EXPECT_EQ(merged.length_total(), 10u);

  merged.Merge(merged);  // with itself: every count doubles
  EXPECT_EQ(merged.counts(3).documents, 2u);
  EXPECT_EQ(merged.doc_count(), 6u);

  TermStatistics restored;
  restored.SetState(merged.State());
  EXPECT_TRUE(restored == merged);
  EXPECT_EQ(restored.Find("z"), 3);

  std::string state = merged.State();
  for (const std::string& bad : {std::string(), state.substr(0, state.size() - 1), state + "x",
                                 "lumotext-terms" + std::string(1, '\x02') + state.substr(15)}) {
    EXPECT_THROW(restored.SetState(bad), std::invalid_argument);
  }
  EXPECT_TRUE(restored == merged);  // a failed restore changes nothing
}

TEST(TermStatistics, BigramsAreTermsApartFromWords) {
  TermStatistics stats;
  EXPECT_EQ(stats.Add(Term{"北京", false}, 1, 1), 0u);
  EXPECT_EQ(stats.Add(Term{"北京", true}, 2, 1), 1u);
  EXPECT_EQ(stats.Add("\x01北京", 1, 1), 1u);  // the full text finds the bigram
  EXPECT_EQ(stats.text(1), "\x01北京");
  EXPECT_EQ(stats.counts(1).occurrences, 3u);
  EXPECT_EQ(stats.Find(Term{"北京", false}), 0);
  EXPECT_EQ(stats.Find(Term{"京城", true}), TermStatistics::kAbsent);
  TermStatistics copy = stats;
  TermStatistics restored;
  restored.SetState(stats.State());
  for (const TermStatistics* other : {&copy, &restored}) {
    EXPECT_EQ(other->Find(Term{"北京", true}), 1);
    EXPECT_EQ(other->Find(Term{"北京", false}), 0);
  }
  EXPECT_EQ(HashTerm(Term{"北京", true}), Murmur3_32("\x01北京"));
  EXPECT_EQ(HashTerm(Term{"北京", false}), Murmur3_32("北京"));
}

std::vector<Term> Words(std::initializer_list<std::string_view> words) {
  std::vector<Term> terms;
  for (std::string_view word : words) terms.push_back(Term{word, false});
  return terms;
}

TEST(SparseEncoding, DocumentAndQueryVectors) {
  const TermStatistics stats = Corpus();
  SparseOptions options;
  SparseScratch scratch;
  std::vector<SparseEntry> out;

  // Document "b a a z": z is outside the vocabulary but counts in the length.
  EncodeDocumentTerms(stats, options, Words({"b", "a", "a", "z"}), scratch, out);
  ASSERT_EQ(out.size(), 2u);
  const double norm = scoring::LengthNorm(4, 2.5, 0.75, 1.2);
  EXPECT_EQ(out[0].id, 0u);
  EXPECT_FLOAT_EQ(out[0].value, static_cast<float>(2 / (norm + 2)));
  EXPECT_EQ(out[1].id, 1u);
  EXPECT_FLOAT_EQ(out[1].value, static_cast<float>(1 / (norm + 1)));

  // Query "c a c z": distinct terms once, z left out, weights sum to 1.
  out.clear();
  EncodeQueryTerms(stats, options, Words({"c", "a", "c", "z"}), scratch, out);
  ASSERT_EQ(out.size(), 2u);
  const double idf_a = scoring::DocumentIdf(2, 1);
  const double idf_c = scoring::DocumentIdf(2, 1);
  EXPECT_EQ(out[0].id, 0u);
  EXPECT_EQ(out[1].id, 2u);
  EXPECT_FLOAT_EQ(out[0].value, static_cast<float>(idf_a / (idf_a + idf_c)));

  // Hash ids keep z, ascending and distinct.
  options.ids = IdKind::kHash;
  out.clear();
  EncodeQueryTerms(stats, options, Words({"c", "a", "z", "a"}), scratch, out);
  ASSERT_EQ(out.size(), 3u);
  for (size_t i = 1; i < out.size(); ++i) EXPECT_LT(out[i - 1].id, out[i].id);
  float sum = 0;
  for (const SparseEntry& e : out) {
    EXPECT_GT(e.value, 0.0f);
    sum += e.value;
  }
  EXPECT_NEAR(sum, 1.0f, 1e-6);

  // No terms: nothing, even unfitted; terms on unfitted statistics: an error.
  const TermStatistics empty;
  out.clear();
  EncodeQueryTerms(empty, options, {}, scratch, out);
  EXPECT_TRUE(out.empty());
  EXPECT_THROW(EncodeDocumentTerms(empty, options, Words({"a"}), scratch, out), std::runtime_error);
}

}  // namespace
}  // namespace lumo::typing::text
