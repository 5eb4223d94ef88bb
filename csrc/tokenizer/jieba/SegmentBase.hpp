// SegmentBase: the root of the segmenter tree. It owns the separator set and
// the sentence-cut frame that every whole-sentence Cut runs on: decode the
// sentence, split it into pieces at the separators, let the segmenter's own
// rune-level cut append word ranges piece by piece, and turn the ranges back
// into byte slices of the sentence.
//
// Thread rules: a segmenter is read-only once constructed. A sentence cut
// keeps its decoded runes, ranges and every other working datum on the
// calling thread's stack, so any number of threads may cut with one
// segmenter (and one dictionary and model) at once.
//
// Failure: a sentence that is not valid UTF-8 logs "decode failed. " and
// yields no words; cutting never throws except on allocation failure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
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

 protected:
  // The sentence-cut frame. `piece_cut(begin, end, ranges)` appends the word
  // ranges of the piece [begin, end); the ranges become Words of `sentence`.
  // The functor lives for the whole sentence, so it may keep working storage
  // from one piece to the next.
  template <class PieceCut>
  void CutSentence(const std::string& sentence, std::vector<Word>& words,
                   PieceCut&& piece_cut) const {
    PreFilter pre_filter(separators_, sentence);
    std::vector<WordRange> ranges;
    CollectRanges(sentence, pre_filter, piece_cut, ranges);
    words.clear();
    words.reserve(ranges.size());
    GetWordsFromWordRanges(sentence, ranges, words);
  }

  // The same frame ending in word texts. The texts are sliced straight from
  // the sentence, which gives exactly the texts of the Words above without
  // building and copying them first.
  template <class PieceCut>
  void CutSentence(const std::string& sentence, std::vector<std::string>& words,
                   PieceCut&& piece_cut) const {
    PreFilter pre_filter(separators_, sentence);
    std::vector<WordRange> ranges;
    CollectRanges(sentence, pre_filter, piece_cut, ranges);
    words.resize(ranges.size());
    for (size_t i = 0; i < ranges.size(); ++i) {
      const WordSpan span = SpanOf(ranges[i]);
      words[i].assign(sentence, span.byte_offset, span.byte_length);
    }
  }

  // The same frame ending in byte ranges of the sentence, for callers that
  // make their own strings from them (the Python binding); the sentence is
  // only read, so it may be any caller's bytes.
  template <class PieceCut>
  void CutSentence(std::string_view sentence, std::vector<WordSpan>& words,
                   PieceCut&& piece_cut) const {
    PreFilter pre_filter(separators_, sentence);
    std::vector<WordRange> ranges;
    CollectRanges(sentence, pre_filter, piece_cut, ranges);
    words.resize(ranges.size());
    for (size_t i = 0; i < ranges.size(); ++i) words[i] = SpanOf(ranges[i]);
  }

  // The same frame ending in byte and rune ranges of the sentence.
  template <class PieceCut>
  void CutSentence(std::string_view sentence, std::vector<WordOffsets>& words,
                   PieceCut&& piece_cut) const {
    CutSentenceRanges(sentence, piece_cut, [&](const std::vector<WordRange>& ranges) {
      words.resize(ranges.size());
      for (size_t i = 0; i < ranges.size(); ++i) SetFrom(ranges[i], words[i]);
    });
  }

  // The frame handing the word ranges to `use(ranges)` while the decoded
  // sentence they point into is still alive.
  template <class PieceCut, class Use>
  void CutSentenceRanges(std::string_view sentence, PieceCut&& piece_cut,
                         Use&& use) const {
    PreFilter pre_filter(separators_, sentence);
    std::vector<WordRange> ranges;
    CollectRanges(sentence, pre_filter, piece_cut, ranges);
    use(static_cast<const std::vector<WordRange>&>(ranges));
  }

  static void SetFrom(const WordRange& range, WordSpan& out) { out = SpanOf(range); }
  static void SetFrom(const WordRange& range, WordOffsets& out) { out = OffsetsOf(range); }

  static WordOffsets OffsetsOf(const WordRange& range) {
    const WordSpan span = SpanOf(range);
    WordOffsets offsets;
    offsets.byte_offset = span.byte_offset;
    offsets.byte_length = span.byte_length;
    offsets.rune_offset = range.first->rune_offset;
    offsets.rune_length =
        range.last->rune_offset + range.last->rune_count - range.first->rune_offset;
    return offsets;
  }

  std::unordered_set<uint32_t> separators_;

  // The bytes of the sentence that the runes [first, last] of a word cover.
  static WordSpan SpanOf(const WordRange& range) {
    WordSpan span;
    span.byte_offset = range.first->byte_offset;
    span.byte_length = range.last->byte_offset + range.last->byte_length - span.byte_offset;
    return span;
  }

 private:
  template <class PieceCut>
  static void CollectRanges(std::string_view /*sentence*/, PreFilter& pre_filter,
                            PieceCut& piece_cut,
                            std::vector<WordRange>& ranges) {
    // A normal cut makes at most one word per rune, so the list never
    // regrows (a search cut may add some).
    ranges.reserve(pre_filter.RuneCount());
    while (pre_filter.HasMore()) {
      const PreFilter::Span span = pre_filter.Next();
      piece_cut(span.begin, span.end, ranges);
    }
  }
};

}  // namespace lumo::typing::text::jieba
