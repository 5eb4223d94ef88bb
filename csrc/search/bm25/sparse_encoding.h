// Sparse vectors with integer ids from the terms of one text: the document
// side (saturated term frequency with its length norm) and the query side
// (idf of each distinct term, normalised to sum 1), over TermStatistics.
//
// Ids are the vocabulary's (first-seen order; a term outside it is left
// out) or the MurmurHash3 x86_32 of the term's UTF-8 (seed 0); terms whose
// hashes collide are one entry, their counts (documents) or idfs (queries)
// summed. Entries come out in ascending id order, each id once.
//
// Thread rules: reads the statistics only; any number of threads may
// encode at once while nothing changes them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "search/bm25/murmur3.h"
#include "search/bm25/scoring.h"
#include "search/bm25/term_statistics.h"

namespace lumo::typing::text {

enum class IdfKind { kDocument, kOccurrence };
enum class IdKind { kVocabulary, kHash };

struct SparseOptions {
  double b = 0.75;
  double k1 = 1.2;
  IdfKind idf = IdfKind::kDocument;
  IdKind ids = IdKind::kVocabulary;
  // The factor of a bigram term's idf in a query, before the weights are
  // normalised: bigrams back the words up rather than outweigh them.
  double bigram_weight = 1.0;
};

struct SparseEntry {
  uint32_t id;
  float value;
};

// Throws std::runtime_error("SparseEncoder has not been fitted") for
// statistics of no document.
inline void CheckFitted(const TermStatistics& stats) {
  if (stats.doc_count() == 0) throw std::runtime_error("SparseEncoder has not been fitted");
}

// The idf of the term with statistics id `id` (TermStatistics::kAbsent for
// a term never seen).
inline double TermIdf(const TermStatistics& stats, IdfKind kind, int64_t id) {
  const bool seen = id != TermStatistics::kAbsent;
  const TermStatistics::Counts counts =
      seen ? stats.counts(static_cast<uint32_t>(id)) : TermStatistics::Counts{};
  if (kind == IdfKind::kDocument) return scoring::DocumentIdf(stats.doc_count(), counts.documents);
  // The occurrence idf counts in 32 bits, as BM25 does.
  return scoring::OccurrenceIdf(static_cast<int32_t>(static_cast<uint32_t>(stats.doc_count())),
                                seen, static_cast<int32_t>(static_cast<uint32_t>(counts.occurrences)));
}

// Working storage of one encoding thread, reused from text to text.
struct SparseScratch {
  TermCounter counter;
  std::vector<std::pair<Term, uint32_t>> distinct;
  std::vector<uint64_t> order;
  std::vector<double> values;
  std::vector<std::pair<uint32_t, double>> entries;  // (output id, tf or idf)
};

// MurmurHash3 of a term's full text (a bigram's with its mark).
inline uint32_t HashTerm(const Term& term) {
  if (!term.bigram) return Murmur3_32(term.text);
  char text[16];
  text[0] = kBigramMark;
  const size_t n = term.text.size() < 15 ? term.text.size() : 15;
  for (size_t i = 0; i < n; ++i) text[1 + i] = term.text[i];
  return Murmur3_32(std::string_view(text, n + 1));
}

// The output id of a term and, when `lookup` or the ids are the
// vocabulary's, its statistics id; false when the term has no output id
// (outside the vocabulary).
inline bool TermIds(const TermStatistics& stats, IdKind ids, bool lookup, const Term& term,
                    uint32_t& out, int64_t& found) {
  if (ids == IdKind::kHash) {
    found = lookup ? stats.Find(term) : TermStatistics::kAbsent;
    out = HashTerm(term);
    return true;
  }
  found = stats.Find(term);
  if (found == TermStatistics::kAbsent) return false;
  out = static_cast<uint32_t>(found);
  return true;
}

// The (output id, value(statistics id, count)) of the distinct terms of
// `terms` that have an output id, in ascending id order, values of equal
// ids (colliding hashes) summed, in scratch.entries.
// `lookup`: whether value needs the statistics id.
template <class Value>
void DistinctEntries(const TermStatistics& stats, IdKind ids, bool lookup,
                     const std::vector<Term>& terms, SparseScratch& scratch, Value&& value) {
  scratch.counter.Count(terms, scratch.distinct);
  const auto& distinct = scratch.distinct;
  if (lookup || ids == IdKind::kVocabulary) {
    for (const auto& entry : distinct) stats.Prefetch(entry.first);
  }
  // Sorted as (output id, index in distinct) in one number each.
  auto& order = scratch.order;
  auto& values = scratch.values;
  order.clear();
  values.clear();
  for (const auto& [term, count] : distinct) {
    uint32_t id = 0;
    int64_t found = 0;
    if (TermIds(stats, ids, lookup, term, id, found)) {
      order.push_back(static_cast<uint64_t>(id) << 32 | values.size());
      values.push_back(value(term, found, count));
    }
  }
  std::sort(order.begin(), order.end());
  auto& entries = scratch.entries;
  entries.clear();
  for (const uint64_t key : order) {
    const auto id = static_cast<uint32_t>(key >> 32);
    const double v = values[static_cast<uint32_t>(key)];
    if (!entries.empty() && entries.back().first == id) {
      entries.back().second += v;
    } else {
      entries.emplace_back(id, v);
    }
  }
}

// The document vector of `terms` (the text's terms, repeats included),
// appended to `out`. Needs fitted statistics when there is any term, and
// fitted terms when there is an entry.
inline void EncodeDocumentTerms(const TermStatistics& stats, const SparseOptions& options,
                                const std::vector<Term>& terms, SparseScratch& scratch,
                                std::vector<SparseEntry>& out) {
  if (terms.empty()) return;
  CheckFitted(stats);
  DistinctEntries(stats, options.ids, false, terms, scratch,
                  [](const Term&, int64_t, uint32_t count) { return static_cast<double>(count); });
  // Documents that held no term give no average length to weigh against.
  if (!scratch.entries.empty() && stats.length_total() == 0) {
    throw std::runtime_error("SparseEncoder has not been fitted");
  }
  // The length counts every term, also those outside the vocabulary: the
  // norm is the text's, whatever of it the vocabulary holds.
  const scoring::DocumentWeights weight(options.b, options.k1, stats.average_length(),
                                        terms.size());
  for (const auto& [id, tf] : scratch.entries) {
    out.push_back(SparseEntry{id, static_cast<float>(weight(static_cast<uint64_t>(tf)))});
  }
}

// The query vector of `terms`: each distinct term weighted by its idf once,
// however often it occurs (a bigram's times bigram_weight), the weights
// over their sum; appended to `out`.
inline void EncodeQueryTerms(const TermStatistics& stats, const SparseOptions& options,
                             const std::vector<Term>& terms, SparseScratch& scratch,
                             std::vector<SparseEntry>& out) {
  if (terms.empty()) return;
  CheckFitted(stats);
  DistinctEntries(stats, options.ids, true, terms, scratch,
                  [&stats, &options](const Term& term, int64_t found, uint32_t) {
                    return TermIdf(stats, options.idf, found) *
                           (term.bigram ? options.bigram_weight : 1.0);
                  });
  const auto& entries = scratch.entries;
  const double sum = scoring::QuerySum(entries.begin(), entries.end(),
                                       [](const auto& entry) { return entry.second; });
  for (const auto& [id, idf] : entries) out.push_back(SparseEntry{id, static_cast<float>(idf / sum)});
}

}  // namespace lumo::typing::text
