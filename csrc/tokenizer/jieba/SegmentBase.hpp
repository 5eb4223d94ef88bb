// SegmentBase: the root of the segmenter tree. It owns the separator set and
// the sentence-cut frame that every whole-sentence Cut runs on: decode the
// sentence, split it into pieces at the separators, let the segmenter's own
// rune-level cut append words piece by piece, and turn each word into a
// byte slice of the sentence as it comes. A long sentence costs its RunePos
// records (8 bytes a rune), the indices of its separators (4 bytes each)
// and the output; no list of rune ranges is built.
//
// Thread rules: a segmenter is read-only once constructed. A sentence cut
// keeps its decoded runes and every other working datum on the
// calling thread's stack, so any number of threads may cut with one
// segmenter (and one dictionary and model) at once.
//
// Failure: a sentence that is not valid UTF-8 logs "decode failed. " and
// yields no words; cutting never throws except on allocation failure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tokenizer/jieba/PreFilter.hpp"
#include "tokenizer/jieba/Unicode.hpp"
#include "tokenizer/jieba/limonp/Logging.hpp"

namespace lumo::typing::text::jieba {

// Blank, tab, line feed, fullwidth comma, ideographic full stop (9 bytes).
const char* const SPECIAL_SEPARATORS = " \t\n\xEF\xBC\x8C\xE3\x80\x82";

// Floor of every path score: the start value of the maximum-probability pass
// and the value of an emission the HMM does not know.
const double MIN_SCORE = -3.14e100;

// A word as its byte range and its rune range in the sentence.
struct WordOffsets {
  uint32_t byte_offset = 0;
  uint32_t byte_length = 0;
  uint32_t rune_offset = 0;  // index of its first rune in the decoded sentence
  uint32_t rune_length = 0;
};

// Whether an output of words takes each word's trie cell along with it:
// a rune-level cut's output then gets emplace_back(first, last, cell) for
// the words it finds in the dictionary, and a sentence-level output
// push_back(span, cell), instead of the forms without the cell. Outputs say
// so with a constant kTakesCells.
template <class Words, class = void>
struct TakesCells : std::false_type {};
template <class Words>
struct TakesCells<Words, std::void_t<decltype(Words::kTakesCells)>>
    : std::bool_constant<Words::kTakesCells> {};

// Pieces of more runes than this are cut without the cells of their words,
// which would cost four bytes a rune more while the piece is cut.
const size_t MOST_CELL_RUNES = 4096;

// An output seen without its cells: every word goes to it as
// emplace_back(first, last).
template <class Words>
struct WithoutCells {
  Words& words;
  template <class Rune>
  void emplace_back(const Rune* first, const Rune* last) {
    words.emplace_back(first, last);
  }
};

class SegmentBase {
 public:
  // Throws std::runtime_error (after a FATAL line) if the separator list
  // cannot be installed.
  SegmentBase() { XCHECK(ResetSeparators(SPECIAL_SEPARATORS)); }
  virtual ~SegmentBase() {}

  // Whole-sentence cut with the segmenter's default options; `words` is
  // replaced by the words in text order.
  virtual void Cut(const std::string& sentence,
                   std::vector<std::string>& words) const = 0;

  // Makes the separator set the runes of `chars`. Returns false after an
  // ERROR line when `chars` does not decode (the set stays empty) or holds a
  // rune twice (the runes before the repeat stay in the set).
  bool ResetSeparators(const std::string& chars) {
    const bool done = InsertSeparators(chars);
    separator_set_ = SeparatorSet(separators_);
    return done;
  }

 protected:
  // The sentence-cut frame over a segmenter's own rune-level cut,
  // segment.Cut(begin, end, words, options..., scratch), which appends the
  // words of the piece [begin, end) through words.emplace_back(first, last).
  // Each word goes to `out` as it comes, which is replaced by the words of
  // the sentence: a std::vector of std::string, Word, WordOffsets or
  // WordSpan, or any type with clear(), reserve(n) and push_back(WordSpan).
  // The sentence is only read, so it may be any caller's bytes.
  template <class Segment, class Out, class... Options>
  void CutSentence(const Segment& segment, std::string_view sentence, Out& out,
                   Options... options) const {
    typename Segment::Scratch scratch;
    CutSentence(sentence, out, [&](const RunePos* begin, const RunePos* end, auto& words) {
      segment.Cut(begin, end, words, options..., scratch);
    });
  }

  // The same frame around any piece cut: piece_cut(begin, end, words).
  template <class Out, class PieceCut>
  void CutSentence(std::string_view sentence, Out& out, PieceCut&& piece_cut) const {
    const auto start = [&](size_t runes) {
      out.clear();
      // A normal cut makes at most one word per rune, so the list never
      // regrows (a search cut may add some).
      out.reserve(runes);
    };
    if constexpr (TakesCells<Out>::value) {
      CutSentenceWords(
          sentence, piece_cut,
          [&](const RunePos*, const RunePos* first, const RunePos* last, auto... cell) {
            out.push_back(SpanOf(first, last), cell...);
          },
          start);
    } else {
      CutSentenceWords(
          sentence, piece_cut,
          [&](const RunePos* base, const RunePos* first, const RunePos* last) {
            Put(out, sentence, base, first, last);
          },
          start);
    }
  }

  // The frame handing each word to on_word(base, first, last): its first
  // and last runes in the decoded sentence that starts at base, which lives
  // as long as the call. start(runes) comes first, with the number of runes
  // of the sentence (0 when it does not decode).
  template <class PieceCut, class OnWord, class Start>
  void CutSentenceWords(std::string_view sentence, PieceCut&& piece_cut, OnWord&& on_word,
                        Start&& start) const {
    PreFilterOf<RunePos> pre_filter(separator_set_, sentence);
    start(pre_filter.RuneCount());
    Words<OnWord> words{pre_filter.Begin(), on_word};
    while (pre_filter.HasMore()) {
      const PreFilterOf<RunePos>::Span span = pre_filter.Next();
      piece_cut(span.begin, span.end, words);
    }
  }

  // The bytes of the sentence that the runes [first, last] of a word cover.
  static WordSpan SpanOf(const RunePos* first, const RunePos* last) {
    WordSpan span;
    span.byte_offset = first->byte_offset;
    span.byte_length = (last + 1)->byte_offset - first->byte_offset;
    return span;
  }

  // One word given by its runes, appended to each kind of output.
  static void Put(std::vector<std::string>& out, std::string_view sentence, const RunePos*,
                  const RunePos* first, const RunePos* last) {
    const WordSpan span = SpanOf(first, last);
    out.emplace_back(sentence.data() + span.byte_offset, span.byte_length);
  }
  static void Put(std::vector<Word>& out, std::string_view sentence, const RunePos* base,
                  const RunePos* first, const RunePos* last) {
    const WordOffsets offsets = OffsetsOf(base, first, last);
    Word word;
    word.text.assign(sentence.data() + offsets.byte_offset, offsets.byte_length);
    word.byte_offset = offsets.byte_offset;
    word.rune_offset = offsets.rune_offset;
    word.rune_count = offsets.rune_length;
    out.push_back(std::move(word));
  }
  static void Put(std::vector<WordOffsets>& out, std::string_view, const RunePos* base,
                  const RunePos* first, const RunePos* last) {
    out.push_back(OffsetsOf(base, first, last));
  }
  template <class Out>
  static void Put(Out& out, std::string_view, const RunePos*, const RunePos* first,
                  const RunePos* last) {
    out.push_back(SpanOf(first, last));
  }

  static WordOffsets OffsetsOf(const RunePos* base, const RunePos* first, const RunePos* last) {
    const WordSpan span = SpanOf(first, last);
    WordOffsets offsets;
    offsets.byte_offset = span.byte_offset;
    offsets.byte_length = span.byte_length;
    offsets.rune_offset = static_cast<uint32_t>(first - base);
    offsets.rune_length = static_cast<uint32_t>(last - first) + 1;
    return offsets;
  }

  std::unordered_set<uint32_t> separators_;

 private:
  bool InsertSeparators(const std::string& chars) {
    separators_.clear();
    RuneStrArray runes;
    if (!DecodeRunesInString(chars, runes)) {
      XLOG(ERROR) << "decode " << chars << " failed";
      return false;
    }
    for (const RuneStr& r : runes) {
      if (!separators_.insert(r.rune).second) {
        XLOG(ERROR) << chars.substr(r.byte_offset, r.byte_length)
                    << " already exists";
        return false;
      }
    }
    return true;
  }

  SeparatorSet separator_set_;  // separators_ as the splitter tests them

  // The output a rune-level cut appends to: every word straight to on_word,
  // with its trie cell where on_word takes one.
  template <class OnWord>
  struct Words {
    static constexpr bool kTakesCells =
        std::is_invocable_v<OnWord&, const RunePos*, const RunePos*, const RunePos*, uint32_t>;
    const RunePos* base;
    OnWord& on_word;
    void emplace_back(const RunePos* first, const RunePos* last) { on_word(base, first, last); }
    void emplace_back(const RunePos* first, const RunePos* last, uint32_t cell) {
      on_word(base, first, last, cell);
    }
  };
};

}  // namespace lumo::typing::text::jieba
