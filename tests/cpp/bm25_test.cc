/*
 * Pins down how BM25 counts tokens and weighs them, using models small enough to compute by hand.
 * Training gathers token occurrences, documents and total length; document weights combine these
 * with b and k1, while query weights are idf values divided by their sum. Several tests share the
 * model of TrainedOnAbaBc, so changing its two documents invalidates their expected numbers.
 */
#include "search/bm25/bm25.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumo::typing::text {
namespace {

using Strings = std::vector<std::string>;
using Ints = std::vector<long long>;

BM25 TrainedOnAbaBc() {
  BM25 bm25(0.75, 1.2);
  bm25.train(Strings{"a", "b", "a"});
  bm25.train(Strings{"b", "c"});
  return bm25;
}

// Passes only when call throws a std::runtime_error with exactly this text. An exception of an
// unrelated type is not caught here and fails the calling test.
void ExpectRuntimeError(const std::function<void()>& call, const std::string& message) {
  try {
    call();
    FAIL() << "expected std::runtime_error(" << message << ")";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(e.what(), message);
  }
}

TEST(BM25Training, CountsOccurrencesDocumentsAndLength) {
  BM25 bm25 = TrainedOnAbaBc();
  EXPECT_EQ(bm25.doc_token_frequency(), (TokenCounts{{"a", 2}, {"b", 2}, {"c", 1}}));
  EXPECT_EQ(bm25.doc_count(), 2);
  EXPECT_EQ(bm25.doc_length_total(), 5);
  EXPECT_DOUBLE_EQ(bm25.doc_length_average(), 2.5);
}

TEST(BM25Training, IntegerTokensShareTheDecimalKey) {
  BM25 bm25(0.75, 1.2);
  bm25.train(Strings{"42"});
  bm25.train(Ints{42, -7, 0, -7});
  EXPECT_EQ(bm25.doc_token_frequency(),
            (TokenCounts{{"42", 2}, {"-7", 2}, {"0", 1}}));
  EXPECT_EQ(bm25.doc_length_total(), 5);
}

TEST(BM25Training, BatchSkipsEmptyDocuments) {
  BM25 bm25(0.75, 1.2);
  // The empty document adds neither count nor length: 3 tokens over 2 documents give 1.5. A batch
  // with no documents at all throws instead.
  bm25.train(std::vector<Ints>{{1, 2}, {}, {3}});
  EXPECT_EQ(bm25.doc_count(), 2);
  EXPECT_EQ(bm25.doc_length_total(), 3);
  EXPECT_DOUBLE_EQ(bm25.doc_length_average(), 1.5);
}

TEST(BM25Training, EmptyInputIsRefusedBeforeAnyChange) {
  BM25 bm25(0.75, 1.2);
  const std::string message = "trainning tokens_vec should not be empty";
  ExpectRuntimeError([&] { bm25.train(Strings{}); }, message);
  ExpectRuntimeError([&] { bm25.train(Ints{}); }, message);
  ExpectRuntimeError([&] { bm25.train(std::vector<Ints>{}); }, message);
  EXPECT_EQ(bm25.doc_count(), 0);
  EXPECT_DOUBLE_EQ(bm25.doc_length_average(), 0.0);
}

TEST(BM25Encoding, DocumentWeightsOfTheWorkedExample) {
  const BM25 bm25 = TrainedOnAbaBc();
  const auto doc = bm25.encode_document(Strings{"a", "b", "a"});
  ASSERT_EQ(doc.size(), 2u);
  // The weight is tf / (tf + k1 * (1 - b + b * length / average)). With length 3 and average 2.5
  // the added term is 1.2 * (0.25 + 0.9) = 1.38; for the one-token document below it is 0.66.
  EXPECT_NEAR(doc.at("a"), 2.0 / 3.38, 1e-12);
  EXPECT_NEAR(doc.at("b"), 1.0 / 2.38, 1e-12);
  EXPECT_NEAR(bm25.encode_document(Strings{"c"}).at("c"), 1.0 / 1.66, 1e-12);
}

TEST(BM25Encoding, QueryWeightsOfTheWorkedExamples) {
  const BM25 bm25 = TrainedOnAbaBc();
  const auto query = bm25.encode_query(Strings{"a", "c", "z", "a"});
  ASSERT_EQ(query.size(), 3u);
  // idf is ln((2 + 1) / (count + 0.5)), 0.182 for "a" and 0.693 for "c". The unseen "z" weighs as
  // if counted once and the repeated "a" enters once, so the sum is 1.569 and "a" gets 0.182 /
  // 1.569.
  EXPECT_NEAR(query.at("a"), 0.116231, 1e-6);
  EXPECT_NEAR(query.at("c"), 0.441885, 1e-6);
  EXPECT_NEAR(query.at("z"), 0.441885, 1e-6);

  BM25 skewed(0.75, 1.2);
  skewed.train(Strings{"a", "a"});
  skewed.train(Strings{"a"});
  // Occurrences count, not documents: "a" has 3 in 2 documents, so its idf is negative, -0.154.
  // Dividing by the sum 0.539 keeps the sign and lifts "z" above 1.
  EXPECT_NEAR(skewed.idf("a"), std::log(3.0 / 3.5), 1e-12);
  const auto negative = skewed.encode_query(Strings{"a", "z"});
  EXPECT_NEAR(negative.at("a"), -0.285996, 1e-6);
  EXPECT_NEAR(negative.at("z"), 1.285996, 1e-6);
}

TEST(BM25Encoding, IntegerQueriesAreOrderedNumerically) {
  BM25 bm25(0.75, 1.2);
  bm25.train(Ints{7, 7, 42});
  bm25.train(Ints{42, -1});
  const auto query = bm25.encode_query(Ints{42, 5});
  ASSERT_EQ(query.size(), 2u);
  // Ordered as text, "42" would come before "5".
  EXPECT_EQ(query.begin()->first, 5);
  EXPECT_NEAR(query.at(5), 0.791744, 1e-6);
  EXPECT_NEAR(query.at(42), 0.208256, 1e-6);
  // The string token "42" reads the integer token's count.
  EXPECT_NEAR(bm25.idf("42"), std::log(3.0 / 2.5), 1e-12);
  EXPECT_DOUBLE_EQ(bm25.encode_query(Strings{"42"}).at("42"), 1.0);
  const auto doc = bm25.encode_document(Ints{42, -1, 5});
  EXPECT_EQ(doc.begin()->first, -1);
}

TEST(BM25Encoding, EncodingNeedsTrainingButNotForEmptyInput) {
  const BM25 bm25(0.75, 1.2);
  // Empty input gives an empty result even on an untrained model; only real tokens lead to the
  // error below.
  EXPECT_TRUE(bm25.encode_document(Strings{}).empty());
  EXPECT_TRUE(bm25.encode_query(Ints{}).empty());
  const std::string message = "BM25 has not been initialized";
  ExpectRuntimeError([&] { bm25.encode_document(Strings{"a"}); }, message);
  ExpectRuntimeError([&] { bm25.encode_document(Ints{1}); }, message);
  ExpectRuntimeError([&] { bm25.encode_query(Strings{"a"}); }, message);
  ExpectRuntimeError([&] { bm25.encode_query(Ints{1}); }, message);
}

TEST(BM25Encoding, EncodingLeavesStatisticsUntouched) {
  const BM25 bm25 = TrainedOnAbaBc();
  bm25.encode_query(Strings{"never", "seen"});
  bm25.encode_document(Strings{"never"});
  EXPECT_EQ(bm25.doc_token_frequency().size(), 3u);
}

TEST(BM25Encoding, ZeroK1GivesUnitDocumentWeights) {
  BM25 bm25(0.75, 0.0);
  bm25.train(Strings{"a", "b"});
  for (const auto& kv : bm25.encode_document(Strings{"a", "b", "b"})) {
    // With k1 = 0 the weight is tf / tf, so "b" seen twice weighs no more than "a" seen once.
    EXPECT_DOUBLE_EQ(kv.second, 1.0);
  }
}

}  // namespace
}  // namespace lumo::typing::text
