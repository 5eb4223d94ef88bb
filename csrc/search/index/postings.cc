/*
 * Builds, wraps, searches and joins posting lists: for each term, ascending document ids coded as
 * varint gaps, with one float per id. BuildPostings turns checked rows into such lists and
 * AppendPostings joins two sets of them; both hand their vectors to FromOwned, which puts them in
 * one shared block and goes through FromView. Find and the join rely on the terms being in
 * ascending order, and the gap coding relies on the ids ascending within a term.
 */
#include "search/index/postings.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

namespace lumo::typing::text::index {

namespace {

// One shared_ptr holds all three arrays, so they live exactly as long as the Postings that point
// into them.
struct Owned {
  std::vector<TermEntry> terms;
  std::vector<float> values;
  std::vector<uint8_t> bytes;
};

// Reads the varint at p (which the caller knows is well formed).
uint32_t GetVarint(const uint8_t*& p) {
  uint32_t value = 0;
  int shift = 0;
  uint8_t byte;
  do {
    byte = *p++;
    value |= static_cast<uint32_t>(byte & 0x7F) << shift;
    shift += 7;
  } while (byte & 0x80);
  return value;
}

}  // namespace

Postings::Postings() = default;

Postings Postings::FromOwned(uint64_t doc_count, std::vector<TermEntry> terms,
                             std::vector<float> values, std::vector<uint8_t> bytes) {
  auto owned = std::make_shared<Owned>(Owned{std::move(terms), std::move(values),
                                             std::move(bytes)});
  // This refers to the shared block itself, so the pointers taken from it stay good although owned
  // is moved away in the same call.
  const Owned& o = *owned;
  return FromView(std::move(owned), doc_count, o.terms.data(), o.terms.size(), o.values.data(),
                  o.values.size(), o.bytes.data(), o.bytes.size());
}

Postings Postings::FromView(std::shared_ptr<const void> keep, uint64_t doc_count,
                            const TermEntry* terms, size_t term_count, const float* values,
                            size_t value_count, const uint8_t* bytes, size_t byte_count) {
  Postings p;
  p.keep_ = std::move(keep);
  p.doc_count_ = doc_count;
  p.terms_ = terms;
  p.term_count_ = term_count;
  p.values_ = values;
  p.value_count_ = value_count;
  p.bytes_ = bytes;
  p.byte_count_ = byte_count;
  // One past the highest id that has a posting, which is below doc_count when the last documents
  // are empty.
  for (size_t i = 0; i < term_count; ++i)
    p.doc_bound_ = std::max<uint64_t>(p.doc_bound_, uint64_t{terms[i].last_doc} + 1);
  return p;
}

const TermEntry* Postings::Find(uint32_t term) const {
  const TermEntry* end = terms_ + term_count_;
  // A binary search, so the table must be in ascending order of term.
  const TermEntry* it = std::lower_bound(
      terms_, end, term, [](const TermEntry& e, uint32_t t) { return e.term < t; });
  return it != end && it->term == term ? it : nullptr;
}

void CheckCsr(const CsrView& batch) {
  if (batch.indptr == nullptr || batch.indptr[0] != 0)
    throw std::invalid_argument("indptr must start with 0");
  // Each row's bounds are checked before its entries are read. As indptr starts at 0 and may not
  // decrease, lo is never negative, and hi is held to the entry count.
  for (size_t r = 0; r < batch.rows; ++r) {
    const int64_t lo = batch.indptr[r], hi = batch.indptr[r + 1];
    if (hi < lo) throw std::invalid_argument("indptr must not decrease");
    if (static_cast<uint64_t>(hi) > batch.entries)
      throw std::invalid_argument("indices and values must both hold indptr[-1] entries");
    for (int64_t e = lo; e < hi; ++e) {
      if (e > lo && batch.indices[e] <= batch.indices[e - 1])
        throw std::invalid_argument(
            "the indices of a vector must be ascending and distinct (vector " +
            std::to_string(r) + ")");
      if (!std::isfinite(batch.values[e]))
        throw std::invalid_argument("values must be finite (vector " + std::to_string(r) +
                                    ")");
    }
  }
  if (static_cast<uint64_t>(batch.indptr[batch.rows]) != batch.entries)
    throw std::invalid_argument("indices and values must both hold indptr[-1] entries");
}

Postings BuildPostings(const CsrView& docs, uint64_t first_doc) {
  CheckCsr(docs);
  if (first_doc + docs.rows > kMaxDocuments)
    throw std::length_error("a sparse index holds at most 4294967295 documents");
  const size_t n = docs.entries;
  const uint32_t* idx = docs.indices;

  // Terms become keys of a dense table: the term itself when the ids are
  // small enough (vocabulary ids), else a slot given in first-seen order.
  uint32_t max_term = 0;
  for (size_t e = 0; e < n; ++e) max_term = std::max(max_term, idx[e]);
  // The dense table may grow to 2^20 keys or twice the entry count, whichever is more. With
  // 1,000,000 entries a largest term of 1,500,000 is dense, while 3,000,000 goes through the map.
  const bool dense = n == 0 || uint64_t{max_term} < std::max<uint64_t>(1u << 20, 2 * uint64_t{n});
  std::vector<uint32_t> slot_of;   // sparse: the key of each entry
  std::vector<uint32_t> key_term;  // sparse: the term of each key
  size_t key_count;
  if (dense) {
    key_count = n == 0 ? 0 : size_t{max_term} + 1;
  } else {
    std::unordered_map<uint32_t, uint32_t> slots;
    slots.reserve(n / 4 + 16);
    slot_of.resize(n);
    for (size_t e = 0; e < n; ++e) {
      // A known term keeps its slot and a new one gets key_term.size(). The equality on the next
      // line tells the two apart, so key_term may grow only after that test.
      auto it = slots.try_emplace(idx[e], static_cast<uint32_t>(key_term.size())).first;
      if (it->second == key_term.size()) key_term.push_back(idx[e]);
      slot_of[e] = it->second;
    }
    key_count = key_term.size();
  }
  auto key_at = [&](size_t e) { return dense ? idx[e] : slot_of[e]; };

  // Used in three ways in turn: entries per key, then the offset of the key's first posting, then
  // the key's next free place. For rows with terms {2, 5} and {5}, the counts of 2 and 5 are 1 and
  // 2, their offsets 0 and 1, and the second row's entry lands at place 2.
  std::vector<uint64_t> start(key_count, 0);
  for (size_t e = 0; e < n; ++e) ++start[key_at(e)];
  // Keys in term order.
  std::vector<uint32_t> order;
  if (dense) {
    for (size_t key = 0; key < key_count; ++key)
      if (start[key]) order.push_back(static_cast<uint32_t>(key));
  } else {
    order.resize(key_count);
    for (size_t key = 0; key < key_count; ++key) order[key] = static_cast<uint32_t>(key);
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return key_term[a] < key_term[b]; });
  }
  std::vector<TermEntry> terms(order.size());
  uint64_t offset = 0;
  for (size_t t = 0; t < order.size(); ++t) {
    const uint32_t key = order[t];
    terms[t].term = dense ? key : key_term[key];
    // CheckCsr allows a term once per row, so the count is at most the number of rows and fits 32
    // bits.
    terms[t].count = static_cast<uint32_t>(start[key]);
    terms[t].value_offset = offset;
    offset += start[key];
    start[key] = terms[t].value_offset;
  }

  // Postings in term order; rows go in id order, so each term's ids ascend.
  std::vector<uint32_t> ids(n);
  std::vector<float> values(n);
  for (size_t r = 0; r < docs.rows; ++r) {
    const uint32_t doc = static_cast<uint32_t>(first_doc + r);
    for (int64_t e = docs.indptr[r]; e < docs.indptr[r + 1]; ++e) {
      const uint64_t p = start[key_at(static_cast<size_t>(e))]++;
      ids[p] = doc;
      values[p] = docs.values[e];
    }
  }
  // Frees both tables before the id bytes are built.
  slot_of = {};
  start = {};

  std::vector<uint8_t> bytes;
  bytes.reserve(n + n / 2 + 16);
  for (TermEntry& t : terms) {
    t.byte_offset = bytes.size();
    // Starting from 0 makes the first gap the id itself: ids 3 and 10 are coded as 3 and 7.
    uint32_t previous = 0;
    // Starting from the first value and not from 0 gives the right maximum when all values are
    // negative.
    float max_value = values[t.value_offset];
    for (uint64_t p = t.value_offset; p < t.value_offset + t.count; ++p) {
      PutVarint(bytes, ids[p] - previous);
      previous = ids[p];
      max_value = std::max(max_value, values[p]);
    }
    t.last_doc = previous;
    t.max_value = max_value;
  }
  bytes.shrink_to_fit();
  // Ids count from 0, so the documents before first_doc are part of the total although they have
  // no postings here.
  return Postings::FromOwned(first_doc + docs.rows, std::move(terms), std::move(values),
                             std::move(bytes));
}

// Merges two term tables in ascending order without decoding whole lists. The ids in after must
// lie past those in before, as they do when BuildPostings was given before.doc_count() as
// first_doc.
Postings AppendPostings(const Postings& before, const Postings& after) {
  if (after.doc_count() < before.doc_count())
    throw std::logic_error("appended postings start before the end of the index");
  std::vector<TermEntry> terms;
  terms.reserve(before.term_count() + after.term_count());
  std::vector<float> values;
  values.reserve(before.value_count() + after.value_count());
  std::vector<uint8_t> bytes;
  bytes.reserve(before.byte_count() + after.byte_count());

  auto copy = [&](const Postings& from, size_t i) {
    const TermEntry& e = from.terms()[i];
    TermEntry out = e;
    // Both offsets are read before the insertions, while the vectors' sizes still mark where this
    // term's data will start.
    out.byte_offset = bytes.size();
    out.value_offset = values.size();
    bytes.insert(bytes.end(), from.bytes() + e.byte_offset, from.bytes() + from.ByteEnd(i));
    values.insert(values.end(), from.values() + e.value_offset,
                  from.values() + e.value_offset + e.count);
    terms.push_back(out);
  };
  size_t i = 0, j = 0;
  const size_t ni = before.term_count(), nj = after.term_count();
  while (i < ni || j < nj) {
    // Both flags are true exactly when the two sides stand at the same term. The index tests come
    // first so that neither table is read past its end.
    const bool take_before = j == nj || (i < ni && before.terms()[i].term <= after.terms()[j].term);
    const bool take_after = i == ni || (j < nj && after.terms()[j].term <= before.terms()[i].term);
    if (take_before && take_after) {
      // One term in both: the later ids follow the earlier, the first of
      // them coded again as a gap.
      const TermEntry& a = before.terms()[i];
      const TermEntry& b = after.terms()[j];
      copy(before, i);
      // The reference stays valid because nothing more is added to terms until this term is done.
      TermEntry& out = terms.back();
      const uint8_t* p = after.bytes() + b.byte_offset;
      const uint32_t first = GetVarint(p);
      // With a last id of 10 in before and a first id of 12 in after, the 12 is coded again as 2.
      // The gaps behind it do not change, so their bytes are copied as they are.
      PutVarint(bytes, first - a.last_doc);
      bytes.insert(bytes.end(), p, after.bytes() + after.ByteEnd(j));
      values.insert(values.end(), after.values() + b.value_offset,
                    after.values() + b.value_offset + b.count);
      out.count = a.count + b.count;
      out.last_doc = b.last_doc;
      out.max_value = std::max(a.max_value, b.max_value);
      ++i;
      ++j;
    } else if (take_before) {
      copy(before, i++);
    } else {
      copy(after, j++);
    }
  }
  return Postings::FromOwned(after.doc_count(), std::move(terms), std::move(values),
                             std::move(bytes));
}

}  // namespace lumo::typing::text::index
