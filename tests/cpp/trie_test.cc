/*
 * Builds tries from known words and compares whole-word lookup, the candidate list of each
 * position (Dag), rune codes and the callback Walk with answers written by hand or worked out from
 * plain maps. Small cases go through Words, which decodes the words, owns their DictUnits and
 * gives the trie their addresses, while Piece, Dags, Lookup and Of turn text into comparable
 * results. Entries are compared by address, so units have to be complete and stay in place before
 * a trie is built over them. The large cases use fixed seeds, so a failure repeats.
 */
#include "tokenizer/jieba/Trie.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tokenizer/jieba/Unicode.hpp"

namespace lumo::typing::text::jieba {
namespace {

// Pairs of end position and entry. The position is that of the word's last rune, counted from the
// start of the piece and not of the word; the entry is null where a lone rune is no word.
typedef std::vector<std::pair<size_t, const DictUnit*>> Candidates;

// Words over single ASCII runes, so that "AB" is the two runes A, B.
class Words {
 public:
  // units_ gets its full size up front because the trie receives pointers to its elements, and
  // growing the vector later would move them.
  explicit Words(const std::vector<std::string>& words) : units_(words.size()) {
    std::vector<Unicode> keys;
    std::vector<const DictUnit*> entries;
    for (size_t i = 0; i < words.size(); ++i) {
      EXPECT_TRUE(DecodeRunesInString(words[i], units_[i].runes));
      // The tag keeps the original text, which is how Entry finds a unit again.
      units_[i].tag = words[i];
      keys.push_back(units_[i].runes);
      entries.push_back(&units_[i]);
    }
    trie_.reset(new Trie(keys, entries));
  }

  const Trie& trie() const { return *trie_; }
  Trie& trie() { return *trie_; }
  // Returns the first unit with this text, while the trie keeps the last of equal words, so the
  // words given should be distinct. An unknown word yields null, which looks the same as a
  // candidate without an entry; ask only for words passed to the constructor.
  const DictUnit* Entry(const std::string& word) const {
    for (const DictUnit& u : units_) {
      if (u.tag == word) return &u;
    }
    return nullptr;
  }

 private:
  std::vector<DictUnit> units_;  // must outlive the trie
  // Declared after units_ and therefore destroyed before it, so the entry pointers stay valid for
  // the whole life of the trie.
  std::unique_ptr<Trie> trie_;
};

RuneStrArray Piece(const std::string& text) {
  RuneStrArray runes;
  EXPECT_TRUE(DecodeRunesInString(text, runes));
  return runes;
}

// The decoded runes die when this returns, so the Dags may carry copies of rune data and pointers
// to entries, but nothing that points into the piece.
std::vector<Dag> Dags(const Trie& trie, const std::string& text,
                      size_t max_word_len = MAX_WORD_RUNES) {
  const RuneStrArray runes = Piece(text);
  std::vector<Dag> dags;
  trie.Find(runes.begin(), runes.end(), dags, max_word_len);
  return dags;
}

Candidates Of(const Dag& dag) { return Candidates(dag.candidates.begin(), dag.candidates.end()); }

// Null covers both a text that is no path in the trie and one that is only a prefix of a word.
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
  // C occurs only inside ABC and is no word by itself, yet its position still gets the one-rune
  // candidate, with a null entry.
  EXPECT_EQ(Of(dags[2]), (Candidates{{2, nullptr}}));
  EXPECT_EQ(Of(dags[3]), (Candidates{{3, nullptr}}));
  // Besides the rune and its offset, this checks that Find leaves best_entry and best_weight at
  // null and 0.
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
  // A is no word but keeps its place as first candidate with null. AB, also just a prefix, is left
  // out altogether, so end position 1 does not appear.
  EXPECT_EQ(Of(dags[0]), (Candidates{{0, nullptr}, {2, w.Entry("ABC")}}));
  EXPECT_EQ(Lookup(w.trie(), "AB"), nullptr);
  EXPECT_EQ(Lookup(w.trie(), "ABC"), w.Entry("ABC"));
  EXPECT_EQ(Lookup(w.trie(), "ABCD"), nullptr);
  EXPECT_EQ(Lookup(w.trie(), ""), nullptr);
}

TEST(TrieDag, WalkStopsAtTheFirstRuneOutsideTheTrie) {
  // ABXD is a word, but so is nothing along A B C D after AB.
  const Words w({"AB", "ABXD"});
  // X is the only rune that continues AB here, so the walk from A ends at C.
  EXPECT_EQ(Of(Dags(w.trie(), "ABCD")[0]), (Candidates{{0, nullptr}, {1, w.Entry("AB")}}));
}

TEST(TrieDag, MaxWordLengthBoundsCandidates) {
  const Words w({"A", "AB", "ABC"});
  // The limit counts runes, not end positions: 2 admits the ends 0 and 1, and the limit of 1 below
  // leaves just the lone rune.
  EXPECT_EQ(Of(Dags(w.trie(), "ABC", 2)[0]), (Candidates{{0, w.Entry("A")}, {1, w.Entry("AB")}}));
  EXPECT_EQ(Of(Dags(w.trie(), "ABC", 1)[0]), (Candidates{{0, w.Entry("A")}}));
}

TEST(TrieDag, EmptyPieceAndEmptyTrie) {
  const Words w({"A"});
  // Starts with three stale Dags, so an empty piece has to clear the list and not simply return.
  std::vector<Dag> dags(3);
  w.trie().Find(nullptr, nullptr, dags);
  EXPECT_TRUE(dags.empty());

  // Even without a dictionary each rune gets its Dag with one null candidate.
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
  // The second call on the same list must replace the contents; appending would repeat the
  // candidates of position 0.
  w.trie().Find(runes.begin(), runes.end(), dags);
  EXPECT_EQ(Of(dags[0]), (Candidates{{0, w.Entry("A")}, {1, w.Entry("AB")}}));
}

TEST(TrieBuild, EmptyKeyIsIgnoredAndLaterEntryWins) {
  std::vector<DictUnit> units(5);
  for (const auto& [i, word] : std::vector<std::pair<size_t, std::string>>{
           {0, "A"}, {1, "AB"}, {2, ""}, {3, "AB"}, {4, "B"}}) {
    EXPECT_TRUE(DecodeRunesInString(word, units[i].runes));
  }
  // Built from the units directly, so Lookup must return addresses inside `units`. Units 1 and 3
  // are both AB and the later one has to win.
  const Trie trie(units);
  EXPECT_EQ(Lookup(trie, ""), nullptr);
  EXPECT_EQ(Lookup(trie, "AB"), &units[3]);
  EXPECT_EQ(Lookup(trie, "A"), &units[0]);
  EXPECT_EQ(Of(Dags(trie, "AB")[0]), (Candidates{{0, &units[0]}, {1, &units[3]}}));

  // The same through parallel lists, where a later null entry takes the word
  // away again.
  const Unicode ab = units[1].runes;
  const Trie lists({ab, units[0].runes, ab}, {&units[1], &units[0], nullptr});
  EXPECT_EQ(Lookup(lists, "AB"), nullptr);
  // Only AB loses its entry. A, on the same path, remains a word.
  EXPECT_EQ(Of(Dags(lists, "AB")[0]), (Candidates{{0, &units[0]}}));
}

TEST(TrieBuild, ManyChildrenAgreeWithAReferenceMap) {
  // Wide nodes need many tries to find a base for all their children;
  // every word must stay reachable and no absent word may appear.
  std::mt19937 rng(7);
  // Both bounds are included, so first runes take up to 3001 values and make the root very wide.
  std::uniform_int_distribution<uint32_t> rune(0x4E00, 0x4E00 + 3000);
  std::map<std::vector<uint32_t>, size_t> reference;
  std::vector<DictUnit> units(20001);
  for (size_t i = 0; i + 1 < units.size(); ++i) {
    const size_t len = 1 + i % 4;
    // Runes after the first are reduced to 0 to 63, so words with the same first rune often share
    // further prefixes too.
    for (size_t k = 0; k < len; ++k) units[i].runes.push_back(k == 0 ? rune(rng) : rune(rng) % 64);
    // Assignment lets a later duplicate replace the earlier index, the same rule the trie follows.
    reference[std::vector<uint32_t>(units[i].runes.begin(), units[i].runes.end())] = i;
  }
  // Also the extreme rune values a caller may pass.
  DictUnit& extreme = units.back();
  extreme.runes.push_back(0);
  extreme.runes.push_back(0xFFFFFFFFu);
  const Trie trie(units);

  for (const auto& kv : reference) {
    std::vector<RuneStr> piece(kv.first.size());
    for (size_t k = 0; k < piece.size(); ++k) piece[k].rune = kv.first[k];
    EXPECT_EQ(trie.Find(piece.data(), piece.data() + piece.size()), &units[kv.second]);
    // Inserted runes reach at most 19968 + 3000 = 22968, apart from the extreme value, so adding
    // 100000 to any of them gives a rune that no key holds.
    piece.back().rune += 100000;  // never inserted
    EXPECT_EQ(trie.Find(piece.data(), piece.data() + piece.size()), nullptr);
  }
  RuneStr pair[2];
  pair[0].rune = 0;
  pair[1].rune = 0xFFFFFFFFu;
  EXPECT_EQ(trie.Find(pair, pair + 2), &extreme);
}

TEST(TrieBuild, VeryLongWordIsFoundWhole) {
  DictUnit unit;
  // One chain of 300000 nodes from a hundred repeating runes: work that recursed once per rune
  // would go that deep.
  for (uint32_t i = 0; i < 300000; ++i) unit.runes.push_back(0x4E00 + i % 100);
  Trie trie({unit.runes}, {&unit});
  std::vector<RuneStr> piece(unit.runes.size());
  for (size_t k = 0; k < piece.size(); ++k) piece[k].rune = unit.runes[k];
  EXPECT_EQ(trie.Find(piece.data(), piece.data() + piece.size()), &unit);
  EXPECT_EQ(trie.Find(piece.data(), piece.data() + piece.size() - 1), nullptr);
  // The Dag walk is bounded by the maximum word length.
  std::vector<Dag> dags;
  trie.Find(piece.data(), piece.data() + 600, dags);
  // No word ends within the first 600 runes, so only the null candidate of the first rune remains.
  EXPECT_EQ(dags[0].candidates.size(), 1u);
}

TEST(TrieCodes, RankedByFrequencyOverAllKeysTiesByRune) {
  // C occurs 4 times, B 3, A and the four-byte rune 2 each, D once.
  const std::string far = "\xF0\x9F\x98\x80";  // U+1F600
  const Words w({"CC", "CB", "BCA", "AB", far + far, "D"});
  const Trie& trie = w.trie();
  // Codes run from 1 to CodeCount, the most frequent rune first. A and U+1F600 both occur twice,
  // and the smaller rune takes 3 before the other takes 4.
  EXPECT_EQ(trie.CodeCount(), 5u);
  EXPECT_EQ(trie.CodeOf('C'), 1u);
  EXPECT_EQ(trie.CodeOf('B'), 2u);
  EXPECT_EQ(trie.CodeOf('A'), 3u);
  EXPECT_EQ(trie.CodeOf(0x1F600), 4u);
  EXPECT_EQ(trie.CodeOf('D'), 5u);
  // Direct neighbours of coded runes, such as E and 0x1F601, and values on both sides of 0x10FFFF
  // up to the largest 32-bit number. None is in a key, so each must give NO_CODE.
  for (const uint32_t outside : {0u, uint32_t('E'), 0xFFu, 0x100u, 0x4E2Du, 0x1F601u, 0x10FFFFu,
                                 0x110000u, 0x1FFFFFu, 0xFFFFFFFFu}) {
    EXPECT_EQ(trie.CodeOf(outside), Trie::NO_CODE) << outside;
  }
  const RuneStrArray runes = Piece("ABE" + far);
  // Encode writes one code per rune, uncoded runes included, so the output needs the length of the
  // piece.
  std::vector<uint32_t> codes(runes.size());
  trie.Encode(runes.begin(), runes.end(), codes.data());
  EXPECT_EQ(codes, (std::vector<uint32_t>{3, 2, Trie::NO_CODE, 4}));

  const Words none({});
  EXPECT_EQ(none.trie().CodeCount(), 0u);
  EXPECT_EQ(none.trie().CodeOf('A'), Trie::NO_CODE);
}

TEST(TrieCodes, ForEachCodeVisitsEveryCodedRuneOnce) {
  // Runes on two pages, one above U+FFFF and one above the paged runes.
  const std::string far = "\xF0\x9F\x98\x80";     // U+1F600
  const std::string beyond = "\xF4\x90\x80\x80";  // 0x110000
  // A stands in two keys, so a visit per key instead of per distinct rune would make the emplace
  // below fail.
  const Words w({"AB", "\xE4\xB8\xAD" + far, beyond + "A"});
  std::map<uint32_t, uint32_t> seen;
  w.trie().ForEachCode([&](uint32_t rune, uint32_t code) {
    EXPECT_TRUE(seen.emplace(rune, code).second) << rune;
  });
  std::map<uint32_t, uint32_t> expected;
  // The expected codes come from CodeOf: this checks that the two agree and that no rune is
  // missing or extra, not which rank a rune has.
  for (const uint32_t rune : {uint32_t('A'), uint32_t('B'), 0x4E2Du, 0x1F600u, 0x110000u}) {
    expected[rune] = w.trie().CodeOf(rune);
    EXPECT_NE(expected[rune], Trie::NO_CODE) << rune;
  }
  EXPECT_EQ(seen, expected);
  Words({}).trie().ForEachCode([](uint32_t, uint32_t) { ADD_FAILURE(); });
}

TEST(TrieDag, RunesOutsideTheDictionaryEndEveryWalk) {
  // X, Y and the rune above every coded one are in no key: a piece with them
  // finds the words around them and nothing across them.
  const Words w({"AB", "ABC", "B", "C"});
  const std::string far = "\xF4\x8F\xBF\xBF";  // U+10FFFF
  // The positions are X 0, A 1, B 2, the far rune 3, A 4, B 5, Y 6 and C 7. ABC is a word, but
  // something stands between B and C both times, so neither A has a third candidate.
  const std::vector<Dag> dags = Dags(w.trie(), "XAB" + far + "ABYC");
  ASSERT_EQ(dags.size(), 8u);
  EXPECT_EQ(Of(dags[0]), (Candidates{{0, nullptr}}));
  EXPECT_EQ(Of(dags[1]), (Candidates{{1, nullptr}, {2, w.Entry("AB")}}));
  EXPECT_EQ(Of(dags[3]), (Candidates{{3, nullptr}}));
  EXPECT_EQ(Of(dags[4]), (Candidates{{4, nullptr}, {5, w.Entry("AB")}}));
  EXPECT_EQ(Of(dags[6]), (Candidates{{6, nullptr}}));
  EXPECT_EQ(Of(dags[7]), (Candidates{{7, w.Entry("C")}}));
  EXPECT_EQ(Lookup(w.trie(), "AXB"), nullptr);
  EXPECT_EQ(Lookup(w.trie(), "X"), nullptr);
}

// The Dag of a piece worked out from a plain map of the words and the set
// of their prefixes, by the rules the trie must follow.
std::vector<Candidates> ReferenceDags(const std::map<std::vector<uint32_t>, const DictUnit*>& words,
                                      const std::set<std::vector<uint32_t>>& prefixes,
                                      const std::vector<uint32_t>& piece, size_t max_word_len) {
  std::vector<Candidates> out(piece.size());
  for (size_t i = 0; i < piece.size(); ++i) {
    const auto alone = words.find({piece[i]});
    // The lone rune is always listed, word or not, and without asking the length limit. Longer
    // candidates are listed only when they are words.
    out[i].emplace_back(i, alone == words.end() ? nullptr : alone->second);
    // j - i + 1 is the length of the runes i to j: with a limit of 3 and i 4, the last j tried is
    // 6.
    for (size_t j = i + 1; j < piece.size() && j - i + 1 <= max_word_len; ++j) {
      const std::vector<uint32_t> runes(piece.begin() + i, piece.begin() + j + 1);
      if (prefixes.count(runes) == 0) break;  // no word goes on with these runes
      const auto it = words.find(runes);
      if (it != words.end()) out[i].emplace_back(j, it->second);
    }
  }
  return out;
}

TEST(TrieDag, AgreesWithAPlainMapOnRandomDictionaries) {
  // Rows: alphabet size, words, longest word, maximum word length of Find.
  // Small alphabets give deep shared prefixes and duplicate words; large
  // ones wide nodes; a skewed rune choice gives frequency ranks far from the
  // rune order.
  struct Row {
    uint32_t alphabet;
    size_t words;
    size_t longest;
    size_t max_word_len;
  };
  // Two rows set the limit below their longest word, 3 against 9 and 2 against 3. Longer words
  // must then be missing from the Dags but still be found whole.
  const Row rows[] = {{2, 40, 6, MAX_WORD_RUNES}, {3, 300, 9, MAX_WORD_RUNES}, {3, 300, 9, 3},
                      {26, 2000, 5, MAX_WORD_RUNES}, {500, 5000, 4, MAX_WORD_RUNES},
                      {20000, 20000, 3, 2}, {60000, 30000, 4, MAX_WORD_RUNES}};
  // One generator serves all rows in turn, so changing a row or its number of draws also changes
  // the data of the rows after it.
  std::mt19937 rng(18);
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "alphabet " << row.alphabet << ", " << row.words
                                    << " words, max_word_len " << row.max_word_len);
    // Runes spread over all planes, some beyond the last Unicode one.
    std::vector<uint32_t> alphabet(row.alphabet);
    for (uint32_t k = 0; k < row.alphabet; ++k) {
      // Every seventh rune lies past the last Unicode one, for instance k 6 gives 0x110000 + 78.
      // The product for the others wraps at 32 bits and is then brought below 0x30000. Nothing
      // here needs the runes to be distinct; a repeat only makes the alphabet smaller.
      alphabet[k] = k % 7 == 6 ? 0x110000u + k * 13 : (k * 2654435761u) % 0x30000u;
    }
    // Low indexes are drawn most: the mean is about 2.3 for small alphabets and 499 for large
    // ones. The remainder in `pick` folds the long tail back into the alphabet.
    std::geometric_distribution<uint32_t> skew(row.alphabet < 30 ? 0.3 : 0.002);
    const auto pick = [&]() { return alphabet[skew(rng) % row.alphabet]; };
    std::vector<DictUnit> units(row.words);
    std::map<std::vector<uint32_t>, const DictUnit*> reference;
    for (size_t i = 0; i < units.size(); ++i) {
      const size_t len = 1 + rng() % row.longest;
      for (size_t k = 0; k < len; ++k) units[i].runes.push_back(pick());
      // Weights vary from word to word, so a Walk that reports the weight of a different word is
      // likely to be noticed.
      units[i].weight = -static_cast<double>(rng() % 1000) / 7.0;
      reference[std::vector<uint32_t>(units[i].runes.begin(), units[i].runes.end())] = &units[i];
    }
    std::set<std::vector<uint32_t>> prefixes;
    for (const auto& kv : reference) {
      // k runs up to the full length, so whole words count as prefixes as well. ReferenceDags
      // needs this, because it stops at runes missing from the set before it looks for a word.
      for (size_t k = 1; k <= kv.first.size(); ++k) prefixes.emplace(kv.first.begin(), kv.first.begin() + k);
    }
    const Trie trie(units);
    for (int p = 0; p < 200; ++p) {
      std::vector<uint32_t> piece(1 + rng() % 12);
      // About one rune in eight is 0x4E00 to 0x4E02 whether or not the dictionary uses it, which
      // breaks up walks that would otherwise match.
      for (uint32_t& r : piece) r = rng() % 8 == 0 ? 0x4E00u + rng() % 3 : pick();
      std::vector<RuneStr> runes(piece.size());
      for (size_t k = 0; k < piece.size(); ++k) {
        runes[k].rune = piece[k];
        runes[k].rune_offset = static_cast<uint32_t>(k);
      }
      std::vector<Dag> dags;
      trie.Find(runes.data(), runes.data() + runes.size(), dags, row.max_word_len);
      const std::vector<Candidates> expected = ReferenceDags(reference, prefixes, piece, row.max_word_len);
      ASSERT_EQ(dags.size(), expected.size());
      std::vector<uint32_t> codes(piece.size());
      trie.Encode(runes.data(), runes.data() + runes.size(), codes.data());
      for (size_t i = 0; i < dags.size(); ++i) {
        ASSERT_EQ(Of(dags[i]), expected[i]) << "piece " << p << ", position " << i;
        EXPECT_EQ(dags[i].rune_info.rune, piece[i]);
        // The walk without a Dag reports the same words with their weights.
        Candidates walked;
        // Called for the first rune even if that is no word, then once per longer word, with j as
        // the inclusive end. The map's at() throws if a reported word does not exist, so an
        // invented word cannot pass.
        const auto on_word = [&](size_t j, bool is_word, double weight) {
          const DictUnit* entry =
              is_word ? reference.at(std::vector<uint32_t>(piece.begin() + i, piece.begin() + j + 1))
                      : nullptr;
          if (is_word) {
            EXPECT_EQ(weight, entry->weight);
          }
          walked.emplace_back(j, entry);
        };
        trie.Walk(codes.data(), i, piece.size(), row.max_word_len, on_word);
        ASSERT_EQ(walked, expected[i]) << "piece " << p << ", position " << i;
        // on_word appends to `walked`, so it has to be emptied before the same walk is repeated on
        // plain runes instead of codes.
        walked.clear();
        trie.Walk(runes.data(), i, piece.size(), row.max_word_len, on_word);
        ASSERT_EQ(walked, expected[i]) << "runes, piece " << p << ", position " << i;
      }
      // Every word of the piece is found whole, and only those.
      for (size_t i = 0; i < piece.size(); ++i) {
        // Here j is one past the last rune, as Find takes half-open ranges. There is no length
        // limit, so words longer than max_word_len count too.
        for (size_t j = i + 1; j <= piece.size(); ++j) {
          const auto it = reference.find(std::vector<uint32_t>(piece.begin() + i, piece.begin() + j));
          ASSERT_EQ(trie.Find(runes.data() + i, runes.data() + j),
                    it == reference.end() ? nullptr : it->second);
        }
      }
    }
    // Random pieces need not contain every word, so each one is also looked up directly.
    // Duplicates must resolve to the last unit, the one the map kept.
    for (const auto& kv : reference) {
      std::vector<RuneStr> word(kv.first.size());
      for (size_t k = 0; k < word.size(); ++k) word[k].rune = kv.first[k];
      ASSERT_EQ(trie.Find(word.data(), word.data() + word.size()), kv.second);
    }
  }
}

}  // namespace
}  // namespace lumo::typing::text::jieba
