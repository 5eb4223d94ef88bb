// PreFilter: splits one decoded sentence into the pieces that segmenters cut
// one at a time. Every separator rune is a piece of its own; every other rune
// belongs to the maximal run of non-separators around it. No rune is dropped
// and no piece is empty.
//
// Ownership: the filter owns the decoded sentence; spans handed out point
// into it and are valid only while the filter lives. A SeparatorSet is
// borrowed and must outlive the filter. One filter serves one sentence on
// one thread; it is not copyable (its pointers point into itself). A
// sentence of at most SHORT_BYTES bytes is decoded into the filter itself
// (about 6 KB, so a filter belongs on the stack), longer ones into a heap
// block of one record per byte, of which only the records of its runes are
// ever written, and a list of the separators' indices (four bytes a
// separator, in a block of four bytes per byte of which only those are
// written).
//
// The decoded runes are RuneStr records, or with PreFilterOf<RunePos> the
// smaller RunePos ones, followed by one record at the sentence's end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "tokenizer/jieba/Unicode.hpp"
#include "tokenizer/jieba/limonp/Logging.hpp"

namespace lumo::typing::text::jieba {

// A set of separator runes in the form the splitter tests every rune
// against. A hash lookup per rune would cost more than the rest of the
// scan, and so would a search on every rune that a coarse filter lets
// through (the separators themselves come every few runes). The runes are
// laid out in a small table where a multiplicative hash gives each a slot
// of its own, so that a test is one load and one comparison. A set too
// large for any such table of at most MAX_SLOTS slots falls back to a
// filter of 1024 bits, indexed by the low bits of the rune, in front of
// the sorted list. Read-only once built.
class SeparatorSet {
 public:
  SeparatorSet() = default;
  explicit SeparatorSet(const std::unordered_set<uint32_t>& runes)
      : runes_(runes.begin(), runes.end()) {
    std::sort(runes_.begin(), runes_.end());
    for (const uint32_t rune : runes_) filter_[Word(rune)] |= Bit(rune);
    LayOutSlots();
  }

  bool empty() const { return runes_.empty(); }

  // The test of a set laid out in slots, as values that a scan keeps in
  // registers (where the set's own members would be loaded again after
  // every store the scan makes).
  struct SlotTest {
    const uint32_t* slots;
    uint32_t multiplier;
    uint32_t shift;
    bool operator()(uint32_t rune) const { return slots[(rune * multiplier) >> shift] == rune; }
  };
  bool HasSlots() const { return !slots_.empty(); }
  // Only where HasSlots().
  SlotTest GetSlotTest() const { return SlotTest{slots_.data(), multiplier_, shift_}; }

  // For any rune but UINT32_MAX, which no decoder makes.
  bool Contains(uint32_t rune) const {
    if (!slots_.empty()) return slots_[Slot(rune)] == rune;
    if ((filter_[Word(rune)] & Bit(rune)) == 0) return false;
    return std::binary_search(runes_.begin(), runes_.end(), rune);
  }

 private:
  static constexpr uint32_t FILTER_WORDS = 16;
  static constexpr uint32_t MAX_SLOTS = 4096;
  static constexpr uint32_t EMPTY_SLOT = UINT32_MAX;
  static uint32_t Word(uint32_t rune) { return (rune >> 6) & (FILTER_WORDS - 1); }
  static uint64_t Bit(uint32_t rune) { return uint64_t{1} << (rune & 63); }
  uint32_t Slot(uint32_t rune) const { return (rune * multiplier_) >> shift_; }

  // The smallest table, of at least twice as many slots as runes, in which
  // one of a few multipliers gives every rune a slot of its own; none when
  // there is no such table of at most MAX_SLOTS slots.
  void LayOutSlots() {
    static const uint32_t kMultipliers[] = {0x9E3779B1u, 0x85EBCA6Bu, 0xC2B2AE35u, 0x27D4EB2Fu,
                                            0x165667B1u, 0xD3A2646Du, 0xFD7046C5u, 0xB55A4F09u};
    if (runes_.empty()) return;
    for (uint32_t bits = 4; (1u << bits) <= MAX_SLOTS; ++bits) {
      if ((1u << bits) < 2 * runes_.size()) continue;
      for (const uint32_t multiplier : kMultipliers) {
        multiplier_ = multiplier;
        shift_ = 32 - bits;
        slots_.assign(size_t{1} << bits, EMPTY_SLOT);
        bool distinct = true;
        for (const uint32_t rune : runes_) {
          uint32_t& slot = slots_[Slot(rune)];
          if (slot != EMPTY_SLOT) {
            distinct = false;
            break;
          }
          slot = rune;
        }
        if (distinct) return;
      }
    }
    slots_.clear();
  }

  uint64_t filter_[FILTER_WORDS] = {};
  std::vector<uint32_t> runes_;  // sorted
  std::vector<uint32_t> slots_;  // each rune at its slot, EMPTY_SLOT elsewhere
  uint32_t multiplier_ = 0;
  uint32_t shift_ = 0;
};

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
  PreFilterOf(const SeparatorSet& separators, std::string_view sentence)
      : separators_(separators) {
    Decode(sentence);
  }
  // The same over a set of runes, which the filter turns into its own
  // SeparatorSet first.
  PreFilterOf(const std::unordered_set<uint32_t>& separators, std::string_view sentence)
      : owned_(new SeparatorSet(separators)), separators_(*owned_) {
    Decode(sentence);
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
    if (b == next_separator_) {
      // A separator is a piece of its own.
      ++separator_;
      next_separator_ = begin_ + *separator_;
      pos_ = b + 1;
      return Span{b, b + 1};
    }
    // Otherwise the piece runs up to the next separator, which stays for
    // the next call.
    pos_ = next_separator_;
    return Span{b, next_separator_};
  }

 private:
  static constexpr size_t SHORT_BYTES = 256;

  template <class T>
  struct Free {
    void operator()(T* p) const { ::operator delete(p); }
  };

  // Called with every rune as it is decoded: the index of every rune is
  // written at the end of the list of separators and kept there only if
  // it is one, so that no branch is mispredicted at every piece, and the
  // one slot after the list's last separator is all it touches more.
  template <class IsSeparator>
  struct NoteSeparators {
    IsSeparator is_separator;
    uint32_t* at;
    size_t count;
    void operator()(uint32_t rune, size_t k) {
      at[count] = static_cast<uint32_t>(k);
      count += is_separator(rune) ? 1 : 0;
    }
  };
  struct ContainsTest {
    const SeparatorSet* set;
    bool operator()(uint32_t rune) const { return set->Contains(rune); }
  };

  // Decodes the sentence and notes where its separators are as each rune
  // is decoded, so that the pieces are known without a second pass over
  // the runes.
  void Decode(std::string_view sentence) {
    Rune* runes = reinterpret_cast<Rune*>(short_runes_);
    uint32_t* separators = short_separators_;
    size_t n = DECODE_FAILED;  // offsets are 32-bit
    size_t count = 0;
    if (sentence.size() <= UINT32_MAX) {
      if (sentence.size() > SHORT_BYTES) {
        // Raw storage: nothing is written before the decoder writes each
        // rune once, and the pages past the last rune are never touched;
        // the list of separators likewise.
        runes_.reset(static_cast<Rune*>(::operator new(sizeof(Rune) * (sentence.size() + 1))));
        runes = runes_.get();
        separators_at_.reset(
            static_cast<uint32_t*>(::operator new(sizeof(uint32_t) * (sentence.size() + 1))));
        separators = separators_at_.get();
      }
      const SeparatorSet& set = separators_;
      if (set.empty()) {
        n = DecodeRunesInto(sentence.data(), sentence.size(), runes);
      } else if (set.HasSlots()) {
        NoteSeparators<SeparatorSet::SlotTest> note{set.GetSlotTest(), separators, 0};
        n = DecodeRunesInto(sentence.data(), sentence.size(), runes, note);
        count = note.count;
      } else {
        NoteSeparators<ContainsTest> note{ContainsTest{&set}, separators, 0};
        n = DecodeRunesInto(sentence.data(), sentence.size(), runes, note);
        count = note.count;
      }
    }
    if (n == DECODE_FAILED) {
      XLOG(ERROR) << "decode failed. ";
      n = 0;
      count = 0;
    }
    const uint32_t size = static_cast<uint32_t>(n == 0 ? 0 : sentence.size());
    PutRune(runes + n, 0, size, 0, static_cast<uint32_t>(n));
    separators[count] = static_cast<uint32_t>(n);  // the end stands for one more
    begin_ = runes;
    end_ = runes + n;
    pos_ = begin_;
    separator_ = separators;
    next_separator_ = begin_ + *separator_;
  }

  const Rune* begin_ = nullptr;  // the decoded sentence
  const Rune* end_ = nullptr;
  const Rune* pos_ = nullptr;    // first rune not yet handed out
  // The indices of the sentence's separators, ascending, ending in the
  // number of its runes; separator_ points at the first at or after pos_,
  // whose rune is next_separator_.
  const uint32_t* separator_ = nullptr;
  const Rune* next_separator_ = nullptr;
  // The runes of a short sentence and the end record, raw storage so that
  // nothing is written before the decoder writes each rune once.
  alignas(Rune) unsigned char short_runes_[(SHORT_BYTES + 1) * sizeof(Rune)];
  uint32_t short_separators_[SHORT_BYTES + 1];
  std::unique_ptr<Rune, Free<Rune>> runes_;                  // those of a longer one
  std::unique_ptr<uint32_t, Free<uint32_t>> separators_at_;  // and its separators
  std::unique_ptr<const SeparatorSet> owned_;  // the set made from a set of runes
  const SeparatorSet& separators_;
};

// The splitter over RuneStr records.
typedef PreFilterOf<RuneStr> PreFilter;

}  // namespace lumo::typing::text::jieba
