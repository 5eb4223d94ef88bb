// Document frequencies of BM25: learnt by every training path, merged,
// carried by the state and, on request, by the model file.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "search/bm25/bm25.h"

namespace lumo::typing::text {
namespace {

using Strings = std::vector<std::string>;
using Ints = std::vector<long long>;

int32_t Holders(const BM25& model, const std::string& token) {
  const TokenCounts holders = model.doc_frequency();
  const auto it = holders.find(token);
  return it == holders.end() ? 0 : it->second;
}

// Documents a b a, b c, [7 7 42], [42 -1], by each training path.
BM25 Trained(int path) {
  BM25 model(0.75, 1.2);
  const std::vector<std::string_view> aba = {"a", "b", "a"}, bc = {"b", "c"};
  switch (path) {
    case 0:
      model.train(Strings{"a", "b", "a"});
      model.train(Strings{"b", "c"});
      break;
    case 1:
      model.train(aba.data(), aba.size());
      model.train(bc.data(), bc.size());
      break;
    default: {
      const std::vector<std::string_view> tokens = {"a", "b", "c"};
      const std::vector<uint32_t> counts = {2, 2, 1}, holders = {1, 2, 1};
      model.add_counts(tokens.data(), counts.data(), holders.data(), 3, 2, 5);
    }
  }
  model.train(std::vector<Ints>{{7, 7, 42}, {42, -1}});
  return model;
}

// Long documents with many repeats, in every order: each distinct token
// counts its document once, and its occurrences every time.
TEST(BM25DocumentFrequency, RepeatsInLongDocumentsCountOnce) {
  BM25 model(0.75, 1.2);
  std::map<std::string, int> holders, occurrences;
  uint32_t state = 1;
  for (size_t length : {1, 2, 15, 16, 17, 40, 300}) {
    Strings document;
    std::set<std::string> distinct;
    for (size_t i = 0; i < length; ++i) {
      state = state * 1103515245u + 12345u;
      document.push_back("t" + std::to_string((state >> 16) % 23));
      distinct.insert(document.back());
      ++occurrences[document.back()];
    }
    for (const auto& token : distinct) ++holders[token];
    model.train(document);
  }
  for (const auto& [token, count] : holders) {
    EXPECT_EQ(Holders(model, token), count) << token;
    EXPECT_EQ(model.doc_token_frequency().at(token), occurrences[token]) << token;
  }
  EXPECT_EQ(model.doc_frequency().size(), holders.size());
}

// Integer documents, repeats and the ends of the 64-bit range among them,
// interleaved with string documents: the same statistics (and state bytes)
// as the documents of their decimal texts.
TEST(BM25DocumentFrequency, IntegerDocumentsCountAsTheirDecimalTexts) {
  const long long min = std::numeric_limits<long long>::min();
  const long long max = std::numeric_limits<long long>::max();
  const std::vector<Ints> documents = {
      {max, min, max, -1, 0, -1},
      {min + 1, max - 1, 42, 42, 42},
      {0},
      {-42, 42, -42, 9999999999999999, min},
  };
  for (const bool loaded : {false, true}) {  // with document frequencies, and without
    BM25 ints(0.75, 1.2), texts(0.75, 1.2);
    if (loaded) {
      const std::string file =
          R"({"_b": 0.75, "_doc_count": 1, "_doc_length_average": 2.0,)"
          R"( "_doc_token_frequency": {"42": 2}, "_k1": 1.2})";
      ints.load(file);
      texts.load(file);
    }
    for (const Ints& document : documents) {
      Strings decimal;
      for (long long token : document) decimal.push_back(std::to_string(token));
      // A string document between the integer ones shares their keys.
      ints.train(document);
      ints.train(Strings{"42", "-1"});
      texts.train(decimal);
      texts.train(Strings{"42", "-1"});
    }
    EXPECT_EQ(ints.doc_token_frequency(), texts.doc_token_frequency()) << loaded;
    EXPECT_EQ(ints.doc_frequency(), texts.doc_frequency()) << loaded;
    EXPECT_EQ(ints.state(), texts.state()) << loaded;
    EXPECT_EQ(ints.vocabulary_size(), 9u) << loaded;
    EXPECT_EQ(ints.doc_token_frequency().at("42"), 2 * loaded + 4 + 4) << loaded;
    if (!loaded) {
      EXPECT_EQ(Holders(ints, "42"), 2 + 4);  // and one each of the string documents
      EXPECT_EQ(Holders(ints, std::to_string(min)), 2);
      EXPECT_EQ(Holders(ints, "-1"), 5);
    }
  }
}

TEST(BM25DocumentFrequency, EveryTrainingPathCountsDocuments) {
  for (int path = 0; path < 3; ++path) {
    const BM25 model = Trained(path);
    ASSERT_TRUE(model.has_doc_frequency());
    EXPECT_EQ(Holders(model, "a"), 1) << path;  // twice in one document
    EXPECT_EQ(Holders(model, "b"), 2) << path;
    EXPECT_EQ(Holders(model, "7"), 1) << path;
    EXPECT_EQ(Holders(model, "42"), 2) << path;
    EXPECT_EQ(model.doc_token_frequency().at("a"), 2) << path;
    // N = 4: never negative, a token never seen counts df = 0.
    EXPECT_DOUBLE_EQ(model.document_idf("b"), std::log1p(2.5 / 2.5));
    EXPECT_DOUBLE_EQ(model.document_idf("z"), std::log1p(4.5 / 0.5));
  }
}

TEST(BM25DocumentFrequency, ModelFileKeepsItsFiveMembersUnlessAsked) {
  const BM25 model = Trained(0);
  const std::string plain = model.model_text();
  EXPECT_EQ(plain.find("_doc_frequency\""), std::string::npos);
  const std::string full = model.model_text(true);
  EXPECT_NE(full.find("\"_doc_count\" : 4,\n  \"_doc_frequency\" : {\n    \"-1\" : 1,"),
            std::string::npos);

  BM25 loaded(0.5, 0.5);
  loaded.load(full);
  EXPECT_EQ(loaded.doc_frequency(), model.doc_frequency());
  EXPECT_EQ(loaded.model_text(true), full);

  BM25 old(0.5, 0.5);
  old.load(plain);  // a file without the member loads as before
  EXPECT_FALSE(old.has_doc_frequency());
  EXPECT_EQ(old.model_text(), plain);
  EXPECT_EQ(old.model_text(true), plain);  // holds none, so writes none
  try {
    old.document_idf("a");
    FAIL() << "document_idf of a model without document frequencies";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("\"_doc_frequency\""), std::string::npos);
  }

  std::string bad = full;
  bad.replace(bad.find("\"-1\" : 1"), 8, "\"-1\" : 1.5");
  BM25 failing(0.5, 0.5);
  EXPECT_THROW(
      {
        try {
          failing.load(bad);
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "load doc_frequency failed");
          throw;
        }
      },
      std::runtime_error);
}

TEST(BM25DocumentFrequency, ModelFileRefusesDocumentFrequenciesBeyond32Bits) {
  std::string text = Trained(0).model_text(true);
  text.replace(text.find("\"-1\" : 1"), 8, "\"-1\" : 4294967297");
  BM25 model(0.5, 0.5);
  model.train(Strings{"x"});
  const std::string before = model.model_text(true);
  EXPECT_THROW(model.load(text), std::out_of_range);  // not wrapped to 1
  EXPECT_EQ(model.model_text(true), before);
}

// The two objects of a model file may list different tokens: "d" only
// among the document frequencies, "o" only among the counts. Each object
// is written back with its own tokens, and only counted tokens make the
// vocabulary, whatever trains, merges, copies or forgets next.
TEST(BM25DocumentFrequency, ObjectsListingDifferentTokens) {
  BM25 model(0.75, 1.2);
  // No documents and an average of 0, so that the model can still merge.
  model.load(R"({"_b": 0.75, "_doc_count": 0, "_doc_frequency": {"d": 3, "z": 0},
                 "_doc_length_average": 0, "_doc_token_frequency": {"o": 4, "z": 1},
                 "_k1": 1.2})");
  const TokenCounts counts = {{"o", 4}, {"z", 1}}, holders = {{"d", 3}, {"z", 0}};
  EXPECT_EQ(model.doc_token_frequency(), counts);
  EXPECT_EQ(model.doc_frequency(), holders);
  EXPECT_EQ(model.vocabulary_size(), 2u);
  const std::string text = model.model_text(true);
  EXPECT_NE(text.find("\"_doc_frequency\" : {\n    \"d\" : 3,\n    \"z\" : 0\n  }"),
            std::string::npos);
  EXPECT_NE(text.find("\"_doc_token_frequency\" : {\n    \"o\" : 4,\n    \"z\" : 1\n  }"),
            std::string::npos);
  EXPECT_EQ(model.idf("d"), model.idf("never"));
  EXPECT_EQ(model.document_idf("o"), model.document_idf("never"));

  BM25 sum(0.75, 1.2);
  sum.merge(model);
  EXPECT_EQ(sum.model_text(true), text);
  EXPECT_EQ(sum.vocabulary_size(), 2u);

  // The state holds the vocabulary's tokens, and no document frequency of 0.
  BM25 restored(0.0, 0.0);
  restored.set_state(model.state());
  EXPECT_EQ(restored.doc_token_frequency(), counts);
  EXPECT_TRUE(restored.doc_frequency().empty());

  model.train(Strings{"d", "o", "d"});
  EXPECT_EQ(model.doc_token_frequency(), (TokenCounts{{"d", 2}, {"o", 5}, {"z", 1}}));
  EXPECT_EQ(model.doc_frequency(), (TokenCounts{{"d", 4}, {"o", 1}, {"z", 0}}));
  EXPECT_EQ(model.vocabulary_size(), 3u);

  sum.drop_doc_frequency();
  EXPECT_TRUE(sum.doc_frequency().empty());
  EXPECT_EQ(sum.doc_token_frequency(), counts);
  EXPECT_EQ(sum.model_text(true), sum.model_text());
  sum.train(Strings{"d"});
  EXPECT_EQ(sum.vocabulary_size(), 3u);
  EXPECT_TRUE(sum.doc_frequency().empty());
}

TEST(BM25DocumentFrequency, MergeAndState) {
  BM25 merged = Trained(0);
  merged.merge(Trained(1));
  EXPECT_EQ(Holders(merged, "b"), 4);
  EXPECT_EQ(Holders(merged, "42"), 4);

  BM25 restored(0.0, 0.0);
  restored.set_state(merged.state());
  EXPECT_TRUE(restored.has_doc_frequency());
  EXPECT_EQ(restored.doc_frequency(), merged.doc_frequency());

  // The earlier state layout: no flag byte, no document frequencies.
  const std::string state = Trained(0).state();
  std::string old = state.substr(0, 50);  // tag, version, b, k1, count, total, average
  old[13] = 1;
  old += state.substr(51, 8);  // entry count
  for (size_t at = 59; at < state.size();) {
    const size_t length = static_cast<unsigned char>(state[at]);
    old += state.substr(at, 4 + length + 4);
    at += 4 + length + 8;
  }
  restored.set_state(old);
  EXPECT_FALSE(restored.has_doc_frequency());
  EXPECT_EQ(restored.doc_token_frequency(), Trained(0).doc_token_frequency());

  // A model without them makes a sum without them.
  BM25 sum = Trained(0);
  sum.merge(restored);
  EXPECT_FALSE(sum.has_doc_frequency());
  EXPECT_TRUE(sum.doc_frequency().empty());
}

// Each entry's number of the last document that reached it tells a
// document's first occurrence from a repeat whatever the model went
// through before: merged into itself, copied, restored from its state,
// loaded from its file, each then trained on tokens it already holds.
TEST(BM25DocumentFrequency, FirstOccurrencesAfterCopiesMergesStatesAndLoads) {
  BM25 model(0.75, 1.2);
  model.train(Strings{"a", "b", "a"});
  model.merge(model);
  BM25 copy(model);
  copy.train(Strings{"a", "a"});
  model.train(Strings{"a", "b", "b"});
  EXPECT_EQ(copy.doc_frequency(), (TokenCounts{{"a", 3}, {"b", 2}}));
  model.merge(copy);
  BM25 restored(0.0, 0.0);
  restored.set_state(model.state());
  const std::vector<std::string_view> bab = {"b", "a", "b"};
  restored.train(bab.data(), bab.size());
  BM25 loaded(0.75, 1.2);
  loaded.load(restored.model_text(true));
  loaded.train(Strings{"a", "c", "a"});
  loaded.train(Strings{"c"});
  EXPECT_EQ(loaded.doc_frequency(), (TokenCounts{{"a", 8}, {"b", 6}, {"c", 2}}));
  EXPECT_EQ(loaded.doc_token_frequency(), (TokenCounts{{"a", 14}, {"b", 8}, {"c", 2}}));
}

}  // namespace
}  // namespace lumo::typing::text
