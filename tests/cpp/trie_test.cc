#include "tokenizer/jieba/Trie.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tokenizer/jieba/Unicode.hpp"

namespace lumo::typing::text::jieba {
namespace {

typedef std::vector<std::pair<size_t, const DictUnit*>> Candidates;

// Words over single ASCII runes, so that "AB" is the two runes A, B.
class Words {
 public:
  explicit Words(const std::vector<std::string>& words) : units_(words.size()) {
    std::vector<Unicode> keys;
    std::vector<const DictUnit*> entries;
    for (size_t i = 0; i < words.size(); ++i) {
      EXPECT_TRUE(DecodeRunesInString(words[i], units_[i].runes));
      units_[i].tag = words[i];
      keys.push_back(units_[i].runes);
      entries.push_back(&units_[i]);
    }
    trie_.reset(new Trie(keys, entries));
  }

  const Trie& trie() const { return *trie_; }
  Trie& trie() { return *trie_; }
  const DictUnit* Entry(const std::string& word) const {
    for (const DictUnit& u : units_) {
      if (u.tag == word) return &u;
    }
    return nullptr;
  }

 private:
  std::vector<DictUnit> units_;  // must outlive the trie
  std::unique_ptr<Trie> trie_;
};

RuneStrArray Piece(const std::string& text) {
  RuneStrArray runes;
  EXPECT_TRUE(DecodeRunesInString(text, runes));
  return runes;
}

std::vector<Dag> Dags(const Trie& trie, const std::string& text,
                      size_t max_word_len = MAX_WORD_RUNES) {
  const RuneStrArray runes = Piece(text);
  std::vector<Dag> dags;
  trie.Find(runes.begin(), runes.end(), dags, max_word_len);
  return dags;
}

Candidates Of(const Dag& dag) { return Candidates(dag.candidates.begin(), dag.candidates.end()); }

const DictUnit* Lookup(const Trie& trie, const std::string& text) {
  const RuneStrArray runes = Piece(text);
  return trie.Find(runes.begin(), runes.end());
}

TEST(TrieDag, CandidatesInOrderOfEndPosition) {
  const Words w({"A", "AB", "ABC", "B"});
  const std::vector<Dag> dags = Dags(w.trie(), "ABCD");
  ASSERT_EQ(dags.size(), 4u);
  EXPECT_EQ(Of(dags[0]), (Candidates{{0, w.Entry("A")}, {1, w.Entry("AB")}, {2, w.Entry("ABC")}}));
  EXPECT_EQ(Of(dags[1]), (Candidates{{1, w.Entry("B")}}));
  EXPECT_EQ(Of(dags[2]), (Candidates{{2, nullptr}}));
  EXPECT_EQ(Of(dags[3]), (Candidates{{3, nullptr}}));
  for (size_t i = 0; i < dags.size(); ++i) {
    EXPECT_EQ(dags[i].rune_info.rune, uint32_t('A' + i));
    EXPECT_EQ(dags[i].rune_info.rune_offset, i);
    EXPECT_EQ(dags[i].best_entry, nullptr);
    EXPECT_EQ(dags[i].best_weight, 0.0);
  }
}

TEST(TrieDag, FirstCandidateIsAlwaysPresentAndPrefixesAreNotWords) {
  const Words w({"ABC"});
  const std::vector<Dag> dags = Dags(w.trie(), "ABC");
  EXPECT_EQ(Of(dags[0]), (Candidates{{0, nullptr}, {2, w.Entry("ABC")}}));
  EXPECT_EQ(Lookup(w.trie(), "AB"), nullptr);
  EXPECT_EQ(Lookup(w.trie(), "ABC"), w.Entry("ABC"));
  EXPECT_EQ(Lookup(w.trie(), "ABCD"), nullptr);
  EXPECT_EQ(Lookup(w.trie(), ""), nullptr);
}

TEST(TrieDag, WalkStopsAtTheFirstRuneOutsideTheTrie) {
  // ABXD is a word, but so is nothing along A B C D after AB.
  const Words w({"AB", "ABXD"});
  EXPECT_EQ(Of(Dags(w.trie(), "ABCD")[0]), (Candidates{{0, nullptr}, {1, w.Entry("AB")}}));
}

TEST(TrieDag, MaxWordLengthBoundsCandidates) {
  const Words w({"A", "AB", "ABC"});
  EXPECT_EQ(Of(Dags(w.trie(), "ABC", 2)[0]), (Candidates{{0, w.Entry("A")}, {1, w.Entry("AB")}}));
  EXPECT_EQ(Of(Dags(w.trie(), "ABC", 1)[0]), (Candidates{{0, w.Entry("A")}}));
}

TEST(TrieDag, EmptyPieceAndEmptyTrie) {
  const Words w({"A"});
  std::vector<Dag> dags(3);
  w.trie().Find(nullptr, nullptr, dags);
  EXPECT_TRUE(dags.empty());

  const Words none({});
  const std::vector<Dag> lone = Dags(none.trie(), "AB");
  ASSERT_EQ(lone.size(), 2u);
  EXPECT_EQ(Of(lone[1]), (Candidates{{1, nullptr}}));
  EXPECT_EQ(Lookup(none.trie(), "A"), nullptr);
}

TEST(TrieDag, ReusedListIsReplacedNotAppendedTo) {
  const Words w({"A", "AB"});
  const RuneStrArray runes = Piece("AB");
  std::vector<Dag> dags;
  w.trie().Find(runes.begin(), runes.end(), dags);
  w.trie().Find(runes.begin(), runes.end(), dags);
  EXPECT_EQ(Of(dags[0]), (Candidates{{0, w.Entry("A")}, {1, w.Entry("AB")}}));
}

TEST(TrieInsert, EmptyKeyIsIgnoredAndLaterInsertionWins) {
  Words w({"A", "AB"});
  DictUnit empty;
  w.trie().InsertNode(empty.runes, &empty);
  EXPECT_EQ(Lookup(w.trie(), ""), nullptr);
  EXPECT_EQ(Of(Dags(w.trie(), "AB")[0]), (Candidates{{0, w.Entry("A")}, {1, w.Entry("AB")}}));

  DictUnit again;
  DecodeRunesInString(std::string("AB"), again.runes);
  w.trie().InsertNode(again.runes, &again);
  EXPECT_EQ(Lookup(w.trie(), "AB"), &again);
  EXPECT_EQ(Lookup(w.trie(), "A"), w.Entry("A"));
}

TEST(TrieInsert, ManyChildrenAgreeWithAReferenceMap) {
  // Wide nodes grow their child tables many times over; every word must
  // stay reachable and no absent word may appear.
  std::mt19937 rng(7);
  std::uniform_int_distribution<uint32_t> rune(0x4E00, 0x4E00 + 3000);
  std::map<std::vector<uint32_t>, size_t> reference;
  std::vector<DictUnit> units(20000);
  Trie trie({}, {});
  for (size_t i = 0; i < units.size(); ++i) {
    const size_t len = 1 + i % 4;
    for (size_t k = 0; k < len; ++k) units[i].runes.push_back(k == 0 ? rune(rng) : rune(rng) % 64);
    trie.InsertNode(units[i].runes, &units[i]);
    reference[std::vector<uint32_t>(units[i].runes.begin(), units[i].runes.end())] = i;
  }
  // Also the extreme rune values a caller may pass.
  DictUnit extreme;
  extreme.runes.push_back(0);
  extreme.runes.push_back(0xFFFFFFFFu);
  trie.InsertNode(extreme.runes, &extreme);

  for (const auto& kv : reference) {
    std::vector<RuneStr> piece(kv.first.size());
    for (size_t k = 0; k < piece.size(); ++k) piece[k].rune = kv.first[k];
    EXPECT_EQ(trie.Find(piece.data(), piece.data() + piece.size()), &units[kv.second]);
    piece.back().rune += 100000;  // never inserted
    EXPECT_EQ(trie.Find(piece.data(), piece.data() + piece.size()), nullptr);
  }
  RuneStr pair[2];
  pair[0].rune = 0;
  pair[1].rune = 0xFFFFFFFFu;
  EXPECT_EQ(trie.Find(pair, pair + 2), &extreme);
}

TEST(TrieInsert, VeryLongWordIsFreedWithoutDeepRecursion) {
  DictUnit unit;
  for (uint32_t i = 0; i < 300000; ++i) unit.runes.push_back(0x4E00 + i % 100);
  Trie trie({unit.runes}, {&unit});
  std::vector<RuneStr> piece(unit.runes.size());
  for (size_t k = 0; k < piece.size(); ++k) piece[k].rune = unit.runes[k];
  EXPECT_EQ(trie.Find(piece.data(), piece.data() + piece.size()), &unit);
  // The Dag walk is bounded by the maximum word length.
  std::vector<Dag> dags;
  trie.Find(piece.data(), piece.data() + 600, dags);
  EXPECT_EQ(dags[0].candidates.size(), 1u);
}

}  // namespace
}  // namespace lumo::typing::text::jieba
