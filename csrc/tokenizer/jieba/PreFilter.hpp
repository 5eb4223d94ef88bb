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
// block of one record per byte, of which only the records of its runes are
// ever written.
//
// The decoded runes are RuneStr records, or with PreFilterOf<RunePos> the
// smaller RunePos ones, followed by one record at the sentence's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>

#include "tokenizer/jieba/Unicode.hpp"
#include "tokenizer/jieba/limonp/Logging.hpp"

namespace lumo::typing::text::jieba {

template <class Rune>
class PreFilterOf {
 public:
  // Half-open range [begin, end) of runes; never empty.
  struct Span {
    const Rune* begin;
    const Rune* end;
  };

  // A sentence that does not decode logs "decode failed. " and yields no
  // piece.
  PreFilterOf(const std::unordered_set<uint32_t>& separators, std::string_view sentence)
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
    Rune* runes = reinterpret_cast<Rune*>(short_runes_);
    size_t n = DECODE_FAILED;  // offsets are 32-bit
    if (sentence.size() <= UINT32_MAX) {
      if (sentence.size() > SHORT_BYTES) {
        // Raw storage: nothing is written before the decoder writes each
        // rune once, and the pages past the last rune are never touched.
        runes_.reset(static_cast<Rune*>(::operator new(sizeof(Rune) * (sentence.size() + 1))));
        runes = runes_.get();
      }
      n = DecodeRunesInto(sentence.data(), sentence.size(), runes);
    }
    if (n == DECODE_FAILED) {
      XLOG(ERROR) << "decode failed. ";
      n = 0;
    }
    const uint32_t size = static_cast<uint32_t>(n == 0 ? 0 : sentence.size());
    PutRune(runes + n, 0, size, 0, static_cast<uint32_t>(n));
    begin_ = runes;
    end_ = runes + n;
    pos_ = begin_;
  }

  PreFilterOf(const PreFilterOf&) = delete;
  PreFilterOf& operator=(const PreFilterOf&) = delete;

  bool HasMore() const { return pos_ != end_; }

  // Runes of the whole sentence.
  size_t RuneCount() const { return static_cast<size_t>(end_ - begin_); }

  // The first rune of the sentence.
  const Rune* Begin() const { return begin_; }

  // The next piece. Call only while HasMore() is true.
  Span Next() {
    const Rune* const b = pos_;
    const Rune* const e = end_;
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

  struct Free {
    void operator()(Rune* p) const { ::operator delete(p); }
  };

  bool IsSeparator(uint32_t rune) const {
    if (separators_.size() > FEW_SEPARATORS) return separators_.count(rune) != 0;
    if ((few_bits_ >> (rune & 63) & 1) == 0) return false;
    for (size_t i = 0; i < few_count_; ++i) {
      if (few_[i] == rune) return true;
    }
    return false;
  }

  const Rune* begin_ = nullptr;  // the decoded sentence
  const Rune* end_ = nullptr;
  const Rune* pos_ = nullptr;    // first rune not yet handed out
  // The runes of a short sentence and the end record, raw storage so that
  // nothing is written before the decoder writes each rune once.
  alignas(Rune) unsigned char short_runes_[(SHORT_BYTES + 1) * sizeof(Rune)];
  std::unique_ptr<Rune, Free> runes_;  // those of a longer one
  const std::unordered_set<uint32_t>& separators_;
  uint32_t few_[FEW_SEPARATORS];  // the separators when there are few
  size_t few_count_ = 0;
  uint64_t few_bits_ = 0;  // bit (r & 63) set for every separator r among few_
};

// The splitter over RuneStr records.
typedef PreFilterOf<RuneStr> PreFilter;

}  // namespace lumo::typing::text::jieba
