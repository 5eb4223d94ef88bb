// FullSegment: lists every dictionary word of two or more runes that occurs
// in a piece, overlapping ones included, ordered by start and then by end,
// and fills the gaps with the single runes no listed word covers.
//
// Ownership: the dictionary is borrowed and must outlive the segmenter.
// Thread rules: read-only after construction; the candidate graph is local to
// each call.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tokenizer/jieba/DictTrie.hpp"
#include "tokenizer/jieba/SegmentBase.hpp"
#include "tokenizer/jieba/Trie.hpp"
#include "tokenizer/jieba/Unicode.hpp"

namespace lumo::typing::text::jieba {

class FullSegment : public SegmentBase {
 public:
  explicit FullSegment(const DictTrie* dict) : dict_(dict) {}
  ~FullSegment() override {}

  void Cut(const std::string& sentence,
           std::vector<std::string>& words) const override {
    CutSentence(*this, sentence, words);
  }
  // `words`: a list of std::string, Word, WordSpan or WordOffsets.
  template <class Out>
  void Cut(std::string_view sentence, Out& words) const {
    CutSentence(*this, sentence, words);
  }

  // Appends the full-cut words of the runes [begin, end).
  void Cut(const RuneStr* begin, const RuneStr* end,
           std::vector<WordRange>& words) const {
    Scratch scratch;
    Cut(begin, end, words, scratch);
  }

  // Working storage of the cut below; a caller cutting many pieces passes
  // the same one each time so that its storage is reused.
  struct Scratch {
    std::vector<uint32_t> codes;  // the trie's codes of the piece's runes
    std::vector<size_t> ends;     // last runes of the longer words at one rune
  };

  // The same cut without the candidate graph: the trie is walked from each
  // rune in turn, which finds the Dag's candidates in the Dag's order, so
  // the words are the same while the working memory stays that of one
  // position. The runes are RuneStr or RunePos records; words gets
  // emplace_back(first, last) for each word.
  template <class Rune, class Words>
  void Cut(const Rune* begin, const Rune* end, Words& words, Scratch& scratch) const {
    const size_t n = static_cast<size_t>(end - begin);
    if (n == 0) return;
    if (scratch.codes.size() < n) scratch.codes.resize(n);
    const Trie& trie = dict_->GetTrie();
    trie.Encode(begin, end, scratch.codes.data());
    std::vector<size_t>& ends = scratch.ends;
    size_t covered = 0;
    for (size_t i = 0; i < n; ++i) {
      ends.clear();
      trie.Walk(scratch.codes.data(), i, n, MAX_WORD_RUNES, [&](size_t j, bool, double) {
        if (j > i) ends.push_back(j);
      });
      if (ends.empty() && covered <= i) words.emplace_back(begin + i, begin + i);
      covered = std::max(covered, i + 1);
      for (const size_t j : ends) {
        words.emplace_back(begin + i, begin + j);
        covered = std::max(covered, j + 1);
      }
    }
  }

  // The same cut, building the candidate graph in `dags`, whose contents are
  // replaced; a caller cutting many pieces passes the same vector each time
  // so that its storage is reused.
  void Cut(const RuneStr* begin, const RuneStr* end,
           std::vector<WordRange>& words, std::vector<Dag>& dags) const {
    if (begin == end) return;
    dict_->Find(begin, end, dags, MAX_WORD_RUNES);
    // One past the last rune covered by any candidate seen so far. A rune is
    // listed alone only where no longer word starts and nothing earlier
    // reaches it.
    size_t covered = 0;
    for (size_t i = 0; i < dags.size(); ++i) {
      const auto& candidates = dags[i].candidates;
      const bool only_rune = candidates.size() == 1;
      for (const auto& candidate : candidates) {
        const size_t len =
            candidate.second != nullptr ? candidate.second->runes.size() : 1;
        if (len >= 2 || (only_rune && covered <= i)) {
          words.emplace_back(begin + i, begin + candidate.first);
        }
        covered = std::max(covered, i + len);
      }
    }
  }

 private:
  const DictTrie* dict_;
};

}  // namespace lumo::typing::text::jieba
