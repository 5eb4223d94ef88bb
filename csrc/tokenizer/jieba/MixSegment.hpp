// MixSegment: the normal cut. A piece is cut along the most probable
// dictionary path; words of two or more runes are kept, and every maximal run
// of one-rune words is cut again by the HMM, which joins characters the
// dictionary left apart. A one-rune word that the user dictionary lists by
// itself is kept as it is and ends a run.
//
// Ownership: the dictionary and the model are borrowed by the member
// segmenters and must outlive this object. Thread rules: read-only after
// construction; working lists are local to each call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tokenizer/jieba/DictTrie.hpp"
#include "tokenizer/jieba/HMMModel.hpp"
#include "tokenizer/jieba/HMMSegment.hpp"
#include "tokenizer/jieba/MPSegment.hpp"
#include "tokenizer/jieba/PosTagger.hpp"
#include "tokenizer/jieba/SegmentTagged.hpp"
#include "tokenizer/jieba/Trie.hpp"
#include "tokenizer/jieba/Unicode.hpp"

namespace lumo::typing::text::jieba {

class MixSegment : public SegmentTagged {
 public:
  MixSegment(const DictTrie* dict, const HMMModel* model)
      : mp_segment_(dict), hmm_segment_(model, &dict->GetTrie()) {}
  ~MixSegment() override {}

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

  // The cut of Cut(sentence, words, hmm) (words as WordSpan or WordOffsets)
  // with each word's tag as PosTagger::LookupTag gives it; `tags` holds one
  // pointer per word, into the dictionary or to a constant, valid while the
  // dictionary lives.
  template <class WordOut>
  void Tag(std::string_view sentence, std::vector<WordOut>& words,
           std::vector<const std::string*>& tags, bool hmm) const {
    const DictTrie& dict = *GetDictTrie();
    CutSentenceRanges(sentence, PieceCut{this, hmm, {}},
                      [&](const std::vector<WordRange>& ranges) {
                        words.resize(ranges.size());
                        tags.resize(ranges.size());
                        for (size_t i = 0; i < ranges.size(); ++i) {
                          SetFrom(ranges[i], words[i]);
                          tags[i] = &pos_tagger_.LookupTag(ranges[i].first,
                                                           ranges[i].last + 1, dict);
                        }
                      });
  }

  // Working storage of rune-level cuts; a caller cutting many pieces passes
  // the same one each time so that its storage is reused.
  struct Scratch {
    MPSegment::Scratch mp;  // its lengths are the dictionary path of the piece
  };

  // Appends the words of the runes [begin, end), in text order. Without
  // `hmm` this is the dictionary path alone.
  void Cut(const RuneStr* begin, const RuneStr* end,
           std::vector<WordRange>& words, bool hmm) const {
    Scratch scratch;
    Cut(begin, end, words, hmm, scratch);
  }

  void Cut(const RuneStr* begin, const RuneStr* end,
           std::vector<WordRange>& words, bool hmm, Scratch& scratch) const {
    if (!hmm) {
      mp_segment_.Cut(begin, end, words, MAX_WORD_RUNES, scratch.mp);
      return;
    }
    if (begin == end) return;
    // The dictionary path is read from its word lengths as it is walked,
    // never copied into a list of words.
    mp_segment_.ChoosePath(begin, end, MAX_WORD_RUNES, scratch.mp);
    const size_t n = static_cast<size_t>(end - begin);
    const uint16_t* const length = scratch.mp.length.Get(n);
    const uint32_t* const codes = scratch.mp.codes.Get(n);  // the piece's, from the path
    const DictTrie& dict = *mp_segment_.GetDictTrie();
    size_t i = 0;
    while (i < n) {
      if (!IsLoneRune(begin + i, length[i], dict)) {
        words.emplace_back(begin + i, begin + i + length[i] - 1);
        i += length[i];
        continue;
      }
      // The one-rune words i .. j-1 are consecutive runes; the HMM segmenter
      // only appends, so its words go straight to the output.
      size_t j = i + 1;
      while (j < n && IsLoneRune(begin + j, length[j], dict)) ++j;
      hmm_segment_.Cut(begin + i, begin + j, words, codes + i);
      i = j;
    }
  }

  bool Tag(const std::string& sentence,
           std::vector<std::pair<std::string, std::string>>& result) const override {
    return pos_tagger_.Tag(sentence, result, *this);
  }

  const DictTrie* GetDictTrie() const override {
    return mp_segment_.GetDictTrie();
  }

 private:
  struct PieceCut {
    const MixSegment* segment;
    bool hmm;
    Scratch scratch;
    void operator()(const RuneStr* begin, const RuneStr* end,
                    std::vector<WordRange>& words) {
      segment->Cut(begin, end, words, hmm, scratch);
    }
  };

  // A one-rune word that the HMM may regroup: not a one-rune user word.
  static bool IsLoneRune(const RuneStr* first, size_t length, const DictTrie& dict) {
    return length == 1 && !dict.IsUserSingleRune(first->rune);
  }

  MPSegment mp_segment_;
  HMMSegment hmm_segment_;
  PosTagger pos_tagger_;
};

}  // namespace lumo::typing::text::jieba
