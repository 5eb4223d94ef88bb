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
  std::vector<std::pair<uint32_t, int64_t>> keyed;  // (output id, statistics id)
  std::vector<std::pair<uint32_t, std::string_view>> hashed;
  std::vector<double> idfs;
};

// The output id of a term and its statistics id; false when the term has
// no output id (outside the vocabulary).
inline bool TermIds(const TermStatistics& stats, IdKind ids, std::string_view term,
                    uint32_t& out, int64_t& found) {
  found = stats.Find(term);
  if (ids == IdKind::kHash) {
    out = Murmur3_32(term);
    return true;
  }
  if (found == TermStatistics::kAbsent) return false;
  out = static_cast<uint32_t>(found);
  return true;
}

// The document vector of `terms` (the text's terms, repeats included),
// appended to `out`. Needs fitted statistics when there is any term.
inline void EncodeDocumentTerms(const TermStatistics& stats, const SparseOptions& options,
                                const std::vector<std::string_view>& terms, SparseScratch& scratch,
                                std::vector<SparseEntry>& out) {
  if (terms.empty()) return;
  CheckFitted(stats);
  auto& keyed = scratch.keyed;
  keyed.clear();
  for (std::string_view term : terms) {
    uint32_t id = 0;
    int64_t found = 0;
    if (TermIds(stats, options.ids, term, id, found)) keyed.emplace_back(id, 0);
  }
  std::sort(keyed.begin(), keyed.end());
  // The length counts every term, also those outside the vocabulary: the
  // norm is the text's, whatever of it the vocabulary holds.
  const scoring::DocumentWeights weight(options.b, options.k1, stats.average_length(),
                                        terms.size());
  for (size_t i = 0; i < keyed.size();) {
    size_t j = i + 1;
    while (j < keyed.size() && keyed[j].first == keyed[i].first) ++j;
    out.push_back(SparseEntry{keyed[i].first, static_cast<float>(weight(j - i))});
    i = j;
  }
}

// The query vector of `terms`: each distinct term weighted by its idf once,
// however often it occurs, the weights over their sum; appended to `out`.
inline void EncodeQueryTerms(const TermStatistics& stats, const SparseOptions& options,
                             const std::vector<std::string_view>& terms, SparseScratch& scratch,
                             std::vector<SparseEntry>& out) {
  if (terms.empty()) return;
  CheckFitted(stats);
  // Distinct by text first, then by output id (hashes may collide).
  auto& hashed = scratch.hashed;
  hashed.clear();
  for (std::string_view term : terms) {
    uint32_t id = 0;
    int64_t found = 0;
    if (TermIds(stats, options.ids, term, id, found)) hashed.emplace_back(id, term);
  }
  std::sort(hashed.begin(), hashed.end());
  hashed.erase(std::unique(hashed.begin(), hashed.end()), hashed.end());
  const size_t first = out.size();
  std::vector<double>& idfs = scratch.idfs;
  idfs.clear();
  for (size_t i = 0; i < hashed.size(); ++i) {
    const double idf = TermIdf(stats, options.idf, stats.Find(hashed[i].second));
    if (i > 0 && hashed[i].first == hashed[i - 1].first) {
      idfs.back() += idf;
    } else {
      out.push_back(SparseEntry{hashed[i].first, 0.0f});
      idfs.push_back(idf);
    }
  }
  const double sum = scoring::QuerySum(idfs.begin(), idfs.end(), [](double idf) { return idf; });
  for (size_t i = 0; i < idfs.size(); ++i) out[first + i].value = static_cast<float>(idfs[i] / sum);
}

}  // namespace lumo::typing::text
