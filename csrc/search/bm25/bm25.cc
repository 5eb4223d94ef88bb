#include "search/bm25/bm25.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "search/bm25/_json.h"
#include "search/bm25/model_file.h"
#include "search/bm25/scoring.h"

namespace lumo::typing::text {

namespace {

constexpr const char* kEmptyTraining = "trainning tokens_vec should not be empty";

// Normalises query weights in place: the sum is taken in key order.
template <typename Key>
void NormaliseQuery(std::map<Key, double>& weights) {
  scoring::NormaliseQuery(weights.begin(), weights.end(),
                          [](auto& kv) -> double& { return kv.second; });
}

// Counts the tokens in key order, so that the result map is filled in key
// order too.
template <typename Key>
std::map<Key, double> DocumentWeightMap(const std::vector<Key>& tokens,
                                      double average, double b, double k1) {
  std::map<Key, int> counts;
  for (const Key& token : tokens) ++counts[token];
  const scoring::DocumentWeights weight(b, k1, average, tokens.size());
  std::map<Key, double> weights;
  for (const auto& kv : counts) {
    weights.emplace_hint(weights.end(), kv.first, weight(static_cast<uint64_t>(kv.second)));
  }
  return weights;
}

// Each distinct token keeps the idf of its first occurrence; idf_of maps a
// token to its idf.
template <typename Key, typename IdfOf>
std::map<Key, double> QueryWeights(const std::vector<Key>& tokens, IdfOf idf_of) {
  std::map<Key, double> weights;
  for (const Key& token : tokens) {
    const double token_idf = idf_of(token);
    double& stored = weights[token];
    if (std::fabs(stored) < 1e-9) stored = token_idf;
  }
  NormaliseQuery(weights);
  return weights;
}

int32_t Low32(int64_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

// Counts are 32-bit and wrap past the largest value: a loaded model may
// start them anywhere, and a plain signed addition would overflow.
void AddWrapping(int32_t& count, int64_t amount) { count = Low32(count + amount); }

// Adds one occurrence of every token of one document to the statistics,
// and (given `holders`) one document to the document frequency of each
// distinct token. This gives the sums that adding the document's own counts
// would, without building those counts. One reused key: a token already
// counted costs a lookup and no allocation.
template <typename Token>
void CountOccurrences(TokenCounts& counts, TokenCounts* holders, const Token* tokens,
                      size_t count) {
  std::string key;
  if (holders == nullptr) {
    for (size_t i = 0; i < count; ++i) {
      key.assign(tokens[i].data(), tokens[i].size());
      AddWrapping(counts[key], 1);
    }
    return;
  }
  // The document's distinct tokens are the distinct entries of `counts` its
  // tokens reach (an unordered_map's entries keep their address as it
  // grows): a small open-addressing set of those addresses, reused by the
  // thread and left empty after every call, tells a first occurrence from
  // a repeat without hashing the token again.
  using Entry = TokenCounts::value_type;
  thread_local std::vector<Entry*> seen;
  thread_local std::vector<size_t> taken;
  int bits = 4;
  while ((size_t{1} << bits) < 2 * count) ++bits;
  const size_t slots = size_t{1} << bits;
  if (seen.size() < slots) seen.assign(slots, nullptr);
  taken.clear();
  struct Emptied {
    ~Emptied() {
      for (size_t slot : taken) seen[slot] = nullptr;
      // A long document's room is not kept for the thread's lifetime.
      if (seen.size() > (size_t{1} << 16)) {
        std::vector<Entry*>().swap(seen);
        std::vector<size_t>().swap(taken);
      }
    }
  } emptied;
  for (size_t i = 0; i < count; ++i) {
    key.assign(tokens[i].data(), tokens[i].size());
    Entry& entry = *counts.try_emplace(key).first;
    AddWrapping(entry.second, 1);
    size_t slot = static_cast<size_t>(
        (reinterpret_cast<uintptr_t>(&entry) * uint64_t{0x9E3779B97F4A7C15}) >> (64 - bits));
    while (seen[slot] != nullptr && seen[slot] != &entry) slot = (slot + 1) & (slots - 1);
    if (seen[slot] != nullptr) continue;
    taken.push_back(slot);  // first, so that a slot filled is always emptied
    seen[slot] = &entry;
    AddWrapping((*holders)[entry.first], 1);
  }
}

// A statistics entry for sorting by key. The key's first 16 bytes, zero
// padded and read as big-endian numbers, order the entries as the keys do
// wherever they differ, so most comparisons stay inside the array.
struct SortedEntry {
  explicit SortedEntry(const TokenCounts::value_type& entry) : item(&entry) {
    const std::string& key = entry.first;
    for (size_t i = 0; i < 16 && i < key.size(); ++i) {
      const uint64_t byte = static_cast<unsigned char>(key[i]);
      (i < 8 ? head : tail) |= byte << (8 * (7 - i % 8));
    }
  }
  bool operator<(const SortedEntry& other) const {
    if (head != other.head) return head < other.head;
    if (tail != other.tail) return tail < other.tail;
    return item->first < other.item->first;
  }

  uint64_t head = 0;
  uint64_t tail = 0;
  const TokenCounts::value_type* item;
};

// The members the model file writes as doubles must stay finite: the file
// cannot hold anything else.
void CheckFinite(double value, const char* message) {
  if (!std::isfinite(value)) throw std::invalid_argument(message);
}

constexpr const char* kInfiniteB = "b must be a finite number";
constexpr const char* kInfiniteK1 = "k1 must be a finite number";
constexpr const char* kInfiniteAverage = "doc_length_average must be a finite number";

// A member written as a double; an integer (as many JSON writers put 1.0)
// reads as its value.
double ReadDouble(const json::JSON& member, bool& ok) {
  if (member.kind() == json::JSON::Kind::Integer) {
    return static_cast<double>(member.AsInteger(ok));
  }
  return member.AsDouble(ok);
}

// Counts are 32-bit: a wider one in a file is refused, not cut to its low
// bits.
void CheckCount(int64_t count, const std::string& what) {
  if (count < std::numeric_limits<int32_t>::min() || count > std::numeric_limits<int32_t>::max()) {
    throw std::out_of_range(what + " " + std::to_string(count) + " does not fit 32 bits");
  }
}

void CheckCounts(json::JSON& root) {
  bool ok = false;
  for (const auto& entry : root["_doc_token_frequency"].Entries()) {
    const int64_t count = entry.second.AsInteger(ok);
    if (ok) CheckCount(count, "_doc_token_frequency count");
  }
  const int64_t doc_count = root["_doc_count"].AsInteger(ok);
  if (ok) CheckCount(doc_count, "_doc_count");
  const json::JSON& holders = root["_doc_frequency"];
  if (holders.kind() != json::JSON::Kind::Object) return;
  for (const auto& entry : holders.Entries()) {
    const int64_t count = entry.second.AsInteger(ok);
    if (ok) CheckCount(count, "_doc_frequency count");
  }
}

}  // namespace

BM25::BM25(double b, double k1) : _b(b), _k1(k1) {
  CheckFinite(b, kInfiniteB);
  CheckFinite(k1, kInfiniteK1);
}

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

void BM25::train(const std::string_view* tokens, size_t count) {
  if (count == 0) throw std::runtime_error(kEmptyTraining);
  CountOccurrences(_doc_token_frequency, _doc_frequency_known ? &_doc_frequency : nullptr, tokens,
                   count);
  _add_document(static_cast<int64_t>(count));
}

void BM25::add_counts(const std::string_view* tokens, const uint32_t* counts,
                      const uint32_t* holders, size_t n, uint32_t documents, uint64_t length) {
  std::string key;
  for (size_t i = 0; i < n; ++i) {
    key.assign(tokens[i].data(), tokens[i].size());
    AddWrapping(_doc_token_frequency[key], counts[i]);
    if (_doc_frequency_known) AddWrapping(_doc_frequency[key], holders[i]);
  }
  _add_documents(documents, length);
}

void BM25::_add_document(int64_t length) { _add_documents(1, static_cast<uint64_t>(length)); }

void BM25::_add_documents(uint32_t documents, uint64_t length) {
  AddWrapping(_doc_count, documents);
  // Wraps as merging does: a total restored from a pickled state may sit
  // anywhere in the 64-bit range, and signed overflow is undefined.
  _doc_length_total = static_cast<int64_t>(static_cast<uint64_t>(_doc_length_total) + length);
  // A loaded count of -1 wraps to 0 here; dividing by it would make the
  // average infinite, which no model file can hold.
  _doc_length_average = _doc_count == 0 ? 0.0
                                        : static_cast<double>(_doc_length_total) /
                                              static_cast<double>(_doc_count);
}

void BM25::_train(const std::vector<std::string>& tokens) {
  if (tokens.empty()) return;
  CountOccurrences(_doc_token_frequency, _doc_frequency_known ? &_doc_frequency : nullptr,
                   tokens.data(), tokens.size());
  _add_document(static_cast<int64_t>(tokens.size()));
}

void BM25::_train(const std::vector<long long>& tokens) {
  if (tokens.empty()) return;
  for (const auto& kv : _token_frequency(tokens)) {
    const std::string key = std::to_string(kv.first);
    AddWrapping(_doc_token_frequency[key], kv.second);
    if (_doc_frequency_known) AddWrapping(_doc_frequency[key], 1);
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
  const auto it = _doc_token_frequency.find(token);
  const bool seen = it != _doc_token_frequency.end();
  return scoring::OccurrenceIdf(_doc_count, seen, seen ? it->second : 0);
}

double BM25::document_idf(const std::string& token) const {
  if (!_doc_frequency_known) {
    throw std::runtime_error(
        "BM25 has no document frequencies: it was loaded from a model file (or state) "
        "without \"_doc_frequency\"");
  }
  const auto it = _doc_frequency.find(token);
  const uint32_t df = it == _doc_frequency.end() ? 0u : static_cast<uint32_t>(it->second);
  return scoring::DocumentIdf(static_cast<uint32_t>(_doc_count), df);
}

std::map<std::string, double> BM25::encode_document(
    const std::vector<std::string>& tokens) const {
  if (tokens.empty()) return {};
  _check_ready();
  return DocumentWeightMap(tokens, _doc_length_average, _b, _k1);
}

std::map<long long, double> BM25::encode_document(
    const std::vector<long long>& tokens) const {
  if (tokens.empty()) return {};
  _check_ready();
  return DocumentWeightMap(tokens, _doc_length_average, _b, _k1);
}

std::map<std::string, double> BM25::encode_query(
    const std::vector<std::string>& tokens) const {
  if (tokens.empty()) return {};
  _check_ready();
  return QueryWeights(tokens, [this](const std::string& token) { return idf(token); });
}

std::map<long long, double> BM25::encode_query(
    const std::vector<long long>& tokens) const {
  if (tokens.empty()) return {};
  _check_ready();
  // Integer tokens share the statistics of their decimal text.
  return QueryWeights(tokens, [this](long long token) { return idf(std::to_string(token)); });
}

void BM25::dump(const std::string& path, bool with_doc_frequency) const {
  WriteModelFile(path, model_text(with_doc_frequency));
}

namespace {

// The members of a statistics object, one a line at depth 2, in key order.
void AppendCounts(std::string& out, const TokenCounts& counts) {
  std::vector<SortedEntry> entries;
  entries.reserve(counts.size());
  for (const auto& entry : counts) entries.emplace_back(entry);
  std::sort(entries.begin(), entries.end());
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ",\n";
    out += "    \"";
    json::AppendEscaped(out, entries[i].item->first);
    out += "\" : ";
    char digits[16];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, entries[i].item->second).ptr);
  }
}

}  // namespace

std::string BM25::model_text(bool with_doc_frequency) const {
  // Frequencies the model does not hold are not written as if it did.
  with_doc_frequency = with_doc_frequency && _doc_frequency_known;

  // The text the JSON writer gives for this document at depth 1 with a
  // two-space tab, written straight from the sorted entries: no object of a
  // million entries is built only to be printed.
  const auto number = [](double value) {
    json::JSON number;
    number = value;
    return number.dump();
  };
  std::string out;
  const size_t entries = _doc_token_frequency.size() + (with_doc_frequency ? _doc_frequency.size() : 0);
  out.reserve(200 + entries * 24);
  out += "{\n  \"_b\" : " + number(_b) + ",\n  \"_doc_count\" : " + std::to_string(_doc_count);
  if (with_doc_frequency) {
    out += ",\n  \"_doc_frequency\" : {\n";
    AppendCounts(out, _doc_frequency);
    out += "\n  }";
  }
  out += ",\n  \"_doc_length_average\" : " + number(_doc_length_average) +
         ",\n  \"_doc_token_frequency\" : {\n";
  AppendCounts(out, _doc_token_frequency);
  out += "\n  },\n  \"_k1\" : " + number(_k1) + "\n}";
  return out;
}

void BM25::load(const std::string& text) {
  if (text.empty()) throw std::runtime_error("json data should not be empty");
  json::JSON root = json::JSON::LoadDocument(text);
  bool ok = false;
  // Non-finite values and counts beyond 32 bits are refused before anything
  // changes.
  CheckFinite(ReadDouble(root["_doc_length_average"], ok), kInfiniteAverage);
  CheckFinite(ReadDouble(root["_b"], ok), kInfiniteB);
  CheckFinite(ReadDouble(root["_k1"], ok), kInfiniteK1);
  CheckCounts(root);

  const json::JSON& counts = root["_doc_token_frequency"];
  const auto& entries = counts.Entries();
  _doc_token_frequency.reserve(_doc_token_frequency.size() + entries.size());
  for (const auto& entry : entries) {
    const int64_t count = entry.second.AsInteger(ok);
    _doc_token_frequency[entry.first] = Low32(count);
    if (!ok) throw std::runtime_error("load doc_token_frequency failed");
  }

  const int64_t doc_count = root["_doc_count"].AsInteger(ok);
  _doc_count = Low32(doc_count);
  if (!ok) throw std::runtime_error("load doc_count failed");

  _doc_length_average = ReadDouble(root["_doc_length_average"], ok);
  if (!ok) throw std::runtime_error("load doc_length_average failed");
  _b = ReadDouble(root["_b"], ok);
  if (!ok) throw std::runtime_error("load b failed");
  _k1 = ReadDouble(root["_k1"], ok);
  if (!ok) throw std::runtime_error("load k1 failed");

  const json::JSON& holders = root["_doc_frequency"];
  if (holders.kind() != json::JSON::Kind::Object) {
    _doc_frequency_known = false;
    return;
  }
  const auto& holder_entries = holders.Entries();
  _doc_frequency.reserve(_doc_frequency.size() + holder_entries.size());
  for (const auto& entry : holder_entries) {
    const int64_t count = entry.second.AsInteger(ok);
    _doc_frequency[entry.first] = Low32(count);
    if (!ok) throw std::runtime_error("load doc_frequency failed");
  }
}

}  // namespace lumo::typing::text
