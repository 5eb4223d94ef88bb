#include "search/bm25/bm25.h"

#include <cmath>
#include <stdexcept>

namespace lumo::typing::text {

namespace {

constexpr const char* kEmptyTraining = "trainning tokens_vec should not be empty";

// Normalises query weights in place: the sum is taken in key order.
template <typename Key>
void NormaliseQuery(std::map<Key, double>& weights) {
  double sum = 0.0;
  for (const auto& kv : weights) sum += kv.second;
  for (auto& kv : weights) kv.second /= sum;
}

template <typename Key, typename Counts>
std::map<Key, double> DocumentWeights(const Counts& counts, double dl,
                                      double average, double b, double k1) {
  const double norm = ((dl / average) * b + (1.0 - b)) * k1;
  std::map<Key, double> weights;
  for (const auto& kv : counts) {
    const double tf = static_cast<double>(kv.second);
    weights.emplace_hint(weights.end(), kv.first, tf / (norm + tf));
  }
  return weights;
}

}  // namespace

BM25::BM25(double b, double k1) : _b(b), _k1(k1) {}

BM25::~BM25() = default;

void BM25::train(const std::vector<std::string>& tokens_vec) {
  if (tokens_vec.empty()) throw std::runtime_error(kEmptyTraining);
  _train(tokens_vec);
}

void BM25::train(const std::vector<long long>& tokens_vec) {
  if (tokens_vec.empty()) throw std::runtime_error(kEmptyTraining);
  _train(tokens_vec);
}

void BM25::train(const std::vector<std::vector<long long>>& tokens_vec) {
  if (tokens_vec.empty()) throw std::runtime_error(kEmptyTraining);
  for (const auto& tokens : tokens_vec) _train(tokens);
}

void BM25::_add_document(int64_t length) {
  _doc_count += 1;
  _doc_length_total += length;
  _doc_length_average = static_cast<double>(_doc_length_total) /
                        static_cast<double>(_doc_count);
}

void BM25::_train(const std::vector<std::string>& tokens) {
  if (tokens.empty()) return;
  for (const auto& kv : _token_frequency(tokens)) {
    _doc_token_frequency[kv.first] += kv.second;
  }
  _add_document(static_cast<int64_t>(tokens.size()));
}

void BM25::_train(const std::vector<long long>& tokens) {
  if (tokens.empty()) return;
  for (const auto& kv : _token_frequency(tokens)) {
    _doc_token_frequency[std::to_string(kv.first)] += kv.second;
  }
  _add_document(static_cast<int64_t>(tokens.size()));
}

TokenCounts BM25::_token_frequency(const std::vector<std::string>& tokens) const {
  TokenCounts counts;
  counts.reserve(tokens.size());
  for (const auto& token : tokens) ++counts[token];
  return counts;
}

std::unordered_map<long long, int> BM25::_token_frequency(
    const std::vector<long long>& tokens) const {
  std::unordered_map<long long, int> counts;
  counts.reserve(tokens.size());
  for (long long token : tokens) ++counts[token];
  return counts;
}

void BM25::_check_ready() const {
  if (_doc_count == 0 || std::fabs(_doc_length_average) < 1e-9) {
    throw std::runtime_error("BM25 has not been initialized");
  }
}

double BM25::idf(const std::string& token) const {
  // N + 1 is a 32-bit sum; it wraps rather than overflowing.
  const int32_t n_plus_one =
      static_cast<int32_t>(static_cast<uint32_t>(_doc_count) + 1u);
  const auto it = _doc_token_frequency.find(token);
  const double divisor =
      it == _doc_token_frequency.end() ? 1.5 : static_cast<double>(it->second) + 0.5;
  return std::log(static_cast<double>(n_plus_one) / divisor);
}

std::map<std::string, double> BM25::encode_document(
    const std::vector<std::string>& tokens) const {
  if (tokens.empty()) return {};
  _check_ready();
  // Ordered counts so that the result map is filled in key order.
  std::map<std::string, int> counts;
  for (const auto& token : tokens) ++counts[token];
  return DocumentWeights<std::string>(counts, static_cast<double>(tokens.size()),
                                      _doc_length_average, _b, _k1);
}

std::map<long long, double> BM25::encode_document(
    const std::vector<long long>& tokens) const {
  if (tokens.empty()) return {};
  _check_ready();
  std::map<long long, int> counts;
  for (long long token : tokens) ++counts[token];
  return DocumentWeights<long long>(counts, static_cast<double>(tokens.size()),
                                    _doc_length_average, _b, _k1);
}

std::map<std::string, double> BM25::encode_query(
    const std::vector<std::string>& tokens) const {
  if (tokens.empty()) return {};
  _check_ready();
  std::map<std::string, double> weights;
  for (const auto& token : tokens) {
    const double token_idf = idf(token);
    double& stored = weights[token];
    if (std::fabs(stored) < 1e-9) stored = token_idf;
  }
  NormaliseQuery(weights);
  return weights;
}

std::map<long long, double> BM25::encode_query(
    const std::vector<long long>& tokens) const {
  if (tokens.empty()) return {};
  _check_ready();
  std::map<long long, double> weights;
  for (long long token : tokens) {
    const double token_idf = idf(std::to_string(token));
    double& stored = weights[token];
    if (std::fabs(stored) < 1e-9) stored = token_idf;
  }
  NormaliseQuery(weights);
  return weights;
}

}  // namespace lumo::typing::text
