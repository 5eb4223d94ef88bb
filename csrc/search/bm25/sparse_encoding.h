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

// A term of a query with its ids, for finding the distinct ones: terms
// with a statistics id are told apart by it, others (hashed terms never
// fitted) by their text.
struct KeyedTerm {
  uint32_t id;    // output id
  int64_t found;  // statistics id or TermStatistics::kAbsent
  Term term;
  bool operator<(const KeyedTerm& other) const {
    if (id != other.id) return id < other.id;
    if (found != other.found) return found < other.found;
    if (found != TermStatistics::kAbsent) return false;
    if (term.bigram != other.term.bigram) return term.bigram < other.term.bigram;
    return term.text < other.term.text;
  }
  bool operator==(const KeyedTerm& other) const { return !(*this < other) && !(other < *this); }
};

// Working storage of one encoding thread, reused from text to text.
struct SparseScratch {
  std::vector<uint32_t> ids;
  std::vector<KeyedTerm> keyed;
  std::vector<double> idfs;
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

// The output id of a term and its statistics id; false when the term has
// no output id (outside the vocabulary).
inline bool TermIds(const TermStatistics& stats, IdKind ids, const Term& term, uint32_t& out,
                    int64_t& found) {
  found = stats.Find(term);
  if (ids == IdKind::kHash) {
    out = HashTerm(term);
    return true;
  }
  if (found == TermStatistics::kAbsent) return false;
  out = static_cast<uint32_t>(found);
  return true;
}

// The document vector of `terms` (the text's terms, repeats included),
// appended to `out`. Needs fitted statistics when there is any term.
inline void EncodeDocumentTerms(const TermStatistics& stats, const SparseOptions& options,
                                const std::vector<Term>& terms, SparseScratch& scratch,
                                std::vector<SparseEntry>& out) {
  if (terms.empty()) return;
  CheckFitted(stats);
  auto& keyed = scratch.ids;
  keyed.clear();
  for (const Term& term : terms) {
    if (options.ids == IdKind::kHash) {
      keyed.push_back(HashTerm(term));
    } else {
      const int64_t found = stats.Find(term);
      if (found != TermStatistics::kAbsent) keyed.push_back(static_cast<uint32_t>(found));
    }
  }
  std::sort(keyed.begin(), keyed.end());
  // The length counts every term, also those outside the vocabulary: the
  // norm is the text's, whatever of it the vocabulary holds.
  const scoring::DocumentWeights weight(options.b, options.k1, stats.average_length(),
                                        terms.size());
  for (size_t i = 0; i < keyed.size();) {
    size_t j = i + 1;
    while (j < keyed.size() && keyed[j] == keyed[i]) ++j;
    out.push_back(SparseEntry{keyed[i], static_cast<float>(weight(j - i))});
    i = j;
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
  // Distinct terms first, then by output id (hashes may collide).
  auto& keyed = scratch.keyed;
  keyed.clear();
  for (const Term& term : terms) {
    uint32_t id = 0;
    int64_t found = 0;
    if (TermIds(stats, options.ids, term, id, found)) keyed.push_back(KeyedTerm{id, found, term});
  }
  std::sort(keyed.begin(), keyed.end());
  keyed.erase(std::unique(keyed.begin(), keyed.end()), keyed.end());
  const size_t first = out.size();
  std::vector<double>& idfs = scratch.idfs;
  idfs.clear();
  for (size_t i = 0; i < keyed.size(); ++i) {
    const double idf = TermIdf(stats, options.idf, keyed[i].found) *
                       (keyed[i].term.bigram ? options.bigram_weight : 1.0);
    if (i > 0 && keyed[i].id == keyed[i - 1].id) {
      idfs.back() += idf;
    } else {
      out.push_back(SparseEntry{keyed[i].id, 0.0f});
      idfs.push_back(idf);
    }
  }
  const double sum = scoring::QuerySum(idfs.begin(), idfs.end(), [](double idf) { return idf; });
  for (size_t i = 0; i < idfs.size(); ++i) out[first + i].value = static_cast<float>(idfs[i] / sum);
}

}  // namespace lumo::typing::text
