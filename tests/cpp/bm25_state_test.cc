/*
 * Checks that BM25 statistics come out the same whether they are trained in one run, merged from
 * parts or restored from saved bytes. Documents from one shared corpus go through small training
 * helpers, and the models are then compared mainly by their state() bytes, backed by encoded
 * vectors and single counters. Several tests patch those bytes at fixed offsets, so a change to
 * the state layout means updating the offsets here too. Where a merge or restore has to throw, the
 * target's state is compared with the one it had before.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "search/bm25/bm25.h"

namespace lumo::typing::text {
namespace {

using Strings = std::vector<std::string>;
using Ints = std::vector<long long>;

// One document of either token kind.
struct Document {
  Strings words;
  Ints ids;
};

// The first eleven documents hold 25 tokens, the last one: (25/11 * 11 + 1)
// / 12 is not 26/12 in doubles, so a merge that weighs the part averages
// instead of dividing the integer total fails the split before the last.
const std::vector<Document>& Corpus() {
  // The byte string is built with an explicit length because a plain literal would stop at its
  // NUL. The lowest 64-bit id is written as a subtraction since 9223372036854775808 does not fit a
  // long long literal.
  static const std::vector<Document> corpus = {
      {{"a", "b", "a"}, {}},
      {{"b", "c"}, {}},
      {{}, {7, 7, 42}},
      {{"中国", "人", "中国", "的"}, {}},
      {{std::string("nul\0byte", 8), "\xff\xfe"}, {}},
      {{}, {42, -1, 0}},
      {{"a"}, {}},
      {{"x"}, {}},
      {{"c", "a"}, {}},
      {{}, {-9223372036854775807LL - 1, 9223372036854775807LL}},
      {{"42", "b"}, {}},
      {{"y"}, {}},
  };
  return corpus;
}

// Empty ids select the word overload, so a document should fill only one of its lists: with both
// filled, its words would be ignored.
void Train(BM25& bm25, const Document& document) {
  if (document.ids.empty()) {
    bm25.train(document.words);
  } else {
    bm25.train(document.ids);
  }
}

// Trains on the half-open range [first, last); equal bounds give an untrained model, which the
// merge splits use as an empty part.
BM25 TrainedOn(size_t first, size_t last) {
  BM25 bm25(0.75, 1.2);
  for (size_t i = first; i < last; ++i) Train(bm25, Corpus()[i]);
  return bm25;
}

TEST(BM25Merge, PartsMergedInAnyOrderEqualOneModelOnAll) {
  const size_t n = Corpus().size();
  const BM25 whole = TrainedOn(0, n);
  // Each row: the ends of the parts.
  const std::vector<std::vector<size_t>> splits = {
      {0, n},          {0, 0, n},       {0, 1, n},    {0, 5, n}, {0, 3, 3, 8, n},
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, n}, {0, n - 1, n},
  };
  // Neighbouring ends bound one part: {0, 3, 3, 8, n} gives documents 0-2, none, 3-7 and 8-11.
  for (const auto& ends : splits) {
    std::vector<BM25> parts;
    for (size_t i = 0; i + 1 < ends.size(); ++i) parts.push_back(TrainedOn(ends[i], ends[i + 1]));
    BM25 forward(0.75, 1.2);
    for (const BM25& part : parts) forward.merge(part);
    BM25 backward = parts.back();
    // The decrement sits in the condition, so the unsigned index runs from the last part but one
    // down to 0, and a single part gives no merges at all.
    for (size_t i = parts.size() - 1; i-- > 0;) backward.merge(parts[i]);
    for (const BM25* merged : {&forward, &backward}) {
      EXPECT_EQ(merged->state(), whole.state()) << "split of " << ends.size() - 1;
      // Neither "q" nor the id 5 below occurs in the corpus, so tokens without statistics are
      // compared too.
      EXPECT_EQ(merged->encode_document(Strings{"a", "b", "a", "q"}),
                whole.encode_document(Strings{"a", "b", "a", "q"}));
      EXPECT_EQ(merged->encode_query(Ints{42, 7, 5}), whole.encode_query(Ints{42, 7, 5}));
    }
  }
}

TEST(BM25Merge, CountsWrapAsTrainingDoes) {
  BM25 at_limit(0.75, 1.2);
  // A file without documents leaves the total known (zero).
  at_limit.load(R"({"_b": 0.75, "_doc_count": 0, "_doc_length_average": 0.0,
                    "_doc_token_frequency": {"a": 2147483647}, "_k1": 1.2})");
  // Copied before the merge, so both paths start from 2147483647; two more occurrences wrap to
  // -2147483647, the minimum plus 1.
  BM25 trained = at_limit;
  trained.train(Strings{"a", "a"});
  BM25 one(0.75, 1.2);
  one.train(Strings{"a", "a"});
  at_limit.merge(one);
  EXPECT_EQ(at_limit.doc_token_frequency().at("a"), std::numeric_limits<int32_t>::min() + 1);
  EXPECT_EQ(at_limit.state(), trained.state());
}

TEST(BM25Merge, WithItselfDoublesEverything) {
  BM25 bm25 = TrainedOn(0, 2);
  // Source and target are one object here: the counts 2, 2 and 1 must each be added once, from
  // their values before the merge.
  bm25.merge(bm25);
  EXPECT_EQ(bm25.doc_count(), 4);
  EXPECT_EQ(bm25.doc_length_total(), 10);
  EXPECT_EQ(bm25.doc_token_frequency(), (TokenCounts{{"a", 4}, {"b", 4}, {"c", 2}}));
}

TEST(BM25Merge, RefusesWithoutChangingEitherModel) {
  const BM25 base = TrainedOn(0, 2);
  BM25 loaded(0.75, 1.2);
  loaded.load(R"({"_b": 0.75, "_doc_count": 2, "_doc_length_average": 2.5,
                  "_doc_token_frequency": {"a": 2}, "_k1": 1.2})");
  BM25 trained_after_load = loaded;
  trained_after_load.train(Strings{"a", "b"});
  // The first two differ from base in b or k1 alone. The third has equal parameters and is refused
  // for its loaded statistics, which give an average but no exact length total.
  const std::vector<BM25> refused = {BM25(0.5, 1.2), BM25(0.75, 2.0), loaded};
  for (const BM25& other : refused) {
    BM25 target = base;
    EXPECT_THROW(target.merge(other), std::invalid_argument);
    EXPECT_EQ(target.state(), base.state());
    BM25 reverse = other;
    EXPECT_THROW(reverse.merge(base), std::invalid_argument);
    EXPECT_EQ(reverse.state(), other.state());
  }
}

TEST(BM25State, RestoredCopyTrainsOnExactly) {
  BM25 original(0.5, 2.0);
  // Three documents averaging 1.25 tokens make 3.75, not a whole total, and "a" starts negative:
  // the corpus adds 4, leaving -1. The restored copy has to carry such values on unchanged.
  original.load(R"({"_b": 0.5, "_doc_count": 3, "_doc_length_average": 1.25,
                    "_doc_token_frequency": {"": 1, "a": -5}, "_k1": 2.0})");
  for (const Document& document : Corpus()) Train(original, document);
  BM25 copy(0.75, 1.2);
  // Gives the copy a token and parameters of its own, which the restore must replace rather than
  // add to.
  copy.train(Strings{"old"});
  copy.set_state(original.state());
  EXPECT_EQ(copy.b(), 0.5);
  EXPECT_EQ(copy.doc_length_total(), original.doc_length_total());
  EXPECT_EQ(copy.doc_token_frequency(), original.doc_token_frequency());
  original.train(Strings{"a", "z"});
  copy.train(Strings{"a", "z"});
  EXPECT_EQ(copy.state(), original.state());
  EXPECT_EQ(copy.doc_length_average(), original.doc_length_average());
}

TEST(BM25State, LengthTotalWrapsAtTheEndOfItsRange) {
  // A pickled state may carry any 64-bit total; training on wraps it as
  // merging does instead of overflowing.
  BM25 model(0.75, 1.2);
  model.train(Strings{"a"});
  std::string bytes = model.state();
  // Writes the length total as little-endian bytes, the top one 0x7F, which is the largest int64.
  // Adding two tokens then lands on the minimum plus 1.
  bytes.replace(34, 8, "\xff\xff\xff\xff\xff\xff\xff\x7f");
  model.set_state(bytes);
  ASSERT_EQ(model.doc_length_total(), std::numeric_limits<int64_t>::max());
  model.train(Strings{"a", "b"});
  EXPECT_EQ(model.doc_length_total(), std::numeric_limits<int64_t>::min() + 1);
  EXPECT_EQ(model.doc_count(), 2);
}

TEST(BM25State, MalformedBytesChangeNothing) {
  const BM25 trained = TrainedOn(0, 4);
  const std::string good = trained.state();
  std::vector<std::string> bad = {"", "lumotext-bm25", good + "x"};
  // Every proper prefix is tried, so a cut inside any field or entry has to be noticed.
  for (size_t n = 0; n < good.size(); ++n) bad.push_back(good.substr(0, n));
  std::string version = good;
  version[13] = 3;
  bad.push_back(version);
  // b, k1 or the average not finite (all bits set: a NaN).
  for (size_t field : {14, 22, 42}) {
    std::string not_finite = good;
    not_finite.replace(field, 8, 8, '\xff');
    bad.push_back(not_finite);
  }
  // An entry count larger than the bytes can hold.
  std::string huge = good;
  // This is the top byte of the little-endian entry count, so the count becomes at least 127 *
  // 2^56.
  huge[13 + 1 + 36 + 1 + 7] = '\x7f';
  bad.push_back(huge);
  // Two entries with one key: the second key "b" renamed to "a".
  BM25 two(0.75, 1.2);
  two.train(Strings{"a", "b"});
  std::string duplicate = two.state();
  // Eight bytes follow the one-byte key of the last entry, which puts the key at size() - 9.
  duplicate[duplicate.size() - 9] = 'a';
  bad.push_back(duplicate);

  for (const std::string& bytes : bad) {
    // A new copy for each input keeps one failed restore from affecting the next check.
    BM25 target = trained;
    EXPECT_THROW(target.set_state(bytes), std::invalid_argument) << bytes.size();
    EXPECT_EQ(target.state(), good);
  }
}

TEST(BM25State, EqualStatisticsGiveEqualBytes) {
  BM25 one(0.75, 1.2), other(0.75, 1.2);
  one.train(Strings{"a", "b", "c", "d"});
  // Same counts met in reverse order: the bytes must not depend on the order in which tokens were
  // first seen.
  other.train(Strings{"d", "c", "b", "a"});
  EXPECT_EQ(one.state(), other.state());
  BM25 fresh(0.75, 1.2);
  // Restoring an untrained state succeeds but leaves the model untrained, so encoding a query
  // still throws.
  fresh.set_state(BM25(0.75, 1.2).state());
  EXPECT_THROW(fresh.encode_query(Strings{"a"}), std::runtime_error);
}

}  // namespace
}  // namespace lumo::typing::text
