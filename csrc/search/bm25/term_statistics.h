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
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lumo::typing::text {

class TermStatistics {
 public:
  struct Counts {
    uint64_t occurrences = 0;
    uint64_t documents = 0;
  };
  static constexpr int64_t kAbsent = -1;

  TermStatistics() = default;
  TermStatistics(const TermStatistics& other);
  TermStatistics& operator=(const TermStatistics& other);
  // A deque keeps its elements in place when moved, so the views stay valid.
  TermStatistics(TermStatistics&&) = default;
  TermStatistics& operator=(TermStatistics&&) = default;

  // The id of `text`, or kAbsent.
  int64_t Find(std::string_view text) const {
    const auto it = ids_.find(text);
    return it == ids_.end() ? kAbsent : static_cast<int64_t>(it->second);
  }
  // Adds counts to the term `text`, which gets the next id when new.
  // Throws std::length_error past 2^32 - 1 terms, changing nothing.
  uint32_t Add(std::string_view text, uint64_t occurrences, uint64_t documents);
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
  std::deque<std::string> texts_;  // by id; a deque keeps the views of ids_ valid
  std::vector<Counts> entries_;    // by id
  std::unordered_map<std::string_view, uint32_t> ids_;
  uint64_t doc_count_ = 0;
  uint64_t length_total_ = 0;
};

}  // namespace lumo::typing::text
