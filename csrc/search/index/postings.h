// Per-term postings of a sparse index: for every term, the ids of the
// documents that hold it, in ascending order, with the document's value of
// the term.
//
// Layout (the same in memory and in the index file, so that a mapped file
// is searched in place):
//   - a term table, one TermEntry per term, sorted by term id;
//   - the values, one float32 per posting, term after term;
//   - the document ids, term after term, each list delta coded as LEB128
//     varints: the first id as it is, then the gap to the previous id
//     (always at least 1).
// Term i's ids occupy bytes [terms[i].byte_offset, terms[i + 1].byte_offset)
// (the last term's run to the end); its values are
// values[terms[i].value_offset, + terms[i].count).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace lumo::typing::text::index {

// The largest number of documents an index holds: ids are uint32 and the
// searcher keeps the complement of an id beside its score.
constexpr uint64_t kMaxDocuments = 0xFFFFFFFFull;

struct TermEntry {
  uint32_t term;
  uint32_t count;       // postings of the term, at least 1
  uint32_t last_doc;    // largest document id of the term
  float max_value;      // largest value of the term, its score bound
  uint64_t byte_offset; // start of its ids in the id bytes
  uint64_t value_offset;
};
static_assert(sizeof(TermEntry) == 32, "the term table's records are 32 bytes");

// Immutable postings over storage it owns or shares (a mapped file).
// Copies share the storage.
class Postings {
 public:
  Postings();  // no documents

  // Postings over `terms`, `values` and `bytes` as built here.
  static Postings FromOwned(uint64_t doc_count, std::vector<TermEntry> terms,
                            std::vector<float> values, std::vector<uint8_t> bytes);
  // Postings over memory that `keep` keeps alive; the caller has checked it.
  static Postings FromView(std::shared_ptr<const void> keep, uint64_t doc_count,
                           const TermEntry* terms, size_t term_count, const float* values,
                           size_t value_count, const uint8_t* bytes, size_t byte_count);

  uint64_t doc_count() const { return doc_count_; }
  // One past the largest id that holds a term: the documents a search
  // keeps a score for.
  uint64_t doc_bound() const { return doc_bound_; }
  size_t term_count() const { return term_count_; }
  size_t value_count() const { return value_count_; }
  size_t byte_count() const { return byte_count_; }
  const TermEntry* terms() const { return terms_; }
  const float* values() const { return values_; }
  const uint8_t* bytes() const { return bytes_; }

  // The entry of `term`, or null when no document holds it.
  const TermEntry* Find(uint32_t term) const;
  // End of the id bytes of the entry at `i`.
  uint64_t ByteEnd(size_t i) const {
    return i + 1 < term_count_ ? terms_[i + 1].byte_offset : byte_count_;
  }

  // Calls f(doc, value) for every posting of `entry`, in id order.
  template <class F>
  void ForEach(const TermEntry& entry, F&& f) const {
    const uint8_t* p = bytes_ + entry.byte_offset;
    const float* v = values_ + entry.value_offset;
    uint32_t doc = 0;
    for (uint32_t i = 0; i < entry.count; ++i) {
      uint32_t gap = 0;
      int shift = 0;
      uint8_t byte;
      do {
        byte = *p++;
        gap |= static_cast<uint32_t>(byte & 0x7F) << shift;
        shift += 7;
      } while (byte & 0x80);
      doc += gap;
      f(doc, v[i]);
    }
  }

  // Bytes of storage these postings keep alive (mapped or owned).
  size_t StorageBytes() const {
    return term_count_ * sizeof(TermEntry) + value_count_ * sizeof(float) + byte_count_;
  }

 private:
  std::shared_ptr<const void> keep_;
  uint64_t doc_count_ = 0;
  uint64_t doc_bound_ = 0;
  const TermEntry* terms_ = nullptr;
  size_t term_count_ = 0;
  const float* values_ = nullptr;
  size_t value_count_ = 0;
  const uint8_t* bytes_ = nullptr;
  size_t byte_count_ = 0;
};

// Appends `value` as a LEB128 varint.
inline void PutVarint(std::vector<uint8_t>& out, uint32_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

// A batch of vectors in CSR form: row r holds indices[indptr[r], indptr[r+1]).
struct CsrView {
  const int64_t* indptr = nullptr;  // rows + 1 entries
  size_t rows = 0;
  const uint32_t* indices = nullptr;
  const float* values = nullptr;
  size_t entries = 0;  // length of indices and values
};

// Throws std::invalid_argument unless indptr starts at 0, never decreases
// and ends at `entries`, every row's indices ascend strictly and every
// value is finite.
void CheckCsr(const CsrView& batch);

// The postings of `docs` (checked with CheckCsr), document r getting the
// id first_doc + r.
Postings BuildPostings(const CsrView& docs, uint64_t first_doc);

// `before` followed by `after`, whose ids all lie past before's documents.
Postings AppendPostings(const Postings& before, const Postings& after);

}  // namespace lumo::typing::text::index
