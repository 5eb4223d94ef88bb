// BM25 sparse encoder: corpus statistics learned one tokenized document at a
// time, and document / query encoding into ordered sparse vectors.
//
// Tokens are byte strings or signed 64-bit integers; both kinds share one
// statistics table, an integer being counted under its decimal text.
//
// Thread rules: a BM25 has no lock. train() mutates every member; the Python
// binding holds the interpreter lock for every call, which serialises them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace lumo::typing::text {

// Token text -> occurrence count.
using TokenCounts = std::unordered_map<std::string, int32_t>;

class BM25 {
 public:
  BM25(double b, double k1);
  ~BM25();

  // One document. Throws std::runtime_error("trainning tokens_vec should not
  // be empty") on an empty list, before anything changes.
  void train(const std::vector<std::string>& tokens_vec);
  void train(const std::vector<long long>& tokens_vec);
  // Several integer documents in order; empty inner lists are skipped and do
  // not count as documents. Throws the same error on an empty outer list.
  void train(const std::vector<std::vector<long long>>& tokens_vec);

  // Saturated, length-normalised term frequency of each distinct token.
  // Empty input gives an empty map; otherwise an untrained object throws
  // std::runtime_error("BM25 has not been initialized"). Never changes the
  // object.
  std::map<std::string, double> encode_document(
      const std::vector<std::string>& tokens) const;
  std::map<long long, double> encode_document(
      const std::vector<long long>& tokens) const;

  // idf of each distinct token (first occurrence), normalised to sum 1.
  // Same empty-input and readiness rules as encode_document.
  std::map<std::string, double> encode_query(
      const std::vector<std::string>& tokens) const;
  std::map<long long, double> encode_query(
      const std::vector<long long>& tokens) const;

  // ln((N + 1) / (f + 0.5)), f = 1 for a token never trained. Never throws.
  double idf(const std::string& token) const;

  // Read-only views of the statistics.
  double b() const { return _b; }
  double k1() const { return _k1; }
  int32_t doc_count() const { return _doc_count; }
  int64_t doc_length_total() const { return _doc_length_total; }
  double doc_length_average() const { return _doc_length_average; }
  const TokenCounts& doc_token_frequency() const { return _doc_token_frequency; }

  // Internal steps, public so that the encoders and tests share them.
  void _train(const std::vector<std::string>& tokens);
  void _train(const std::vector<long long>& tokens);
  TokenCounts _token_frequency(const std::vector<std::string>& tokens) const;
  std::unordered_map<long long, int> _token_frequency(
      const std::vector<long long>& tokens) const;

 private:
  void _check_ready() const;
  void _add_document(int64_t length);

  double _b;
  double _k1;
  int32_t _doc_count = 0;
  int64_t _doc_length_total = 0;
  double _doc_length_average = 0.0;
  TokenCounts _doc_token_frequency;
};

}  // namespace lumo::typing::text
