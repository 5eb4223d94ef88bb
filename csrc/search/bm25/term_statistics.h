// Corpus statistics of the sparse encoder: for every term its number of
// occurrences and the number of documents that hold it, with the terms
// numbered in the order they were first seen (the vocabulary ids), and the
// number and total length of the documents.
//
// Thread rules: no lock. Lookups may run on many threads at once while
// nothing changes the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace lumo::typing::text {

constexpr char kBigramMark = '\x01';

// The bytes of a bigram (two characters, 2 to 8 bytes, none of them 0) as
// one number: equal numbers, equal bigrams.
inline uint64_t BigramKey(std::string_view bytes) {
  uint64_t key = 0;
  for (size_t i = 0; i < bytes.size() && i < 8; ++i) {
    key = (key << 8) | static_cast<unsigned char>(bytes[i]);
  }
  return key;
}

// A word's key: a hash of it, never 0 (equal keys need a look at the text).
inline uint64_t WordHashKey(std::string_view text) {
  return static_cast<uint64_t>(std::hash<std::string_view>{}(text)) | 1u;
}

// One term of a text: a word, or a character bigram (text then holds its
// two characters), with its key, computed once. A bigram's full text, as
// the vocabulary lists it, is kBigramMark and its characters, so that the
// word and the bigram of the same characters are two terms.
struct Term {
  Term() = default;
  Term(std::string_view term_text, bool is_bigram)
      : text(term_text), key(is_bigram ? BigramKey(term_text) : WordHashKey(term_text)),
        bigram(is_bigram) {}

  bool operator==(const Term& other) const {
    return key == other.key && bigram == other.bigram && text == other.text;
  }

  std::string_view text;
  uint64_t key = 0;
  bool bigram = false;
};

// Ids by nonzero 64-bit keys in one open-addressed array: a lookup costs
// one probe of memory in the common case, which a table of a million
// terms read for every term of every text needs. The keys are the terms
// themselves (bigrams) or hashes of them (words), in which case a match
// is confirmed by is_term(id).
class FlatIds {
 public:
  int64_t Find(uint64_t key) const {
    return Find(key, [](uint32_t) { return true; });
  }
  template <class IsTerm>
  int64_t Find(uint64_t key, IsTerm&& is_term) const {
    if (slots_.empty()) return -1;
    for (size_t i = Home(key);; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.key == key && is_term(slot.id)) return slot.id;
      if (slot.key == 0) return -1;
    }
  }
  // Starts loading the slot where `key` is looked for first, so that
  // lookups of many keys overlap their waits for memory.
  void Prefetch(uint64_t key) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[Home(key)]);
  }
  // The term must be absent (its key may not).
  void Insert(uint64_t key, uint32_t id) {
    if (2 * (count_ + 1) > slots_.size()) Grow();
    size_t i = Home(key);
    while (slots_[i].key != 0) i = (i + 1) & mask_;
    slots_[i] = Slot{key, id};
    ++count_;
  }
  size_t size() const { return count_; }

 private:
  struct Slot {
    uint64_t key = 0;
    uint32_t id = 0;
  };
  size_t Home(uint64_t key) const {
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & mask_;
  }
  void Grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 1024 : 2 * old.size(), Slot{});
    mask_ = slots_.size() - 1;
    count_ = 0;
    for (const Slot& slot : old) {
      if (slot.key != 0) Insert(slot.key, slot.id);
    }
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t count_ = 0;
};

// The distinct terms of one text with their counts, in the order of their
// first occurrence, through a small open-addressed table that is reused
// from text to text (a stamp marks the slots of the current text, so that
// nothing is cleared between texts).
class TermCounter {
 public:
  void Count(const std::vector<Term>& terms, std::vector<std::pair<Term, uint32_t>>& out) {
    out.clear();
    size_t size = 16;
    while (size < 2 * terms.size()) size *= 2;
    if (slots_.size() < size) {
      slots_.assign(size, Slot{});
      stamp_ = 0;
    }
    if (++stamp_ == 0) {  // wrapped: old stamps would read as current
      std::fill(slots_.begin(), slots_.end(), Slot{});
      stamp_ = 1;
    }
    const size_t mask = size - 1;
    for (const Term& term : terms) {
      size_t i = static_cast<size_t>((term.key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
      for (;; i = (i + 1) & mask) {
        Slot& slot = slots_[i];
        if (slot.stamp != stamp_) {
          slot = Slot{term.key, stamp_, static_cast<uint32_t>(out.size())};
          out.emplace_back(term, 1);
          break;
        }
        if (slot.key == term.key && out[slot.index].first == term) {
          ++out[slot.index].second;
          break;
        }
      }
    }
  }

 private:
  struct Slot {
    uint64_t key = 0;
    uint32_t stamp = 0;
    uint32_t index = 0;
  };
  std::vector<Slot> slots_;
  uint32_t stamp_ = 0;
};

class TermStatistics {
 public:
  struct Counts {
    uint64_t occurrences = 0;
    uint64_t documents = 0;
  };
  static constexpr int64_t kAbsent = -1;

  TermStatistics() = default;

  // The id of a term, or kAbsent.
  int64_t Find(const Term& term) const {
    if (term.bigram) return bigram_ids_.Find(term.key);
    return ids_.Find(term.key, [this, &term](uint32_t id) {
      return std::string_view(texts_[id]) == term.text;
    });
  }
  void Prefetch(const Term& term) const {
    (term.bigram ? bigram_ids_ : ids_).Prefetch(term.key);
  }
  // The same for a term's full text (a bigram's with its mark).
  int64_t Find(std::string_view text) const { return Find(Parse(text)); }
  // Adds counts to a term, which gets the next id when new. Throws
  // std::length_error past 2^32 - 1 terms, changing nothing.
  uint32_t Add(const Term& term, uint64_t occurrences, uint64_t documents);
  uint32_t Add(std::string_view text, uint64_t occurrences, uint64_t documents) {
    return Add(Parse(text), occurrences, documents);
  }

  // A full text as a term: a bigram when it is the mark and 2 to 8 bytes.
  static Term Parse(std::string_view text) {
    if (text.size() >= 3 && text.size() <= 9 && text[0] == kBigramMark) {
      return Term{text.substr(1), true};
    }
    return Term{text, false};
  }
  // Adds documents of `length` terms in all.
  void AddDocuments(uint64_t documents, uint64_t length) {
    doc_count_ += documents;
    length_total_ += length;
  }
  // Adds other's counts: its new terms get ids after these, in its order.
  // other may be *this.
  void Merge(const TermStatistics& other);

  size_t size() const { return entries_.size(); }
  std::string_view text(uint32_t id) const { return texts_[id]; }
  const Counts& counts(uint32_t id) const { return entries_[id]; }
  uint64_t doc_count() const { return doc_count_; }
  uint64_t length_total() const { return length_total_; }
  // length_total / doc_count, 0 without documents.
  double average_length() const {
    return doc_count_ == 0 ? 0.0
                           : static_cast<double>(length_total_) / static_cast<double>(doc_count_);
  }

  // The whole table as bytes, and back: SetState throws
  // std::invalid_argument("invalid sparse encoder state"), changing
  // nothing, for bytes State did not write.
  std::string State() const;
  void SetState(std::string_view state);

  bool operator==(const TermStatistics& other) const;

 private:
  std::vector<std::string> texts_;  // by id
  std::vector<Counts> entries_;    // by id
  FlatIds ids_;         // words, by WordKey
  FlatIds bigram_ids_;  // by BigramKey
  uint64_t doc_count_ = 0;
  uint64_t length_total_ = 0;
};

}  // namespace lumo::typing::text
