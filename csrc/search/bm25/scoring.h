// The BM25 formulas, each written once: the two idf kinds, the document
// term weight with its length norm, and the query normalisation. Every
// encoder of the project weighs through these, so that a change of formula
// is a change here.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace lumo::typing::text::scoring {

// The occurrence idf: ln((N + 1) / (f + 0.5)), where f is the token's total
// number of occurrences over the corpus (not the number of documents that
// hold it) and a token never seen counts as f = 1. N + 1 is a 32-bit sum,
// which wraps rather than overflowing. Negative once f exceeds N, that is for
// any token that occurs more than once per document on average.
inline double OccurrenceIdf(int32_t doc_count, bool seen, int32_t occurrences) {
  const int32_t n_plus_one = static_cast<int32_t>(static_cast<uint32_t>(doc_count) + 1u);
  const double divisor = seen ? static_cast<double>(occurrences) + 0.5 : 1.5;
  return std::log(static_cast<double>(n_plus_one) / divisor);
}

// The document-frequency idf: ln(1 + (N - df + 0.5) / (df + 0.5)), df the
// number of documents holding the token (0 for a token never seen). Never
// negative while df <= N, which training guarantees; a df above N (a
// corrupted model) is clamped to N so that the weight stays finite and
// non-negative.
inline double DocumentIdf(uint64_t doc_count, uint64_t documents) {
  const double n = static_cast<double>(doc_count);
  const double df = static_cast<double>(documents < doc_count ? documents : doc_count);
  return std::log1p((n - df + 0.5) / (df + 0.5));
}

// The length norm K of a document of dl tokens, in this order of
// operations: ((dl / average) * b + (1 - b)) * k1.
inline double LengthNorm(double dl, double average, double b, double k1) {
  return ((dl / average) * b + (1.0 - b)) * k1;
}

// The saturated term frequency of a token occurring tf times in a document
// with length norm K: tf / (K + tf). No idf and no (k1 + 1) factor: the idf
// sits on the query side, and the constant factor ranks nothing.
inline double TermWeight(double tf, double norm) { return tf / (norm + tf); }

// The weight of a document of n tokens for a term occurring `count` times,
// with the model's parameters fixed when made.
class DocumentWeights {
 public:
  DocumentWeights(double b, double k1, double average, uint64_t n)
      : norm_(LengthNorm(static_cast<double>(n), average, b, k1)) {}
  double operator()(uint64_t count) const {
    return TermWeight(static_cast<double>(count), norm_);
  }

 private:
  double norm_;
};

// The divisor of the query normalisation: the sum of weight(x) over
// [first, last), added in that order (the key order of the result).
// Nothing guards a zero or negative sum.
template <class It, class Weight>
double QuerySum(It first, It last, Weight&& weight) {
  double sum = 0.0;
  for (It it = first; it != last; ++it) sum += weight(*it);
  return sum;
}

// Query weights divided by their sum in place; weight(x) gives a reference
// to the weight of x.
template <class It, class Weight>
void NormaliseQuery(It first, It last, Weight&& weight) {
  const double sum = QuerySum(first, last, weight);
  for (It it = first; it != last; ++it) weight(*it) /= sum;
}

}  // namespace lumo::typing::text::scoring
