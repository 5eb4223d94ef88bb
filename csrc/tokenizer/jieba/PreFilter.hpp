// PreFilter: splits one decoded sentence into the pieces that segmenters cut
// one at a time. Every separator rune is a piece of its own; every other rune
// belongs to the maximal run of non-separators around it. No rune is dropped
// and no piece is empty.
//
// Ownership: the filter owns the decoded sentence (runes_); spans handed out
// point into it and are valid only while the filter lives. The separator set
// is borrowed and must outlive the filter. One filter serves one sentence on
// one thread; it is not copyable (pos_ points into runes_).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "tokenizer/jieba/Unicode.hpp"
#include "tokenizer/jieba/limonp/Logging.hpp"

namespace lumo::typing::text::jieba {

class PreFilter {
 public:
  // Half-open range [begin, end) of runes; never empty.
  struct Span {
    const RuneStr* begin;
    const RuneStr* end;
  };

  // A sentence that does not decode logs "decode failed. " and yields no
  // piece.
  PreFilter(const std::unordered_set<uint32_t>& separators,
            std::string_view sentence)
      : pos_(nullptr), separators_(separators), few_count_(0) {
    // A hash lookup per rune costs more than the rest of the scan; a set as
    // small as the usual one is compared element by element instead.
    if (separators_.size() <= FEW_SEPARATORS) {
      for (const uint32_t rune : separators_) few_[few_count_++] = rune;
    }
    if (!DecodeRunesInString(sentence.data(), sentence.size(), runes_)) {
      XLOG(ERROR) << "decode failed. ";
      runes_.clear();
    }
    pos_ = runes_.begin();
  }

  PreFilter(const PreFilter&) = delete;
  PreFilter& operator=(const PreFilter&) = delete;

  bool HasMore() const { return pos_ != runes_.end(); }

  // Runes of the whole sentence.
  size_t RuneCount() const { return runes_.size(); }

  // The next piece. Call only while HasMore() is true.
  Span Next() {
    const RuneStr* const b = pos_;
    const RuneStr* const e = runes_.end();
    if (separators_.empty()) {
      pos_ = e;
      return Span{b, e};
    }
    while (pos_ != e) {
      if (IsSeparator(pos_->rune)) {
        if (pos_ == b) {
          ++pos_;
          return Span{b, b + 1};
        }
        // The separator stays for the next call, as a piece of its own.
        return Span{b, pos_};
      }
      ++pos_;
    }
    return Span{b, e};
  }

 private:
  static constexpr size_t FEW_SEPARATORS = 8;

  bool IsSeparator(uint32_t rune) const {
    if (separators_.size() > FEW_SEPARATORS) return separators_.count(rune) != 0;
    for (size_t i = 0; i < few_count_; ++i) {
      if (few_[i] == rune) return true;
    }
    return false;
  }

  const RuneStr* pos_;  // first rune not yet handed out
  RuneStrArray runes_;
  const std::unordered_set<uint32_t>& separators_;
  uint32_t few_[FEW_SEPARATORS];  // the separators when there are few
  size_t few_count_;
};

}  // namespace lumo::typing::text::jieba
