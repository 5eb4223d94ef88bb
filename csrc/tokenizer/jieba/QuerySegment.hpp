// QuerySegment: the search cut. It gives the normal cut of MixSegment and,
// ahead of each word of three or more runes, the dictionary words of two runes
// found inside it, left to right, then (for words of four or more runes) those
// of three runes, left to right. The same text may therefore appear more than
// once in the output.
//
// Ownership: the dictionary and the model are borrowed and must outlive the
// segmenter. Thread rules: read-only after construction; working lists are
// local to each call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tokenizer/jieba/DictTrie.hpp"
#include "tokenizer/jieba/HMMModel.hpp"
#include "tokenizer/jieba/MixSegment.hpp"
#include "tokenizer/jieba/SegmentBase.hpp"
#include "tokenizer/jieba/Trie.hpp"
#include "tokenizer/jieba/Unicode.hpp"

namespace lumo::typing::text::jieba {

class QuerySegment : public SegmentBase {
 public:
  QuerySegment(const DictTrie* dict, const HMMModel* model)
      : mix_segment_(dict, model), dict_(dict) {}
  ~QuerySegment() override {}

  // With the HMM.
  void Cut(const std::string& sentence,
           std::vector<std::string>& words) const override {
    Cut(sentence, words, true);
  }
  // `words`: a list of std::string, Word, WordSpan or WordOffsets.
  template <class Out>
  void Cut(std::string_view sentence, Out& words, bool hmm) const {
    CutSentence(*this, sentence, words, hmm);
  }

  // Working storage of rune-level cuts; a caller cutting many pieces passes
  // the same one each time so that its storage is reused.
  struct Scratch {
    MixSegment::Scratch mix;
  };

  // Appends the search-cut words of the runes [begin, end).
  void Cut(const RuneStr* begin, const RuneStr* end,
           std::vector<WordRange>& words, bool hmm) const {
    Scratch scratch;
    Cut(begin, end, words, hmm, scratch);
  }

  // The same cut of RuneStr or RunePos runes; words gets
  // emplace_back(first, last) for each word. Each word of the normal cut
  // is followed up as it comes, so the normal cut is never listed.
  template <class Rune, class Words>
  void Cut(const Rune* begin, const Rune* end, Words& words, bool hmm,
           Scratch& scratch) const {
    SubWordsFirst<Words> out{dict_, words};
    mix_segment_.Cut(begin, end, out, hmm, scratch.mix);
  }

 private:
  // Takes the words of the normal cut and appends to words, for each, its
  // two-rune dictionary words, then its three-rune ones, then the word.
  template <class Words>
  struct SubWordsFirst {
    const DictTrie* dict;
    Words& words;

    template <class Rune>
    void emplace_back(const Rune* first, const Rune* last) {
      const size_t len = static_cast<size_t>(last - first) + 1;
      if (len >= 3 && len <= SHORT_WORD) {
        ShortSubWords(first, len);
      } else if (len >= 3) {
        for (size_t i = 0; i + 2 <= len; ++i) {
          if (dict->Find(first + i, first + i + 2) != nullptr) {
            words.emplace_back(first + i, first + i + 1);
          }
        }
        for (size_t i = 0; i + 3 <= len; ++i) {
          if (dict->Find(first + i, first + i + 3) != nullptr) {
            words.emplace_back(first + i, first + i + 2);
          }
        }
      }
      words.emplace_back(first, last);
    }

    // The same for a word of 3 to SHORT_WORD runes in one walk of at most
    // three runes from each of its runes, which finds the three-rune words
    // along with the two-rune ones; they are kept as bits until the
    // two-rune words are out.
    template <class Rune>
    void ShortSubWords(const Rune* first, size_t len) {
      const Trie& trie = dict->GetTrie();
      uint32_t codes[SHORT_WORD];
      trie.Encode(first, first + len, codes);
      uint64_t threes = 0;  // bit i: the runes i .. i + 2 are a word
      for (size_t i = 0; i + 2 <= len; ++i) {
        trie.Walk(codes, i, len, 3, [&](size_t j, bool, double) {
          if (j == i + 1) {
            words.emplace_back(first + i, first + j);
          } else if (j == i + 2) {
            threes |= uint64_t{1} << i;
          }
        });
      }
      // A word of three runes has no three-rune word inside it but itself.
      if (len == 3) return;
      for (; threes != 0; threes &= threes - 1) {
        const size_t i = static_cast<size_t>(__builtin_ctzll(threes));
        words.emplace_back(first + i, first + i + 2);
      }
    }
  };

  // The longest word whose sub-words are found in one walk (a bit per
  // three-rune word in 64 bits).
  static constexpr size_t SHORT_WORD = 65;

  MixSegment mix_segment_;
  const DictTrie* dict_;
};

}  // namespace lumo::typing::text::jieba
