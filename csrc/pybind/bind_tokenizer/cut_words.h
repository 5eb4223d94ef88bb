// The words of a cut as spans of its sentence, checked as strict UTF-8
// with the rules of Python's bytes.decode("utf-8"), so that the binding
// fills str objects without asking the interpreter to decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "tokenizer/jieba/StrictUtf8.hpp"
#include "tokenizer/jieba/Trie.hpp"
#include "tokenizer/jieba/Unicode.hpp"

namespace lumo::typing::text::pybind {

// The words of one cut, ready to become Python strings: each word is
// checked as strict UTF-8 while the interpreter lock is released, so that
// with the lock held only the str objects are made and filled.
//
// The words are kept as a byte stream of a few bytes each (a cut of a
// long run of one-byte words costs one byte per word here, not the 24 of a
// span, its length and a code point), read back in order by a Reader. A
// segmenter appends to it as to a std::vector<WordSpan>.
//
// Given the dictionary's trie (UseCells), each word whose runes lead to a
// cell of the trie is read back with that cell, which stands for exactly
// those runes, so that the binding can hand out one str per cell instead of
// making a new one each time. The segmenters give the cells of the words
// they took from the dictionary (push_back(span, cell)); other words are
// looked the cell up for only when asked to.
struct CutWords {
  // Marks a word that is not strict UTF-8; Python's own decoder then
  // raises the UnicodeDecodeError it always raised for it.
  static constexpr uint32_t kNotUtf8 = UINT32_MAX;
  // The cell of a word whose runes lead to none (or of one not looked up).
  static constexpr uint32_t kNoCell = jieba::Trie::kNowhere;
  // The segmenters hand over the trie cells of their dictionary words.
  static constexpr bool kTakesCells = true;

  struct Decoded {
    uint32_t byte_offset = 0;
    uint32_t byte_length = 0;
    // Code points and the bound of the largest code point that
    // PyUnicode_New takes (127, 255, 0xFFFF or 0x10FFFF), or kNotUtf8;
    // for a word with a cell, neither is known (0 and 0x10FFFF).
    uint32_t length = 0;
    uint32_t max_char = 0;
    // The trie cell of the word's runes, or kNoCell; a one-character
    // Latin-1 word never has one.
    uint32_t cell = kNoCell;
  };

  std::string sentence;

  // Keeps the cells the segmenters give for the words that follow, below
  // trie.CellCount(), and looks up those of the other words in trie, which
  // must outlive the appending: of every word with `look_up`, else of
  // one-rune words only, which cost one step. With `valid_utf8` (the
  // sentence came from a str), a word with a cell is taken as it is,
  // unchecked.
  void UseCells(const jieba::Trie& trie, bool look_up, bool valid_utf8) {
    trie_ = &trie;
    look_up_ = look_up;
    cells_ = true;
    valid_utf8_ = valid_utf8;
  }

  // Empty, as made, but with the storage it has grown: for a CutWords
  // reused from cut to cut.
  void Reuse() {
    sentence.clear();
    clear();
    trie_ = nullptr;
    look_up_ = false;
    cells_ = false;
    valid_utf8_ = false;
  }

  size_t size() const { return count_; }

  void clear() {
    used_ = 0;
    count_ = 0;
    end_ = 0;
  }

  // Room for n words of one byte, what a one-byte word takes (longer words
  // take a few more); only what is written is ever touched.
  void reserve(size_t n) { Room(n + kMostPerWord); }

  // Appends the word of span, a span of sentence.
  void push_back(const jieba::WordSpan& span) {
    const unsigned char* const bytes =
        reinterpret_cast<const unsigned char*>(sentence.data()) + span.byte_offset;
    uint32_t length = 0;
    if (!look_up_) {
      const uint32_t kind = Check<false>(bytes, span.byte_length, length, nullptr);
      uint32_t cell = kNoCell;
      if (trie_ != nullptr && length == 1 && kind != kBad) {
        cell = trie_->Step(jieba::Trie::kStart, FirstCodePoint(bytes, span.byte_length));
      }
      Add(span, kind, length, cell);
      return;
    }
    uint32_t cell = jieba::Trie::kStart;
    const uint32_t kind = Check<true>(bytes, span.byte_length, length, &cell);
    Add(span, kind, length, span.byte_length == 0 ? kNoCell : cell);
  }

  // Appends the word of span, whose runes lead to `cell` of the trie
  // (kNoCell: to none).
  void push_back(const jieba::WordSpan& span, uint32_t cell) {
    if (cells_ && cell != kNoCell && valid_utf8_) {
      Add(span, kAstral, 0, cell);  // the kind and length go unused
      return;
    }
    uint32_t length = 0;
    const uint32_t kind =
        Check<false>(reinterpret_cast<const unsigned char*>(sentence.data()) + span.byte_offset,
                     span.byte_length, length, nullptr);
    Add(span, kind, length, cells_ ? cell : kNoCell);
  }

  // Reads the words back in order.
  class Reader {
   public:
    explicit Reader(const CutWords& words) : at_(words.stream_.get()) {}

    Decoded Next() {
      Decoded word;
      const uint64_t head = Get();
      word.byte_length = static_cast<uint32_t>(head >> 4);
      if ((head & 1) == 0) {
        const uint64_t skip = Get();
        const int64_t distance =
            (skip & 1) != 0 ? -int64_t(skip >> 1) - 1 : int64_t(skip >> 1);
        end_ = static_cast<uint32_t>(int64_t{end_} + distance);
      }
      word.byte_offset = end_;
      const uint32_t kind = static_cast<uint32_t>(head >> 1) & 7;
      word.max_char = kBounds[kind];
      if (kind == kCell) {
        word.cell = static_cast<uint32_t>(Get());
      } else {
        word.length = kind == kAscii ? word.byte_length
                                     : (kind == kBad ? 0 : static_cast<uint32_t>(Get()));
      }
      end_ = word.byte_offset + word.byte_length;
      return word;
    }

   private:
    uint64_t Get() {
      uint64_t v = *at_++;
      if (v < 0x80) return v;
      v &= 0x7F;
      for (unsigned shift = 7;; shift += 7) {
        const uint8_t b = *at_++;
        v |= uint64_t(b & 0x7F) << shift;
        if ((b & 0x80) == 0) return v;
      }
    }

    const uint8_t* at_;
    uint32_t end_ = 0;
  };

  // The first code point of the n >= 1 bytes at s, which are strict UTF-8.
  static uint32_t FirstCodePoint(const unsigned char* s, size_t n) {
    uint32_t c = 0;
    DecodeInto(s, n, &c, 1);
    return c;
  }

  // Writes the code points of the n bytes at s, which are strict UTF-8
  // (a word whose max_char is not kNotUtf8) of code points CodeUnit holds,
  // to out; at most `most` of them.
  template <class CodeUnit>
  static void DecodeInto(const unsigned char* s, size_t n, CodeUnit* out,
                         size_t most = SIZE_MAX) {
    for (size_t i = 0; i < n && most-- != 0;) {
      const uint32_t b0 = s[i];
      uint32_t c;
      if (b0 < 0x80) {
        c = b0;
        i += 1;
      } else if (sizeof(CodeUnit) == 1 || b0 < 0xE0) {
        c = (b0 & 0x1F) << 6 | (s[i + 1] & 0x3Fu);
        i += 2;
      } else if (sizeof(CodeUnit) == 2 || b0 < 0xF0) {
        c = (b0 & 0x0F) << 12 | (s[i + 1] & 0x3Fu) << 6 | (s[i + 2] & 0x3Fu);
        i += 3;
      } else {
        c = (b0 & 0x07) << 18 | (s[i + 1] & 0x3Fu) << 12 | (s[i + 2] & 0x3Fu) << 6 |
            (s[i + 3] & 0x3Fu);
        i += 4;
      }
      *out++ = static_cast<CodeUnit>(c);
    }
  }

 private:
  // Appends a word of that kind and length (code points) with its cell.
  void Add(const jieba::WordSpan& span, uint32_t kind, uint32_t length, uint32_t cell) {
    if (kind == kBad) cell = kNoCell;
    if (cell != kNoCell) kind = kCell;
    // Each word: (byte length << 4 | kind << 1 | whether it starts where
    // the last one ended), the start as a signed distance from that end
    // where it does not, then its cell (kind kCell), or else the code point
    // count where it is neither the byte length (ASCII) nor of no use (not
    // UTF-8).
    Room(used_ + kMostPerWord);
    const bool follows = span.byte_offset == end_;
    Put(uint64_t{span.byte_length} << 4 | kind << 1 | (follows ? 1 : 0));
    if (!follows) {
      const int64_t skip = int64_t{span.byte_offset} - int64_t{end_};
      Put(skip < 0 ? (uint64_t(-(skip + 1)) << 1 | 1) : uint64_t(skip) << 1);
    }
    if (cell != kNoCell) {
      Put(cell);
    } else if (kind != kAscii && kind != kBad) {
      Put(length);
    }
    end_ = span.byte_offset + span.byte_length;
    ++count_;
  }

  // The kinds of word, by their largest code point.
  // kCell: a word with a cell, whose kind is left unknown.
  static constexpr uint32_t kAscii = 0, kLatin1 = 1, kBmp = 2, kAstral = 3, kBad = 4, kCell = 5;
  static constexpr uint32_t kBounds[8] = {0x7F, 0xFF, 0xFFFF, 0x10FFFF,
                                          kNotUtf8, 0x10FFFF, kNotUtf8, kNotUtf8};

  // Three numbers of at most 64 bits, seven bits to a byte.
  static constexpr size_t kMostPerWord = 3 * 10;

  // At least n bytes of stream; the bytes written are kept.
  void Room(size_t n) {
    if (n <= capacity_) return;
    const size_t capacity = n > 2 * capacity_ ? n : 2 * capacity_;
    std::unique_ptr<uint8_t[]> grown(new uint8_t[capacity]);
    if (used_ != 0) std::memcpy(grown.get(), stream_.get(), used_);
    stream_ = std::move(grown);
    capacity_ = capacity;
  }

  void Put(uint64_t v) {
    uint8_t* out = stream_.get() + used_;
    while (v >= 0x80) {
      *out++ = static_cast<uint8_t>(v | 0x80);
      v >>= 7;
    }
    *out++ = static_cast<uint8_t>(v);
    used_ = static_cast<size_t>(out - stream_.get());
  }

  // The kind of the n bytes at s, with their number of code points in
  // length: kBad where Python's strict decoder would fail (a bad lead byte,
  // a missing or bad continuation byte, an overlong form, a surrogate, or a
  // value above U+10FFFF). With kFind, *cell is stepped through the trie
  // by each code point.
  template <bool kFind>
  uint32_t Check(const unsigned char* s, size_t n, uint32_t& length, uint32_t* cell) const {
    uint32_t max_char = 0;
    uint32_t count = 0;
    size_t i = 0;
    while (i < n) {
      uint32_t c = s[i];
      size_t len = 1;
      if (c >= 0x80) {
        len = jieba::StrictSequence(s + i, n - i, c);
        if (len == 0) return kBad;
        if (c > max_char) max_char = c;
      }
      if (kFind) *cell = trie_->Step(*cell, c);
      ++count;
      i += len;
    }
    length = count;
    if (max_char < 0x80) return kAscii;
    if (max_char < 0x100) return kLatin1;
    return max_char < 0x10000 ? kBmp : kAstral;
  }

  std::unique_ptr<uint8_t[]> stream_;  // uninitialised past used_
  size_t used_ = 0;
  size_t capacity_ = 0;
  size_t count_ = 0;
  uint32_t end_ = 0;  // where the last word ended
  const jieba::Trie* trie_ = nullptr;  // where words without a cell are looked up
  bool look_up_ = false;
  bool cells_ = false;
  bool valid_utf8_ = false;
};

}  // namespace lumo::typing::text::pybind
