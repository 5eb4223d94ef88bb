// PosTagger: pairs each word of a cut with its part-of-speech tag, the tag the
// dictionary stores for the word or, failing that, "x", "m" or "eng" by the
// kind of the word's leading characters.
//
// The tagger has no state; the segmenter passed to each call supplies both
// the cut and the dictionary, which must stay loaded during the call. Any
// number of threads may tag at once.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tokenizer/jieba/DictTrie.hpp"
#include "tokenizer/jieba/SegmentTagged.hpp"
#include "tokenizer/jieba/Unicode.hpp"
#include "tokenizer/jieba/limonp/Logging.hpp"

namespace lumo::typing::text::jieba {

class PosTagger {
 public:
  // Cuts `sentence` with the segmenter's default options and appends one
  // (word, tag) pair per word to `result`, which is not cleared first.
  // Returns whether `result` is non-empty afterwards.
  bool Tag(const std::string& sentence,
           std::vector<std::pair<std::string, std::string>>& result,
           const SegmentTagged& segment) const {
    std::vector<std::string> words;
    segment.Cut(sentence, words);
    for (std::string& word : words) {
      std::string tag = LookupTag(word, segment);
      result.emplace_back(std::move(word), std::move(tag));
    }
    return !result.empty();
  }

  // The stored tag of `word` in the segmenter's dictionary when it has a
  // non-empty one, otherwise the tag of its character kind. A word that does
  // not decode logs "Decode failed." and gets "x".
  std::string LookupTag(const std::string& word,
                        const SegmentTagged& segment) const {
    RuneStrArray runes;
    if (!DecodeRunesInString(word, runes)) {
      XLOG(ERROR) << "Decode failed.";
      return POS_X;
    }
    return LookupTag(runes.begin(), runes.end(), *segment.GetDictTrie());
  }

  // The same tag for the word of the runes [begin, end) of a decoded
  // sentence. The reference points into `dict` or to a constant, so it stays
  // valid while the dictionary lives.
  // The runes are RuneStr or RunePos records.
  template <class Rune>
  const std::string& LookupTag(const Rune* begin, const Rune* end,
                               const DictTrie& dict) const {
    const DictUnit* entry = dict.Find(begin, end);
    if (entry != nullptr && !entry->tag.empty()) return entry->tag;
    return SpecialRuleTag(begin, end);
  }

 private:
  // Only a prefix is examined: counting stops once the ASCII runes reach half
  // the word's length (rounded down), so a word of one rune examines nothing.
  template <class Rune>
  static const std::string& SpecialRuleTag(const Rune* begin, const Rune* end) {
    static const std::string tag_m(POS_M), tag_eng(POS_ENG), tag_x(POS_X);
    const size_t n = static_cast<size_t>(end - begin);
    size_t eng = 0;
    size_t m = 0;
    for (size_t i = 0; i < n && eng < n / 2; ++i) {
      const uint32_t rune = begin[i].rune;
      if (rune <= 0x7F) {
        ++eng;
        if (rune >= '0' && rune <= '9') ++m;
      }
    }
    if (eng == 0) return tag_x;
    if (m == eng) return tag_m;
    return tag_eng;
  }

  static constexpr const char* POS_M = "m";
  static constexpr const char* POS_ENG = "eng";
  static constexpr const char* POS_X = "x";
};

}  // namespace lumo::typing::text::jieba
