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
#include <functional>
#include <vector>

namespace lumo::typing::text {

// One term of a text: a word, or a character bigram (text then holds its
// two characters). A bigram's full text, as the vocabulary lists it, is
// kBigramMark and its characters, so that the word and the bigram of the
// same characters are two terms.
struct Term {
  std::string_view text;
  bool bigram = false;
};

constexpr char kBigramMark = '\x01';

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
    if (term.bigram) {
      return bigram_ids_.Find(BigramKey(term.text));
    }
    return ids_.Find(WordKey(term.text), [this, &term](uint32_t id) {
      return std::string_view(texts_[id]) == term.text;
    });
  }
  // The same for a term's full text (a bigram's with its mark).
  int64_t Find(std::string_view text) const { return Find(Parse(text)); }
  // Adds counts to a term, which gets the next id when new. Throws
  // std::length_error past 2^32 - 1 terms, changing nothing.
  uint32_t Add(const Term& term, uint64_t occurrences, uint64_t documents);
  uint32_t Add(std::string_view text, uint64_t occurrences, uint64_t documents) {
    return Add(Parse(text), occurrences, documents);
  }

  // The bytes of a bigram (two characters, 2 to 8 bytes, none of them 0) as
  // one number: equal numbers, equal bigrams.
  static uint64_t BigramKey(std::string_view bytes) {
    uint64_t key = 0;
    for (size_t i = 0; i < bytes.size() && i < 8; ++i) {
      key = (key << 8) | static_cast<unsigned char>(bytes[i]);
    }
    return key;
  }
  // A word's key: its hash, never 0.
  static uint64_t WordKey(std::string_view text) {
    return static_cast<uint64_t>(std::hash<std::string_view>{}(text)) | 1u;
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
