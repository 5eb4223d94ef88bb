// The sparse index engine: postings against the documents they come from,
// appending against building at once, top-k search and scoring against a
// brute-force dot product, and the file reader against damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "search/index/index_file.h"
#include "search/index/postings.h"
#include "search/index/searcher.h"

namespace lumo::typing::text::index {
namespace {

// A batch of vectors that owns its arrays.
struct Batch {
  // The lone 0 makes a batch without rows valid from the start: rows() is 0 and View() has a first
  // offset to point at.
  std::vector<int64_t> indptr{0};
  std::vector<uint32_t> indices;
  std::vector<float> values;

  // The map yields its terms ascending and distinct, which is what BuildPostings demands of a
  // vector. An empty row adds no entries but still repeats the last offset, so it counts as a row:
  // rows of 2 and 0 entries give indptr {0, 2, 2}.
  void Add(const std::map<uint32_t, float>& row) {
    for (const auto& [term, value] : row) {
      indices.push_back(term);
      values.push_back(value);
    }
    indptr.push_back(static_cast<int64_t>(indices.size()));
  }
  // Hands out bare pointers into the three vectors. A later Add may reallocate them, so take a new
  // view after adding rows.
  CsrView View() const {
    return CsrView{indptr.data(), indptr.size() - 1, indices.data(), values.data(),
                   indices.size()};
  }
  std::map<uint32_t, float> Row(size_t r) const {
    std::map<uint32_t, float> row;
    for (int64_t e = indptr[r]; e < indptr[r + 1]; ++e) row[indices[e]] = values[e];
    return row;
  }
  size_t rows() const { return indptr.size() - 1; }
};

// Random vectors over `terms` terms spread over [0, span); values from a
// few levels, so that scores tie often.
Batch RandomBatch(std::mt19937& rng, size_t rows, size_t terms, uint32_t span, int max_len) {
  std::vector<uint32_t> vocabulary(terms);
  // Multiplied in 64 bits because t * span passes 32 bits for the hashed span. With span 300 and
  // 60 terms this gives 0, 5, 10 up to 295: distinct and below span, as long as span is at least
  // `terms`.
  for (size_t t = 0; t < terms; ++t)
    vocabulary[t] = static_cast<uint32_t>((uint64_t{t} * span) / terms);
  std::uniform_int_distribution<int> length(0, max_len);
  std::uniform_int_distribution<size_t> pick(0, terms - 1);
  std::uniform_int_distribution<int> level(1, 4);
  Batch batch;
  for (size_t r = 0; r < rows; ++r) {
    std::map<uint32_t, float> row;
    // A term drawn twice keeps its last value, so a row can be shorter than the length drawn, and
    // a length of 0 gives an empty row. The values 0.25 to 1.0 are exact in binary and so are
    // their products and short sums, which is why the tests can compare scores with EXPECT_EQ.
    for (int n = length(rng); n > 0; --n) row[vocabulary[pick(rng)]] = 0.25f * level(rng);
    batch.Add(row);
  }
  return batch;
}

// The dot product as the searcher defines it: float32 products and sums,
// terms in ascending order.
float Dot(const std::map<uint32_t, float>& query, const std::map<uint32_t, float>& doc,
          bool* shares) {
  float sum = 0.0f;
  *shares = false;
  // Float addition depends on its order, so the sum follows the ascending terms of the map.
  // `shares` is kept apart from the sum because a score alone cannot tell "no common term" from a
  // sum of zero.
  for (const auto& [term, qv] : query) {
    auto it = doc.find(term);
    if (it == doc.end()) continue;
    *shares = true;
    const float product = qv * it->second;
    sum += product;
  }
  return sum + 0.0f;
}

// Top k by brute force over every document: (id, score) pairs.
std::vector<std::pair<int64_t, float>> BruteTopK(const Batch& docs,
                                                 const std::map<uint32_t, float>& query,
                                                 size_t k) {
  std::vector<std::pair<int64_t, float>> all;
  // Documents are collected by ascending id, and the stable sort below keeps that order among
  // equal scores, so ties go to the lower id.
  for (size_t d = 0; d < docs.rows(); ++d) {
    bool shares;
    const float s = Dot(query, docs.Row(d), &shares);
    if (shares) all.emplace_back(static_cast<int64_t>(d), s);
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  // Cuts to k first and pads afterwards, so the result has exactly k pairs: 3 matches with k 7
  // give three real pairs and four of (-1, -infinity).
  all.resize(std::min(all.size(), k));
  while (all.size() < k) all.emplace_back(-1, -std::numeric_limits<float>::infinity());
  return all;
}

TEST(SparseIndexPostings, HoldEveryEntryInIdOrderForDenseAndSparseTermIds) {
  struct Case {
    const char* name;
    uint32_t span;  // small: terms are table slots; large: hashed ids
  };
  for (const Case& c : {Case{"vocabulary", 300}, Case{"hashed", 0xFFFFFFF0u}}) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(7);
    const Batch docs = RandomBatch(rng, 400, 60, c.span, 12);
    const Postings p = BuildPostings(docs.View(), 0);
    EXPECT_EQ(p.doc_count(), 400u);
    // Built from the rows alone, without the code under test. The map is ordered by term and
    // documents are visited by id, so it can be walked side by side with p.terms().
    std::map<uint32_t, std::vector<std::pair<uint32_t, float>>> want;
    for (size_t d = 0; d < docs.rows(); ++d)
      for (const auto& [term, value] : docs.Row(d))
        want[term].emplace_back(static_cast<uint32_t>(d), value);
    // Asserted rather than expected because the loop below indexes p.terms() once per wanted term
    // and would run past its end if there were fewer.
    ASSERT_EQ(p.term_count(), want.size());
    size_t i = 0;
    for (const auto& [term, list] : want) {
      const TermEntry& e = p.terms()[i++];
      ASSERT_EQ(e.term, term);
      // Compares addresses: Find must return the very entry inside terms(), not an equal one
      // elsewhere.
      ASSERT_EQ(p.Find(term), &e);
      std::vector<std::pair<uint32_t, float>> got;
      p.ForEach(e, [&](uint32_t doc, float v) { got.emplace_back(doc, v); });
      EXPECT_EQ(got, list);
      EXPECT_EQ(e.last_doc, list.back().first);
      float largest = list[0].second;
      for (const auto& entry : list) largest = std::max(largest, entry.second);
      EXPECT_EQ(e.max_value, largest);
    }
    // This is span + 1, for instance 301 while the largest term in the vocabulary is 295. The
    // hashed span leaves room for it below the 32-bit limit, so the sum does not wrap to a term
    // that exists.
    EXPECT_EQ(p.Find(c.span - 1 + 2), nullptr);
  }
}

TEST(SparseIndexPostings, AppendingBatchesEqualsBuildingThemAtOnce) {
  std::mt19937 rng(11);
  const Batch all = RandomBatch(rng, 300, 40, 1000, 10);
  // Cuts 0 and 300 leave one side without documents, so appending to and from an empty index is
  // covered too. Cut 1 puts document 0 alone in the first batch.
  for (size_t cut : {size_t{0}, size_t{1}, size_t{150}, size_t{300}}) {
    SCOPED_TRACE(cut);
    Batch first, second;
    for (size_t d = 0; d < all.rows(); ++d) (d < cut ? first : second).Add(all.Row(d));
    const Postings a = BuildPostings(first.View(), 0);
    // The second batch counts its rows from 0 again, so `cut` is passed as the id of its first
    // document. With cut 150 its row 0 becomes document 150.
    const Postings b = BuildPostings(second.View(), cut);
    // Comparing the serialized bytes covers all that the file format stores, without naming single
    // fields.
    EXPECT_EQ(IndexBytes(AppendPostings(a, b)), IndexBytes(BuildPostings(all.View(), 0)));
  }
}

TEST(SparseIndexPostings, RejectMalformedBatches) {
  // Holds raw arrays because Batch::Add cannot produce most of these faults.
  struct Case {
    std::vector<int64_t> indptr;
    std::vector<uint32_t> indices;
    std::vector<float> values;
    const char* message;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // The offsets {0, 2, 1} break two rules, since they also end at 1 while two entries are present.
  // That case therefore also fixes that a decrease is reported before a wrong total.
  const std::vector<Case> cases = {
      {{1, 2}, {1, 2}, {1, 1}, "indptr must start with 0"},
      {{0, 2, 1}, {1, 2}, {1, 1}, "indptr must not decrease"},
      {{0, 3}, {1, 2}, {1, 1}, "indices and values must both hold indptr[-1] entries"},
      {{0, 1}, {1, 2}, {1, 1}, "indices and values must both hold indptr[-1] entries"},
      {{0, 2}, {2, 1}, {1, 1}, "the indices of a vector must be ascending and distinct"},
      {{0, 2}, {2, 2}, {1, 1}, "the indices of a vector must be ascending and distinct"},
      {{0, 2}, {1, 2}, {1, inf}, "values must be finite"},
      {{0, 2}, {1, 2}, {std::nanf(""), 1}, "values must be finite"},
  };
  for (const Case& c : cases) {
    const CsrView view{c.indptr.data(), c.indptr.size() - 1, c.indices.data(), c.values.data(),
                       c.indices.size()};
    try {
      BuildPostings(view, 0);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const std::invalid_argument& e) {
      // rfind with position 0 is a starts-with test, so the message may go on with details after
      // the expected text.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
}

TEST(SparseIndexSearch, TopKEqualsBruteForceOnEveryThreadCount) {
  std::mt19937 rng(3);
  const Batch docs = RandomBatch(rng, 500, 50, 5000, 8);
  const Batch queries = RandomBatch(rng, 60, 50, 5000, 6);
  const Postings p = BuildPostings(docs.View(), 0);
  // 600 is more than the 500 documents, so every result list is padded. Likewise 100 threads are
  // more than the 60 queries.
  for (size_t k : {size_t{1}, size_t{7}, size_t{600}}) {
    std::vector<std::vector<std::pair<int64_t, float>>> want;
    for (size_t q = 0; q < queries.rows(); ++q) want.push_back(BruteTopK(docs, queries.Row(q), k));
    for (size_t threads : {size_t{1}, size_t{4}, size_t{100}}) {
      SCOPED_TRACE("k " + std::to_string(k) + " threads " + std::to_string(threads));
      // Filled with values that show up if a slot is never written: a query has at most six terms
      // and a product is at most 1.0, so no real score can reach 99.
      std::vector<int64_t> ids(queries.rows() * k, 99);
      std::vector<float> scores(queries.rows() * k, 99.0f);
      Search(p, queries.View(), k, threads, ids.data(), scores.data());
      for (size_t q = 0; q < queries.rows(); ++q)
        for (size_t i = 0; i < k; ++i) {
          // Query q owns the k slots from q * k on; with k 7, query 2 fills slots 14 to 20.
          ASSERT_EQ(ids[q * k + i], want[q][i].first) << "query " << q << " rank " << i;
          ASSERT_EQ(scores[q * k + i], want[q][i].second) << "query " << q << " rank " << i;
        }
    }
  }
}

TEST(SparseIndexSearch, ScoresOfChosenDocumentsEqualTheDotProduct) {
  std::mt19937 rng(5);
  const Batch docs = RandomBatch(rng, 200, 30, 100, 8);
  const Batch queries = RandomBatch(rng, 20, 30, 100, 6);
  const Postings p = BuildPostings(docs.View(), 0);
  // Out of order, with 5 twice and with both the first and the last document, so Score may not
  // rely on sorted or distinct ids.
  const std::vector<int64_t> ids = {199, 0, 5, 5, 77, 3};
  for (size_t q = 0; q < queries.rows(); ++q) {
    const auto query = queries.Row(q);
    std::vector<float> got(ids.size());
    const int64_t lo = queries.indptr[q];
    Score(p, queries.indices.data() + lo, queries.values.data() + lo,
          static_cast<size_t>(queries.indptr[q + 1] - lo), ids.data(), ids.size(), got.data());
    for (size_t i = 0; i < ids.size(); ++i) {
      bool shares;
      // `shares` is ignored here: where Search leaves out a document without a common term, Score
      // has to give it 0.
      EXPECT_EQ(got[i], Dot(query, docs.Row(static_cast<size_t>(ids[i])), &shares));
    }
  }
  // With 200 documents the last valid id is 199, so 200 is the first one that must throw.
  const int64_t outside[] = {200};
  const uint32_t term = 1;
  const float value = 1.0f;
  float out;
  EXPECT_THROW(Score(p, &term, &value, 1, outside, 1, &out), std::out_of_range);
}

TEST(SparseIndexSearch, EmptyIndexAndEmptyQueriesPad) {
  Batch none;
  none.Add({});
  none.Add({{4, 1.0f}});
  const Postings empty;
  // Two queries, one of them empty, times k 3 make six slots. The 7s must all be overwritten with
  // padding.
  std::vector<int64_t> ids(6, 7);
  std::vector<float> scores(6, 7.0f);
  Search(empty, none.View(), 3, 2, ids.data(), scores.data());
  EXPECT_EQ(ids, std::vector<int64_t>(6, -1));
  for (float s : scores) EXPECT_EQ(s, -std::numeric_limits<float>::infinity());
}

class SparseIndexFile : public testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 rng(9);
    docs_ = RandomBatch(rng, 50, 20, 70000, 6);
    bytes_ = IndexBytes(BuildPostings(docs_.View(), 0));
  }
  // Opens `bytes`; the message of the failure, or "" when it opens.
  static std::string Failure(const std::string& bytes) {
    // Catches only std::invalid_argument, so a reader that throws another type on damaged bytes
    // fails the test instead of passing as a rejection.
    try {
      IndexFromBytes(bytes.data(), bytes.size());
    } catch (const std::invalid_argument& e) {
      return e.what();
    }
    return "";
  }
  // `bytes` with its checksum made right again.
  static std::string Resealed(std::string bytes) {
    // Computed while the stale checksum still sits at offset 48, so this works only as long as the
    // result of IndexChecksum does not depend on those eight bytes.
    const uint64_t h =
        IndexChecksum(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    std::memcpy(&bytes[48], &h, 8);
    return bytes;
  }
  Batch docs_;
  std::string bytes_;
};

TEST_F(SparseIndexFile, RoundTripsAndSearchesLikeTheBuiltIndex) {
  const Postings opened = IndexFromBytes(bytes_.data(), bytes_.size());
  EXPECT_EQ(IndexBytes(opened), bytes_);
  EXPECT_EQ(opened.doc_count(), 50u);
  EXPECT_EQ(bytes_.substr(0, 8), "LUMOSPIX");
  EXPECT_EQ(Failure(IndexBytes(Postings())), "");
}

TEST_F(SparseIndexFile, EveryTruncationAndEveryFlippedByteIsRejected) {
  for (size_t size = 0; size < bytes_.size(); ++size)
    ASSERT_NE(Failure(bytes_.substr(0, size)), "") << "prefix of " << size << " bytes";
  EXPECT_NE(Failure(bytes_ + std::string(8, '\0')), "");
  for (size_t i = 0; i < bytes_.size(); ++i) {
    std::string damaged = bytes_;
    // The XOR flips a single bit, so the byte differs from the original whatever its value was.
    damaged[i] = static_cast<char>(damaged[i] ^ 0x40);
    ASSERT_NE(Failure(damaged), "") << "byte " << i;
  }
}

TEST_F(SparseIndexFile, StructuralDamageIsFoundBehindAGoodChecksum) {
  const size_t first_term = kIndexHeaderSize;
  // Overwrites four bytes in a fresh copy and reseals it, so that the reader gets past the
  // checksum and has to find the damage in the structure itself. The offsets below rest on 32-byte
  // term entries that start right after the header.
  auto at = [&](size_t offset, uint32_t value) {
    std::string damaged = bytes_;
    std::memcpy(&damaged[offset], &value, 4);
    return Resealed(damaged);
  };
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  };
  // Not resealed, and neither is the magic case: both must be reported under their own message and
  // not as a checksum failure.
  std::string version = bytes_;
  version[8] = 2;
  const std::vector<Case> cases = {
      {"magic", "NOTANIDX" + bytes_.substr(8), "sparse index file: not a lumotext sparse index"},
      {"version", version, "sparse index file: unsupported format version 2"},
      {"term order", at(first_term + 32, 0), "sparse index file is corrupt: terms out of order"},
      {"count", at(first_term + 4, 1000), "sparse index file is corrupt: bad posting count"},
      {"last id", at(first_term + 8, 0x7FFFFFFF), "sparse index file is corrupt: bad last id"},
      {"largest", at(first_term + 12, 0), "sparse index file is corrupt: bad largest value"},
      {"doc count", [&] {
         // Lowers the count from 50 to 3 while the postings stay as they were. Which check notices
         // first is left open, so only the common start of the message is expected.
         std::string d = bytes_;
         d[16] = 3;
         return Resealed(d);
       }(), "sparse index file is corrupt: "},
  };
  for (const Case& c : cases) {
    const std::string message = Failure(c.bytes);
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.name << ": " << message;
  }
  // The control: an intact file still opens after resealing, so the failures above come from the
  // damage and not from Resealed.
  EXPECT_EQ(Failure(Resealed(bytes_)), "");
}

}  // namespace
}  // namespace lumo::typing::text::index
