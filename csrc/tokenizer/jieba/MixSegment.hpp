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
  // `words`: a list of std::string, Word, WordSpan or WordOffsets.
  template <class Out>
  void Cut(std::string_view sentence, Out& words, bool hmm) const {
    CutSentence(*this, sentence, words, hmm);
  }

  // The cut of Cut(sentence, words, hmm) with each word's tag as
  // PosTagger::LookupTag gives it; `tags` holds one pointer per word, into
  // the dictionary or to a constant, valid while the dictionary lives.
  template <class Out>
  void Tag(std::string_view sentence, Out& words, std::vector<const std::string*>& tags,
           bool hmm) const {
    const DictTrie& dict = *GetDictTrie();
    Scratch scratch;
    CutSentenceWords(
        sentence,
        [&](const RunePos* begin, const RunePos* end, auto& out) {
          Cut(begin, end, out, hmm, scratch);
        },
        [&](const RunePos* base, const RunePos* first, const RunePos* last) {
          Put(words, sentence, base, first, last);
          tags.push_back(&pos_tagger_.LookupTag(first, last + 1, dict));
        },
        [&](size_t runes) {
          words.clear();
          words.reserve(runes);
          tags.clear();
          tags.reserve(runes);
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

  // The same cut of RuneStr or RunePos runes; words gets
  // emplace_back(first, last) for each word, and for a word of the
  // dictionary path emplace_back(first, last, cell) with its trie cell
  // where it takes cells (TakesCells).
  template <class Rune, class Words>
  void Cut(const Rune* begin, const Rune* end, Words& words, bool hmm,
           Scratch& scratch) const {
    constexpr bool kCells = TakesCells<Words>::value;
    // A piece of one rune, as every separator is, is that rune as a word on
    // every path: its path is one word of one rune, without a search.
    const bool one_rune = end - begin == 1;
    const Trie& trie = mp_segment_.GetDictTrie()->GetTrie();
    if (!hmm) {
      if (one_rune) {
        if constexpr (kCells) {
          words.emplace_back(begin, begin, trie.Step(Trie::kStart, begin->rune));
        } else {
          words.emplace_back(begin, begin);
        }
        return;
      }
      mp_segment_.Cut(begin, end, words, MAX_WORD_RUNES, scratch.mp);
      return;
    }
    if (begin == end) return;
    if constexpr (kCells) {
      if (static_cast<size_t>(end - begin) > MOST_CELL_RUNES) {
        WithoutCells<Words> plain{words};
        Cut(begin, end, plain, hmm, scratch);
        return;
      }
    }
    // The dictionary path is read from its word lengths as it is walked,
    // never copied into a list of words.
    // The piece's codes, when the path kept them, spare the HMM coding its
    // runes again.
    static constexpr uint16_t kOneRune = 1;
    uint32_t one_cell = Trie::kNowhere;
    if (kCells && one_rune) one_cell = trie.Step(Trie::kStart, begin->rune);
    const uint32_t* const codes =
        one_rune ? nullptr : mp_segment_.ChoosePath<kCells>(begin, end, MAX_WORD_RUNES, scratch.mp);
    const size_t n = static_cast<size_t>(end - begin);
    const uint16_t* const length = one_rune ? &kOneRune : scratch.mp.length.Get(n);
    const uint32_t* const cell =
        !kCells ? nullptr : one_rune ? &one_cell : scratch.mp.cell.Get(n);
    const auto put = [&](size_t first, size_t last) {
      if constexpr (kCells) {
        words.emplace_back(begin + first, begin + last, cell[first]);
      } else {
        words.emplace_back(begin + first, begin + last);
      }
    };
    const DictTrie& dict = *mp_segment_.GetDictTrie();
    size_t i = 0;
    while (i < n) {
      if (!IsLoneRune(begin[i].rune, length[i], dict)) {
        put(i, i + length[i] - 1);
        i += length[i];
        continue;
      }
      // The one-rune words i .. j-1 are consecutive runes; the HMM segmenter
      // only appends, so its words go straight to the output.
      size_t j = i + 1;
      while (j < n && IsLoneRune(begin[j].rune, length[j], dict)) ++j;
      if (j == i + 1) {
        // A run of one rune is that rune as a word whatever the HMM says of
        // it, and most runs are that short.
        put(i, i);
      } else {
        hmm_segment_.CutRun(begin + i, begin + j, words, codes != nullptr ? codes + i : nullptr);
      }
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
  // A one-rune word that the HMM may regroup: not a one-rune user word.
  static bool IsLoneRune(uint32_t rune, size_t length, const DictTrie& dict) {
    return length == 1 && !dict.IsUserSingleRune(rune);
  }

  MPSegment mp_segment_;
  HMMSegment hmm_segment_;
  PosTagger pos_tagger_;
};

}  // namespace lumo::typing::text::jieba
