// HMMSegment: groups runes into words without a dictionary. ASCII runs are
// cut by fixed character-class rules (a letter run takes in digits, a number
// run takes in points, any other ASCII rune stands alone); each run of
// non-ASCII runes between them is labelled B/E/M/S by Viterbi over the
// four-state model and cut after every E and S.
//
// Ownership: the model (and the trie, when one is given) is borrowed and
// must outlive the segmenter.
// Thread rules: read-only after construction; the Viterbi tables belong to
// each call, so threads may share one HMMSegment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tokenizer/jieba/HMMModel.hpp"
#include "tokenizer/jieba/SegmentBase.hpp"
#include "tokenizer/jieba/Trie.hpp"
#include "tokenizer/jieba/Unicode.hpp"

namespace lumo::typing::text::jieba {

class HMMSegment : public SegmentBase {
 public:
  explicit HMMSegment(const HMMModel* model) : hmm_model_(model) { ReadTransitions(); }

  // A segmenter that reads the emissions of the runes `trie` codes from a
  // table in code order: it keeps the values of frequent runes close
  // together, where the model's hash map spreads them over the whole map.
  // Callers that have the codes at hand pass them (Cut with codes).
  HMMSegment(const HMMModel* model, const Trie* trie) : hmm_model_(model), trie_(trie) {
    ReadTransitions();
    code_emissions_.resize(trie->CodeCount() + 1);
    // Every coded rune, far fewer than the runes the model knows; the
    // others keep MIN_SCORE, as a lookup would give them.
    trie->ForEachCode([&](uint32_t rune, uint32_t code) {
      model->LookupEmitProbs(rune, MIN_SCORE, code_emissions_[code].prob);
    });
  }
  ~HMMSegment() override {}

  void Cut(const std::string& sentence,
           std::vector<std::string>& words) const override {
    CutSentence(*this, sentence, words);
  }
  // `words`: a list of std::string, Word, WordSpan or WordOffsets.
  template <class Out>
  void Cut(std::string_view sentence, Out& words) const {
    CutSentence(*this, sentence, words);
  }

  // Appends the words of the runes [begin, end) (RuneStr or RunePos
  // records), in text order, through words.emplace_back(first, last).
  // `codes`, when not null, holds the trie's code of each of these runes
  // (only for a segmenter constructed with that trie).
  template <class Rune, class Words>
  void Cut(const Rune* begin, const Rune* end, Words& words,
           const uint32_t* codes = nullptr) const {
    const Rune* left = begin;  // start of the pending non-ASCII run
    const Rune* cur = begin;
    while (cur != end) {
      if (cur->rune > 0x7F) {
        ++cur;
        continue;
      }
      if (left != cur) InternalCut(left, cur, words, CodesAt(codes, left - begin));
      const Rune* const stop = AsciiWordEnd(cur, end);
      words.emplace_back(cur, stop - 1);
      left = cur = stop;
    }
    if (left != end) InternalCut(left, end, words, CodesAt(codes, left - begin));
  }

  // The same cut in one pass over the runes: Viterbi labels the non-ASCII
  // runes up to the next ASCII one as it goes, so the run is not scanned
  // for ASCII runes first. Out of line, with Viterbi inside it, so that
  // the caller's frame stays small.
  template <class Rune, class Words>
  [[gnu::noinline]] void CutRun(const Rune* begin, const Rune* end, Words& words,
                                const uint32_t* codes) const {
    if (!word_transitions_) {
      Cut(begin, end, words, codes);
      return;
    }
    const size_t n = static_cast<size_t>(end - begin);
    StateTable states(n);
    size_t x = 0;
    while (x < n) {
      if (begin[x].rune <= 0x7F) {
        const Rune* const stop = AsciiWordEnd(begin + x, end);
        words.emplace_back(begin + x, stop - 1);
        x = static_cast<size_t>(stop - begin);
        continue;
      }
      const size_t labelled =
          RunWordViterbi<true>(begin + x, CodesAt(codes, x), n - x, states.data() + x);
      AppendWords(begin + x, labelled, states.data() + x, words);
      x += labelled;
    }
  }

  // The sentence frame's form of that cut; the HMM keeps no working
  // storage from one piece to the next.
  struct Scratch {};
  template <class Rune, class Words>
  void Cut(const Rune* begin, const Rune* end, Words& words, Scratch&) const {
    Cut(begin, end, words);
  }

  // Cuts a non-empty run by the model alone: a word ends at every rune
  // labelled E or S.
  template <class Rune, class Words>
  void InternalCut(const Rune* begin, const Rune* end, Words& words,
                   const uint32_t* codes = nullptr) const {
    const size_t n = static_cast<size_t>(end - begin);
    StateTable states(n);
    Label(begin, codes, n, states.data());
    AppendWords(begin, n, states.data(), words);
  }

  // Labels a non-empty run with its most probable state sequence; `status`
  // becomes one state number (B 0, E 1, M 2, S 3) per rune.
  void Viterbi(const RuneStr* begin, const RuneStr* end,
               std::vector<size_t>& status) const {
    const size_t n = static_cast<size_t>(end - begin);
    status.resize(n);
    if (n == 0) return;
    StateTable states(n);
    Label(begin, nullptr, n, states.data());
    for (size_t x = 0; x < n; ++x) status[x] = states.data()[x];
  }

 private:
  // One byte per rune: the four back-pointers of the rune's column (two
  // bits per state) while Viterbi runs forward, then the rune's state once
  // it has traced back. Runs up to STACK_RUNES runes keep it on the stack.
  // This is all the per-rune memory a run costs: scores are kept for the
  // previous column only.
  class StateTable {
   public:
    // Inline, as every run builds one: only the allocation is out of line.
    [[gnu::always_inline]] explicit StateTable(size_t n) {
      if (n > STACK_RUNES) Allocate(n);
    }
    StateTable(const StateTable&) = delete;
    StateTable& operator=(const StateTable&) = delete;
    uint8_t* data() { return data_; }

   private:
    [[gnu::noinline]] void Allocate(size_t n) {
      heap_.reset(new uint8_t[n]);
      data_ = heap_.get();
    }

    static constexpr size_t STACK_RUNES = 64;
    uint8_t stack_[STACK_RUNES];
    uint8_t* data_ = stack_;
    std::unique_ptr<uint8_t[]> heap_;
  };

  struct CodeEmissions {
    double prob[HMMModel::STATUS_SUM] = {MIN_SCORE, MIN_SCORE, MIN_SCORE, MIN_SCORE};
  };

  static const uint32_t* CodesAt(const uint32_t* codes, ptrdiff_t offset) {
    return codes != nullptr ? codes + offset : nullptr;
  }

  // The emissions of rune x of a run in the four states, as LookupEmitProbs
  // gives them; codes as for Cut. Without codes the rune is coded here when
  // the segmenter has a trie.
  template <class Rune>
  [[gnu::always_inline]] void Emissions(const Rune* begin, const uint32_t* codes, size_t x,
                                        double (&out)[HMMModel::STATUS_SUM]) const {
    const uint32_t code = codes != nullptr   ? codes[x]
                          : trie_ != nullptr ? trie_->CodeOf(begin[x].rune)
                                             : Trie::NO_CODE;
    if (code != Trie::NO_CODE) {
      const CodeEmissions& e = code_emissions_[code];
      for (size_t s = 0; s < HMMModel::STATUS_SUM; ++s) out[s] = e.prob[s];
      return;
    }
    hmm_model_->LookupEmitProbs(begin[x].rune, MIN_SCORE, out);
  }

  static bool IsLetter(uint32_t r) {
    return (r >= 'A' && r <= 'Z') || (r >= 'a' && r <= 'z');
  }
  static bool IsDigit(uint32_t r) { return r >= '0' && r <= '9'; }

  // The end of the ASCII word that starts at the ASCII rune `first`: a
  // letter run takes in digits, a number run takes in points, any other
  // ASCII rune stands alone.
  template <class Rune>
  static const Rune* AsciiWordEnd(const Rune* first, const Rune* end) {
    const uint32_t rune = first->rune;
    const Rune* stop = first + 1;
    if (IsLetter(rune)) {
      while (stop != end && (IsLetter(stop->rune) || IsDigit(stop->rune))) ++stop;
    } else if (IsDigit(rune)) {
      while (stop != end && (IsDigit(stop->rune) || stop->rune == '.')) ++stop;
    }
    return stop;
  }

  template <class Rune, class Words>
  static void AppendWords(const Rune* begin, size_t n, const uint8_t* status, Words& words) {
    const Rune* left = begin;
    for (size_t i = 0; i < n; ++i) {
      if (status[i] % 2 == 1) {  // E or S ends a word
        words.emplace_back(left, begin + i);
        left = begin + i + 1;
      }
    }
  }

  // Viterbi over n >= 1 runes; `states` (n bytes) ends holding the state of
  // every rune. A later candidate replaces an earlier one only when strictly
  // greater, so ties keep the lowest previous state; a cell nothing beats
  // keeps MIN_SCORE and the back-pointer E, which carries unknown runes
  // through the run.
  template <class Rune>
  void Label(const Rune* begin, const uint32_t* codes, size_t n, uint8_t* states) const {
    if (word_transitions_) {
      RunWordViterbi(begin, codes, n, states);
    } else {
      RunViterbi(begin, codes, n, states);
    }
  }

  template <class Rune>
  [[gnu::noinline]] void RunViterbi(const Rune* begin, const uint32_t* codes, size_t n,
                                    uint8_t* states) const {
    constexpr size_t kStates = HMMModel::STATUS_SUM;
    const HMMModel& model = *hmm_model_;
    double emits[kStates];
    double previous[kStates];
    double score[kStates];

    Emissions(begin, codes, 0, emits);
    for (size_t y = 0; y < kStates; ++y) score[y] = model.initProb[y] + emits[y];
    states[0] = 0;  // no back-pointers in the first column
    for (size_t x = 1; x < n; ++x) {
      for (size_t y = 0; y < kStates; ++y) previous[y] = score[y];
      Emissions(begin, codes, x, emits);
      // The previous states in the outer loop and the four states of the
      // column side by side, every choice a select: the same sums in the
      // same order as one state at a time, and the same strict comparison
      // from the lowest previous state up, without a branch per candidate.
      double best[kStates];
      uint32_t from[kStates];
      for (size_t y = 0; y < kStates; ++y) {
        best[y] = MIN_SCORE;
        from[y] = HMMModel::E;
      }
      for (size_t p = 0; p < kStates; ++p) {
        const double prev = previous[p];
        const double* const trans = model.transitionProb[p];
        for (size_t y = 0; y < kStates; ++y) {
          const double t = (prev + trans[y]) + emits[y];
          const bool better = t > best[y];
          best[y] = better ? t : best[y];
          from[y] = better ? static_cast<uint32_t>(p) : from[y];
        }
      }
      uint32_t back = 0;
      for (size_t y = 0; y < kStates; ++y) {
        score[y] = best[y];
        back |= from[y] << (2 * y);
      }
      states[x] = static_cast<uint8_t>(back);
    }

    TraceBack(score, n, states);
  }

  // Only E or S may end a run; E wins ties (a NaN on either side gives S).
  static void TraceBack(const double (&score)[HMMModel::STATUS_SUM], size_t n, uint8_t* states) {
    uint32_t state = score[HMMModel::E] >= score[HMMModel::S] ? HMMModel::E : HMMModel::S;
    for (size_t x = n; x-- > 0;) {
      const uint32_t back = states[x];
      states[x] = static_cast<uint8_t>(state);
      state = back >> (2 * state) & 3u;
    }
  }

  // RunViterbi for a model of words (word_transitions_), where each state
  // weighs only its two possible previous states, first[y] and then
  // second[y] below: the other two cannot beat MIN_SCORE, so leaving them
  // out changes no choice. The four states are two vectors of two, B E and
  // M S, and every sum is the one RunViterbi makes, in the same order.
  //
  // With kToAscii it stops before the first ASCII rune after the first
  // rune and labels only the runes before it; returns how many it labelled.
  template <bool kToAscii = false, class Rune>
  [[gnu::always_inline]] size_t RunWordViterbi(const Rune* begin, const uint32_t* codes, size_t n,
                                               uint8_t* states) const {
    typedef double Pair __attribute__((vector_size(16)));
    typedef int64_t Mask __attribute__((vector_size(16)));
    // a > b ? a : b in each lane, which is what the SSE2 maximum gives.
    const auto larger = [](Pair a, Pair b) -> Pair {
#if defined(__SSE2__)
      return _mm_max_pd(a, b);
#else
      return a > b ? a : b;
#endif
    };
    const auto load = [](const double* p) {
      Pair v;
      std::memcpy(&v, p, sizeof v);
      return v;
    };
    // The back-pointer of each state, already shifted to its two bits.
    constexpr int64_t B = HMMModel::B, E = HMMModel::E, M = HMMModel::M, S = HMMModel::S;
    const Mask first_lo = {E, B << 2}, first_hi = {B << 4, E << 6};    // B <- E, E <- B, M <- B, S <- E
    const Mask second_lo = {S, M << 2}, second_hi = {M << 4, S << 6};  // B <- S, E <- M, M <- M, S <- S
    const Mask none_lo = {E, E << 2}, none_hi = {E << 4, E << 6};
    const Pair floor = {MIN_SCORE, MIN_SCORE};
    const Pair first_trans_lo = load(word_trans_[0]), first_trans_hi = load(word_trans_[0] + 2);
    const Pair second_trans_lo = load(word_trans_[1]), second_trans_hi = load(word_trans_[1] + 2);

    double emits[HMMModel::STATUS_SUM];
    Emissions(begin, codes, 0, emits);
    double start[HMMModel::STATUS_SUM];
    for (size_t y = 0; y < HMMModel::STATUS_SUM; ++y) start[y] = hmm_model_->initProb[y] + emits[y];
    Pair lo = load(start), hi = load(start + 2);  // the scores of B E and of M S
    states[0] = 0;
    size_t x = 1;
    for (; x < n; ++x) {
      if (kToAscii && begin[x].rune <= 0x7F) break;
      Emissions(begin, codes, x, emits);
      const Pair emit_lo = load(emits), emit_hi = load(emits + 2);
      const Pair first_prev_lo = {lo[1], lo[0]};  // E B
      const Pair second_prev_lo = {hi[1], hi[0]};  // S M
      const Pair t1_lo = (first_prev_lo + first_trans_lo) + emit_lo;
      const Pair t1_hi = (lo + first_trans_hi) + emit_hi;  // from B E
      const Pair t2_lo = (second_prev_lo + second_trans_lo) + emit_lo;
      const Pair t2_hi = (hi + second_trans_hi) + emit_hi;  // from M S
      // The scores go on as a > b ? a : b, which is one maximum instruction
      // on the chain from a column to the next (where a select built from
      // the comparison's mask is three); the masks only make the
      // back-pointers, off that chain.
      const Pair best_lo = larger(t1_lo, floor), best_hi = larger(t1_hi, floor);
      lo = larger(t2_lo, best_lo);
      hi = larger(t2_hi, best_hi);
      const Mask c1_lo = t1_lo > floor, c1_hi = t1_hi > floor;
      const Mask c2_lo = t2_lo > best_lo, c2_hi = t2_hi > best_hi;
      const Mask from_lo = (c2_lo & second_lo) | (~c2_lo & ((c1_lo & first_lo) | (~c1_lo & none_lo)));
      const Mask from_hi = (c2_hi & second_hi) | (~c2_hi & ((c1_hi & first_hi) | (~c1_hi & none_hi)));
      const Mask from = from_lo | from_hi;
      states[x] = static_cast<uint8_t>(from[0] | from[1]);
    }
    const double score[HMMModel::STATUS_SUM] = {lo[0], lo[1], hi[0], hi[1]};
    TraceBack(score, x, states);
    return x;
  }

  // Whether the model is one of words, where B and M go on only to E or M
  // and E and S only to B or S: every other transition at most MIN_SCORE,
  // and no start, transition or emission value above 0 (nor a NaN). A
  // candidate through such a transition then sums to at most MIN_SCORE and
  // never strictly beats a cell's start value, so Viterbi may skip it.
  // Fills word_trans_ with the transitions from each state's two possible
  // previous states.
  void ReadTransitions() {
    const HMMModel& model = *hmm_model_;
    constexpr uint32_t B = HMMModel::B, E = HMMModel::E, M = HMMModel::M, S = HMMModel::S;
    const uint32_t first[HMMModel::STATUS_SUM] = {E, B, B, E};  // of B, E, M and S
    const uint32_t second[HMMModel::STATUS_SUM] = {S, M, M, S};
    const auto at_most_zero = [](double v) { return v <= 0.0; };
    bool words = true;
    for (uint32_t y = 0; y < HMMModel::STATUS_SUM; ++y) {
      words = words && at_most_zero(model.initProb[y]);
      for (uint32_t p = 0; p < HMMModel::STATUS_SUM; ++p) {
        const double t = model.transitionProb[p][y];
        const bool possible = p == first[y] || p == second[y];
        words = words && (possible ? at_most_zero(t) : t <= MIN_SCORE);
      }
      word_trans_[0][y] = model.transitionProb[first[y]][y];
      word_trans_[1][y] = model.transitionProb[second[y]][y];
    }
    word_transitions_ = words && model.emissions_at_most_zero;
  }

  const HMMModel* hmm_model_;
  const Trie* trie_ = nullptr;                 // codes the runes of code_emissions_
  std::vector<CodeEmissions> code_emissions_;  // by code; empty without a trie
  bool word_transitions_ = false;              // see ReadTransitions
  double word_trans_[2][HMMModel::STATUS_SUM] = {};
};

}  // namespace lumo::typing::text::jieba
