// BM25 encoding of string tokens held elsewhere: the tokens come as views
// and the weights go to a callback in key order, so that a caller (the
// Python binding) can build its own result without a native map of copied
// strings. The weights are bit for bit those of BM25::encode_document and
// BM25::encode_query on the same tokens, in the same order.
//
// Thread rules: reads the model only; as BM25's own encoders.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "search/bm25/bm25.h"
#include "search/bm25/scoring.h"

namespace lumo::typing::text {

// One distinct token of a list: its text, the position of its first
// occurrence and how often it occurs.
struct DistinctToken {
  std::string_view text;
  uint32_t first = 0;
  uint32_t count = 0;
  uint64_t head = 0;  // set and used by SortByText
};

// The first 8 bytes of `text`, zero padded and read as a big-endian number:
// two texts whose heads differ order as their heads do, in byte order (that
// of std::string), so that most comparisons of two texts are of two numbers.
inline uint64_t TextHead(std::string_view text) {
  uint64_t head = 0;
  for (size_t k = 0; k < 8; ++k) {
    head = (head << 8) | (k < text.size() ? static_cast<unsigned char>(text[k]) : 0u);
  }
  return head;
}

// Sorts tokens into byte order (that of std::string), by their TextHead
// first.
inline void SortByText(std::vector<DistinctToken>& tokens) {
  if (tokens.size() < 2) return;
  for (DistinctToken& token : tokens) token.head = TextHead(token.text);
  std::sort(tokens.begin(), tokens.end(), [](const DistinctToken& a, const DistinctToken& b) {
    if (a.head != b.head) return a.head < b.head;
    return a.text < b.text;
  });
}

// The distinct tokens of tokens[0, n) in byte order (that of std::string).
inline void DistinctTokens(const std::string_view* tokens, size_t n,
                           std::vector<DistinctToken>& out) {
  out.clear();
  std::unordered_map<std::string_view, uint32_t> index;
  index.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const auto found = index.emplace(tokens[i], static_cast<uint32_t>(out.size()));
    if (found.second) {
      out.push_back(DistinctToken{tokens[i], static_cast<uint32_t>(i), 1, 0});
    } else {
      ++out[found.first->second].count;
    }
  }
  SortByText(out);
}

// Throws std::runtime_error("BM25 has not been initialized") where BM25's
// encoders do: no document, or an average length of about 0.
inline void CheckEncodable(const BM25& model) {
  if (model.doc_count() == 0 || std::fabs(model.doc_length_average()) < 1e-9) {
    throw std::runtime_error("BM25 has not been initialized");
  }
}

// The weights of encode_document for a document of n tokens whose distinct
// tokens, in byte order, are `distinct`: emit(token, weight) for each.
template <class Emit>
void EmitDocumentWeights(const BM25& model, size_t n, const std::vector<DistinctToken>& distinct,
                         Emit&& emit) {
  const scoring::DocumentWeights weight(model.b(), model.k1(), model.doc_length_average(), n);
  for (const DistinctToken& token : distinct) emit(token, weight(token.count));
}

// The weights of encode_query for the distinct tokens `distinct`, in byte
// order: emit(token, weight) for each. Every occurrence of a token has the
// same idf, so the first one's stays.
template <class Emit>
void EmitQueryWeights(const BM25& model, const std::vector<DistinctToken>& distinct,
                      std::vector<double>& idfs, Emit&& emit) {
  idfs.resize(distinct.size());
  std::string key;
  for (size_t i = 0; i < distinct.size(); ++i) {
    key.assign(distinct[i].text);
    idfs[i] = model.idf(key);
  }
  const double sum = scoring::QuerySum(idfs.begin(), idfs.end(), [](double idf) { return idf; });
  for (size_t i = 0; i < distinct.size(); ++i) emit(distinct[i], idfs[i] / sum);
}

// encode_document: emit(token, weight) for each distinct token in order.
template <class Emit>
void EncodeDocumentViews(const BM25& model, const std::string_view* tokens, size_t n,
                         std::vector<DistinctToken>& distinct, Emit&& emit) {
  if (n == 0) return;
  CheckEncodable(model);
  DistinctTokens(tokens, n, distinct);
  EmitDocumentWeights(model, n, distinct, emit);
}

// encode_query: emit(token, weight) for each distinct token in order.
template <class Emit>
void EncodeQueryViews(const BM25& model, const std::string_view* tokens, size_t n,
                      std::vector<DistinctToken>& distinct, std::vector<double>& idfs,
                      Emit&& emit) {
  if (n == 0) return;
  CheckEncodable(model);
  DistinctTokens(tokens, n, distinct);
  EmitQueryWeights(model, distinct, idfs, emit);
}

}  // namespace lumo::typing::text
