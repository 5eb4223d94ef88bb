// MPSegment: cuts a piece along the most probable dictionary path, the
// covering by dictionary words and single runes whose sum of log weights is
// largest; a rune without an entry of its own counts the dictionary's lowest
// weight.
//
// Ownership: the dictionary is borrowed and must outlive the segmenter.
// Thread rules: read-only after construction; every cut keeps its candidate
// graph in a vector of its own or of its caller, so threads may share one
// MPSegment.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tokenizer/jieba/DictTrie.hpp"
#include "tokenizer/jieba/PosTagger.hpp"
#include "tokenizer/jieba/SegmentTagged.hpp"
#include "tokenizer/jieba/Trie.hpp"
#include "tokenizer/jieba/Unicode.hpp"
#include "tokenizer/jieba/limonp/ScratchArray.hpp"

namespace lumo::typing::text::jieba {

class MPSegment : public SegmentTagged {
 public:
  explicit MPSegment(const DictTrie* dict) : dict_(dict) {}
  ~MPSegment() override {}

  // Words of at most MAX_WORD_RUNES runes.
  void Cut(const std::string& sentence,
           std::vector<std::string>& words) const override {
    Cut(sentence, words, MAX_WORD_RUNES);
  }
  // `words`: a list of std::string, Word, WordSpan or WordOffsets; no word
  // longer than `max_word_len` runes.
  template <class Out>
  void Cut(std::string_view sentence, Out& words, size_t max_word_len) const {
    CutSentence(*this, sentence, words, max_word_len);
  }

  // Appends the words of the runes [begin, end), in text order, no word
  // longer than `max_word_len` runes.
  void Cut(const RuneStr* begin, const RuneStr* end,
           std::vector<WordRange>& words, size_t max_word_len) const {
    std::vector<Dag> dags;
    Cut(begin, end, words, max_word_len, dags);
  }

  // The same cut, building the candidate graph in `dags`, whose contents are
  // replaced; a caller cutting many pieces passes the same vector each time
  // so that its storage is reused.
  void Cut(const RuneStr* begin, const RuneStr* end,
           std::vector<WordRange>& words, size_t max_word_len,
           std::vector<Dag>& dags) const {
    if (begin == end) return;
    dict_->Find(begin, end, dags, max_word_len);
    CalcDP(dags);
    CutByDag(begin, end, dags, words);
  }

  // Working storage of the cut below; a caller cutting many pieces passes
  // the same one each time so that its storage is reused. Pieces of up to
  // SHORT_RUNES runes are cut in the scratch itself (about 7.5 KB, so it
  // belongs on the stack).
  struct Scratch {
    static constexpr size_t SHORT_RUNES = 256;
    // The trie's codes of the piece, or of the runes about the one being
    // scored in a ring (a piece of more than FLAT_RUNES runes).
    limonp::ScratchArray<uint32_t, 2 * SHORT_RUNES> codes;
    // Ring of the scores of the runes ahead; at most 512 for a short piece.
    limonp::ScratchArray<double, 2 * SHORT_RUNES> best_weight;
    limonp::ScratchArray<uint16_t, SHORT_RUNES> length;  // runes of the word chosen at each rune
    // The trie cell of the word chosen at each rune (Trie::kNowhere for a
    // rune in no word), where the caller asked for cells.
    limonp::ScratchArray<uint32_t, SHORT_RUNES> cell;
  };

  // Pieces of up to this many runes keep the code of every rune; longer
  // ones keep only those the walks about the rune being scored read.
  static constexpr size_t FLAT_RUNES = size_t{1} << 16;

  // The same cut without the candidate graph: the trie is walked from the
  // last rune back, each candidate scored as it is found against the scores
  // already known for the runes after it. Candidates come in the Dag's
  // order and are compared the same way, so the path is the same. The runes
  // are RuneStr or RunePos records; words gets emplace_back(first, last)
  // for each word, or emplace_back(first, last, cell) with the word's trie
  // cell where the output takes cells (TakesCells).
  template <class Rune, class Words>
  void Cut(const Rune* begin, const Rune* end, Words& words, size_t max_word_len,
           Scratch& scratch) const {
    if (begin == end) return;
    constexpr bool kCells = TakesCells<Words>::value;
    if constexpr (kCells) {
      if (static_cast<size_t>(end - begin) > MOST_CELL_RUNES) {
        WithoutCells<Words> plain{words};
        Cut(begin, end, plain, max_word_len, scratch);
        return;
      }
    }
    ChoosePath<kCells>(begin, end, max_word_len, scratch);
    const size_t n = static_cast<size_t>(end - begin);
    const uint16_t* const length = scratch.length.Get(n);
    if constexpr (kCells) {
      const uint32_t* const cell = scratch.cell.Get(n);
      for (size_t i = 0; i < n; i += length[i]) {
        words.emplace_back(begin + i, begin + i + length[i] - 1, cell[i]);
      }
    } else {
      for (size_t i = 0; i < n; i += length[i]) {
        words.emplace_back(begin + i, begin + i + length[i] - 1);
      }
    }
  }

  // The path of that cut as word lengths: scratch.length[i] is the number
  // of runes of the word chosen at rune i, and the path's words start at 0,
  // length[0], length[0] + length[length[0]], ... The piece must not be
  // empty. Returns the trie's codes of the piece's runes (in the scratch),
  // or null for a piece of more than FLAT_RUNES runes. With kCells,
  // scratch.cell[i] is the trie cell of the word chosen at rune i.
  template <bool kCells = false, class Rune>
  const uint32_t* ChoosePath(const Rune* begin, const Rune* end, size_t max_word_len,
                             Scratch& scratch) const {
    const size_t n = static_cast<size_t>(end - begin);
    // A candidate from rune i ends before i + max_word_len, and the
    // dictionary holds no word longer than MAX_WORD_RUNES, so the scores of
    // the next `reach` runes are all that scoring rune i reads: they are
    // kept in a ring, and a long piece costs the two bytes of its lengths
    // per rune (and, up to FLAT_RUNES, its codes), not a score per rune.
    const size_t reach = std::min(n, std::min(max_word_len, MAX_WORD_RUNES)) + 1;
    size_t ring = 1;
    while (ring < reach + PREFETCH_AHEAD) ring <<= 1;
    const size_t mask = ring - 1;
    const Trie& trie = dict_->GetTrie();
    if (n <= FLAT_RUNES) {
      uint32_t* const codes = scratch.codes.Get(n);
      trie.Encode(begin, end, codes);
      Score<kCells>(n, max_word_len, mask, [codes](size_t j) { return codes[j]; },
                    [](size_t) {}, scratch);
      return codes;
    }
    // The ring also holds the codes of the PREFETCH_AHEAD runes before the
    // one being scored, for the prefetch.
    uint32_t* const codes = scratch.codes.Get(ring);
    size_t coded = n;  // the runes from here on have their codes in the ring
    Score<kCells>(
        n, max_word_len, mask, [codes, mask](size_t j) { return codes[j & mask]; },
        [&](size_t from) {
          while (coded > from) {
            --coded;
            codes[coded & mask] = trie.CodeOf(begin[coded].rune);
          }
        },
        scratch);
    return nullptr;
  }

  // Appends the path chosen in scored `dags`, following best_entry from the
  // first rune.
  void CutByDag(const RuneStr* begin, const RuneStr* /*end*/,
                const std::vector<Dag>& dags,
                std::vector<WordRange>& words) const {
    const size_t n = dags.size();
    size_t i = 0;
    while (i < n) {
      const DictUnit* entry = dags[i].best_entry;
      if (entry != nullptr) {
        const size_t len = entry->runes.size();
        words.emplace_back(begin + i, begin + i + len - 1);
        i += len;
      } else {
        words.emplace_back(begin + i, begin + i);
        ++i;
      }
    }
  }

  bool Tag(const std::string& sentence,
           std::vector<std::pair<std::string, std::string>>& result) const override {
    return pos_tagger_.Tag(sentence, result, *this);
  }

  const DictTrie* GetDictTrie() const override { return dict_; }

 private:
  // Scores from the last rune back: best_weight is the best total weight of
  // the runes from here to the end of the piece. Only a strictly greater
  // score replaces the choice, so among equal scores the candidate listed
  // first, the shortest, stays.
  void CalcDP(std::vector<Dag>& dags) const {
    const double weight_min = dict_->GetWeightMin();
    const size_t n = dags.size();
    for (size_t i = n; i-- > 0;) {
      Dag& dag = dags[i];
      const DictUnit* best_entry = nullptr;
      double best_weight = MIN_SCORE;
      for (const auto& candidate : dag.candidates) {
        const size_t next = candidate.first + 1;
        const double tail = next < n ? dags[next].best_weight : 0.0;
        const double gain =
            candidate.second != nullptr ? candidate.second->weight : weight_min;
        const double score = tail + gain;
        if (score > best_weight) {
          best_entry = candidate.second;
          best_weight = score;
        }
      }
      dag.best_entry = best_entry;
      dag.best_weight = best_weight;
    }
  }

  // The scoring of ChoosePath, from the last rune back: code_at(j) is the
  // code of rune j once code_from(k) has run for some k <= j; the scores
  // are kept in a ring of mask + 1 entries.
  template <bool kCells, class CodeAt, class CodeFrom>
  void Score(size_t n, size_t max_word_len, size_t mask, CodeAt code_at, CodeFrom code_from,
             Scratch& scratch) const {
    double* const best_weight = scratch.best_weight.Get(mask + 1);
    uint16_t* const length = scratch.length.Get(n);
    uint32_t* const cell = kCells ? scratch.cell.Get(n) : nullptr;
    const Trie& trie = dict_->GetTrie();
    best_weight[n & mask] = 0.0;
    const double weight_min = dict_->GetWeightMin();
    // The score of rune i + 1, just computed, stays in a register for the
    // candidate of rune i alone: read back from the ring it would put a
    // store and a load on the chain from each rune's score to the next.
    double next_best = 0.0;
    for (size_t i = n; i-- > 0;) {
      const size_t ahead = i >= PREFETCH_AHEAD ? i - PREFETCH_AHEAD : 0;
      code_from(ahead);
      if (i >= PREFETCH_AHEAD) trie.PrefetchWalk(code_at(ahead), code_at(ahead + 1));
      double best = MIN_SCORE;
      size_t best_last = i;
      uint32_t best_cell = Trie::kNowhere;
      trie.WalkCells(code_at, i, n, max_word_len,
                     [&](size_t j, bool is_word, double weight, uint32_t at) {
                       const double gain = is_word ? weight : weight_min;
                       const double tail = j == i ? next_best : best_weight[(j + 1) & mask];
                       const double score = tail + gain;
                       if (score > best) {
                         best = score;
                         best_last = j;
                         if (kCells) best_cell = at;
                       }
                     });
      best_weight[i & mask] = best;
      next_best = best;
      length[i] = static_cast<uint16_t>(best_last - i + 1);
      if (kCells) cell[i] = best_cell;
    }
  }

  // The walk from rune i starts loading the second cell of the walk from
  // rune i - PREFETCH_AHEAD, so that it has arrived when that walk comes.
  static constexpr size_t PREFETCH_AHEAD = 4;

  const DictTrie* dict_;
  PosTagger pos_tagger_;
};

}  // namespace lumo::typing::text::jieba
