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
#include <string>
#include <string_view>
#include <vector>

#include "tokenizer/jieba/DictTrie.hpp"
#include "tokenizer/jieba/HMMModel.hpp"
#include "tokenizer/jieba/MixSegment.hpp"
#include "tokenizer/jieba/SegmentBase.hpp"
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
      if (len >= 3) {
        for (size_t i = 0; i + 2 <= len; ++i) {
          if (dict->Find(first + i, first + i + 2) != nullptr) {
            words.emplace_back(first + i, first + i + 1);
          }
        }
      }
      if (len >= 4) {
        for (size_t i = 0; i + 3 <= len; ++i) {
          if (dict->Find(first + i, first + i + 3) != nullptr) {
            words.emplace_back(first + i, first + i + 2);
          }
        }
      }
      words.emplace_back(first, last);
    }
  };

  MixSegment mix_segment_;
  const DictTrie* dict_;
};

}  // namespace lumo::typing::text::jieba
