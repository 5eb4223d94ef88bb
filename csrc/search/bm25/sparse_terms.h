// The terms the sparse encoder counts in a text: the words of a cut without
// whitespace, punctuation and (optionally) stop words, and optionally the
// character bigrams of the text's runs of non-ASCII letters, so that a name
// the cut splits two ways in a query and in its passage still matches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "search/bm25/term_statistics.h"
#include "tokenizer/jieba/LineWriter.hpp"
#include "tokenizer/jieba/Unicode.hpp"

namespace lumo::typing::text {

// Punctuation and symbols: ASCII punctuation and controls, the Latin-1
// signs, the general punctuation, currency, arrow, mathematical, technical,
// box and shape blocks, CJK symbols and punctuation, the full-width forms'
// punctuation and the pictographs. A word made only of these (and
// whitespace) is no term, and a bigram never spans one.
inline bool IsPunctuationRune(uint32_t c) {
  if (c < 0x80) {
    return c < 0x30 || (c > 0x39 && c < 0x41) || (c > 0x5A && c < 0x61) || c > 0x7A;
  }
  if (c < 0x100) {
    return (c < 0xC0 && c != 0xAA && c != 0xB2 && c != 0xB3 && c != 0xB5 && c != 0xB9 &&
            c != 0xBA) ||
           c == 0xD7 || c == 0xF7;
  }
  if (c >= 0x2000 && c <= 0x2BFF) return !(c >= 0x2070 && c <= 0x209F) && !(c >= 0x2100 && c <= 0x218F);
  if (c >= 0x2E00 && c <= 0x2E7F) return true;
  if (c >= 0x3000 && c <= 0x303F) return c < 0x3005 || c > 0x3007;
  if (c >= 0xFE10 && c <= 0xFE6F) return !(c >= 0xFE20 && c <= 0xFE2F);
  if (c >= 0xFF00 && c <= 0xFF65) {
    return c <= 0xFF0F || (c >= 0xFF1A && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40) ||
           c >= 0xFF5B;
  }
  return c >= 0x1F000 && c <= 0x1FAFF;
}

// A rune that may stand in a bigram: not ASCII, not whitespace, not
// punctuation.
inline bool IsBigramRune(uint32_t c) {
  return c >= 0x80 && !jieba::IsWhitespaceRune(c) && !IsPunctuationRune(c);
}

// Whether every rune of `word` is whitespace or punctuation (true for an
// empty word).
inline bool IsPunctuationWord(std::string_view word) {
  const auto* s = reinterpret_cast<const unsigned char*>(word.data());
  size_t i = 0;
  while (i < word.size()) {
    uint32_t rune = 0;
    const uint32_t n = jieba::DecodeOneRune(s + i, word.size() - i, rune);
    if (n == 0) return false;
    if (!jieba::IsWhitespaceRune(rune) && !IsPunctuationRune(rune)) return false;
    i += n;
  }
  return true;
}

// A set of words to leave out, found by the key their Term has anyway.
// Views of texts that outlive the set.
class StopWords {
 public:
  void Add(std::string_view word) {
    const Term term(word, false);
    if (Contains(term)) return;
    table_.Insert(term.key, static_cast<uint32_t>(words_.size()));
    words_.push_back(word);
  }
  bool Contains(const Term& word) const {
    return table_.Find(word.key, [&](uint32_t id) { return words_[id] == word.text; }) >= 0;
  }
  bool empty() const { return words_.empty(); }

 private:
  FlatIds table_;
  std::vector<std::string_view> words_;
};

struct TermOptions {
  const StopWords* stop_words = nullptr;
  bool bigrams = false;
};

// Working storage of one thread, reused from text to text.
struct TermScratch {
  std::vector<jieba::WordSpan> spans;
};

// The terms of `text` (valid UTF-8), appended to `terms` as views of it:
// the kept words of segment's cut (with the HMM) in order, then the bigrams
// in order. The bigram and the word of the same characters are two terms
// (the evaluation ranks better with the two kinds apart); control
// characters such as the bigrams' mark never stand in a kept word.
template <class Segment>
void CutTerms(const Segment& segment, std::string_view text, const TermOptions& options,
              TermScratch& scratch, std::vector<Term>& terms) {
  scratch.spans.clear();
  segment.Cut(text, scratch.spans, true);
  for (const jieba::WordSpan& span : scratch.spans) {
    const std::string_view word = text.substr(span.byte_offset, span.byte_length);
    if (IsPunctuationWord(word)) continue;
    const Term term(word, false);
    if (options.stop_words != nullptr && options.stop_words->Contains(term)) continue;
    terms.push_back(term);
  }
  if (!options.bigrams) return;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t previous = std::string_view::npos;  // start of the previous bigram rune
  size_t i = 0;
  while (i < text.size()) {
    uint32_t rune = 0;
    uint32_t n = jieba::DecodeOneRune(s + i, text.size() - i, rune);
    if (n == 0) n = 1;  // cannot happen in valid UTF-8; steps on all the same
    if (IsBigramRune(rune)) {
      if (previous != std::string_view::npos) {
        terms.push_back(Term{text.substr(previous, i + n - previous), true});
      }
      previous = i;
    } else {
      previous = std::string_view::npos;
    }
    i += n;
  }
}

}  // namespace lumo::typing::text
