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
  void Cut(const std::string& sentence, std::vector<std::string>& words,
           bool hmm) const {
    CutSentence(sentence, words, PieceCut{this, hmm, {}});
  }
  void Cut(const std::string& sentence, std::vector<Word>& words,
           bool hmm) const {
    CutSentence(sentence, words, PieceCut{this, hmm, {}});
  }
  void Cut(std::string_view sentence, std::vector<WordSpan>& words,
           bool hmm) const {
    CutSentence(sentence, words, PieceCut{this, hmm, {}});
  }
  void Cut(std::string_view sentence, std::vector<WordOffsets>& words,
           bool hmm) const {
    CutSentence(sentence, words, PieceCut{this, hmm, {}});
  }

  // Working storage of rune-level cuts; a caller cutting many pieces passes
  // the same one each time so that its storage is reused.
  struct Scratch {
    MixSegment::Scratch mix;
    std::vector<WordRange> normal;  // the normal cut of the piece
  };

  // Appends the search-cut words of the runes [begin, end).
  void Cut(const RuneStr* begin, const RuneStr* end,
           std::vector<WordRange>& words, bool hmm) const {
    Scratch scratch;
    Cut(begin, end, words, hmm, scratch);
  }

  void Cut(const RuneStr* begin, const RuneStr* end,
           std::vector<WordRange>& words, bool hmm, Scratch& scratch) const {
    std::vector<WordRange>& normal = scratch.normal;
    normal.clear();
    normal.reserve(static_cast<size_t>(end - begin));
    mix_segment_.Cut(begin, end, normal, hmm, scratch.mix);
    for (const WordRange& word : normal) {
      const RuneStr* first = word.first;
      const size_t len = static_cast<size_t>(word.last - first) + 1;
      if (len >= 3) {
        for (size_t i = 0; i + 2 <= len; ++i) {
          if (dict_->Find(first + i, first + i + 2) != nullptr) {
            words.emplace_back(first + i, first + i + 1);
          }
        }
      }
      if (len >= 4) {
        for (size_t i = 0; i + 3 <= len; ++i) {
          if (dict_->Find(first + i, first + i + 3) != nullptr) {
            words.emplace_back(first + i, first + i + 2);
          }
        }
      }
      words.push_back(word);
    }
  }

 private:
  struct PieceCut {
    const QuerySegment* segment;
    bool hmm;
    Scratch scratch;
    void operator()(const RuneStr* begin, const RuneStr* end,
                    std::vector<WordRange>& words) {
      segment->Cut(begin, end, words, hmm, scratch);
    }
  };

  MixSegment mix_segment_;
  const DictTrie* dict_;
};

}  // namespace lumo::typing::text::jieba
