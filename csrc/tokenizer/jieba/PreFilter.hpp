// PreFilter: splits one decoded sentence into the pieces that segmenters cut
// one at a time. Every separator rune is a piece of its own; every other rune
// belongs to the maximal run of non-separators around it. No rune is dropped
// and no piece is empty.
//
// Ownership: the filter owns the decoded sentence; spans handed out point
// into it and are valid only while the filter lives. The separator set is
// borrowed and must outlive the filter. One filter serves one sentence on
// one thread; it is not copyable (its pointers point into itself). A
// sentence of at most SHORT_BYTES bytes is decoded into the filter itself
// (about 5 KB, so a filter belongs on the stack), longer ones into a heap
// block.
#pragma once

#include <cstddef>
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
      : separators_(separators) {
    // A hash lookup per rune costs more than the rest of the scan; a set as
    // small as the usual one is compared element by element instead, after
    // a one-bit test that turns most runes away.
    if (separators_.size() <= FEW_SEPARATORS) {
      for (const uint32_t rune : separators_) {
        few_[few_count_++] = rune;
        few_bits_ |= uint64_t{1} << (rune & 63);
      }
    }
    bool decoded;
    if (sentence.size() <= SHORT_BYTES) {
      RuneStr* const runes = reinterpret_cast<RuneStr*>(short_runes_);
      const size_t n = DecodeRunesInto(sentence.data(), sentence.size(), runes);
      decoded = n != DECODE_FAILED;
      begin_ = runes;
      end_ = runes + (decoded ? n : 0);
    } else {
      decoded = DecodeRunesInString(sentence.data(), sentence.size(), runes_);
      begin_ = runes_.begin();
      end_ = runes_.end();
    }
    if (!decoded) XLOG(ERROR) << "decode failed. ";
    pos_ = begin_;
  }

  PreFilter(const PreFilter&) = delete;
  PreFilter& operator=(const PreFilter&) = delete;

  bool HasMore() const { return pos_ != end_; }

  // Runes of the whole sentence.
  size_t RuneCount() const { return static_cast<size_t>(end_ - begin_); }

  // The next piece. Call only while HasMore() is true.
  Span Next() {
    const RuneStr* const b = pos_;
    const RuneStr* const e = end_;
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
  static constexpr size_t SHORT_BYTES = 256;

  bool IsSeparator(uint32_t rune) const {
    if (separators_.size() > FEW_SEPARATORS) return separators_.count(rune) != 0;
    if ((few_bits_ >> (rune & 63) & 1) == 0) return false;
    for (size_t i = 0; i < few_count_; ++i) {
      if (few_[i] == rune) return true;
    }
    return false;
  }

  const RuneStr* begin_ = nullptr;  // the decoded sentence
  const RuneStr* end_ = nullptr;
  const RuneStr* pos_ = nullptr;    // first rune not yet handed out
  // The runes of a short sentence, raw storage so that nothing is written
  // before the decoder writes each rune once.
  alignas(RuneStr) unsigned char short_runes_[SHORT_BYTES * sizeof(RuneStr)];
  RuneStrArray runes_;              // the runes of a longer one
  const std::unordered_set<uint32_t>& separators_;
  uint32_t few_[FEW_SEPARATORS];  // the separators when there are few
  size_t few_count_ = 0;
  uint64_t few_bits_ = 0;  // bit (r & 63) set for every separator r among few_
};

}  // namespace lumo::typing::text::jieba
