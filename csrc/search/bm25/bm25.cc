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

// A token's key in the statistics table, written into `key` (reused from
// token to token, so that its storage is allocated once): a string token's
// bytes, or an integer token's decimal text, under which both kinds share
// the table.
void AssignKey(std::string& key, std::string_view token) { key.assign(token.data(), token.size()); }

void AssignKey(std::string& key, long long token) {
  char digits[24];  // "-9223372036854775808" is the longest: 20
  key.assign(digits, std::to_chars(digits, digits + sizeof digits, token).ptr);
}

// Adds one occurrence of every token of one document to the statistics,
// and (given `last_document`, the number of the last document counted) one
// document to the document frequency of each distinct token. This gives the
// sums that adding the document's own counts would, without building those
// counts. One reused key: a token already counted costs a lookup and no
// allocation. `vocabulary` counts the entries newly counted.
template <typename Token>
void CountOccurrences(StatisticsTable& table, size_t& vocabulary, uint64_t* last_document,
                      const Token* tokens, size_t count) {
  std::string key;
  const auto occurrence = [&](const Token& token) -> TokenStatistics& {
    AssignKey(key, token);
    TokenStatistics& entry = table[key];
    AddWrapping(entry.occurrences, 1);
    vocabulary += !entry.counted;
    entry.counted = true;
    return entry;
  };
  if (last_document == nullptr) {
    for (size_t i = 0; i < count; ++i) occurrence(tokens[i]);
    return;
  }
  // Each entry keeps the number of the last document that reached it: its
  // first occurrence in this one finds another number.
  const uint64_t document = ++*last_document;
  for (size_t i = 0; i < count; ++i) {
    TokenStatistics& entry = occurrence(tokens[i]);
    // Counted without a branch: first or repeat is not known in advance.
    const bool first = entry.last_document != document;
    entry.last_document = document;
    AddWrapping(entry.documents, first);
    entry.held = entry.held || first;
  }
}

// A statistics entry for sorting by key. The key's first 16 bytes, zero
// padded and read as big-endian numbers, order the entries as the keys do
// wherever they differ, so most comparisons stay inside the array.
struct SortedEntry {
  explicit SortedEntry(const StatisticsTable::value_type& entry) : item(&entry) {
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
  const StatisticsTable::value_type* item;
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
  _statistics.max_load_factor(kMaxLoadFactor);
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
  CountOccurrences(_statistics, _vocabulary_size, _doc_frequency_known ? &_last_document : nullptr,
                   tokens, count);
  _add_document(static_cast<int64_t>(count));
}

void BM25::add_counts(const std::string_view* tokens, const uint32_t* counts,
                      const uint32_t* holders, size_t n, uint32_t documents, uint64_t length) {
  std::string key;
  for (size_t i = 0; i < n; ++i) {
    key.assign(tokens[i].data(), tokens[i].size());
    TokenStatistics& entry = _statistics[key];
    AddWrapping(entry.occurrences, counts[i]);
    _vocabulary_size += !entry.counted;
    entry.counted = true;
    if (_doc_frequency_known) {
      AddWrapping(entry.documents, holders[i]);
      entry.held = true;
    }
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
  CountOccurrences(_statistics, _vocabulary_size, _doc_frequency_known ? &_last_document : nullptr,
                   tokens.data(), tokens.size());
  _add_document(static_cast<int64_t>(tokens.size()));
}

void BM25::_train(const std::vector<long long>& tokens) {
  if (tokens.empty()) return;
  CountOccurrences(_statistics, _vocabulary_size, _doc_frequency_known ? &_last_document : nullptr,
                   tokens.data(), tokens.size());
  _add_document(static_cast<int64_t>(tokens.size()));
}

void BM25::_check_ready() const {
  if (_doc_count == 0 || std::fabs(_doc_length_average) < 1e-9) {
    throw std::runtime_error("BM25 has not been initialized");
  }
}

double BM25::idf(const std::string& token) const {
  const auto it = _statistics.find(token);
  const bool seen = it != _statistics.end() && it->second.counted;
  return scoring::OccurrenceIdf(_doc_count, seen, seen ? it->second.occurrences : 0);
}

double BM25::document_idf(const std::string& token) const {
  if (!_doc_frequency_known) {
    throw std::runtime_error(
        "BM25 has no document frequencies: it was loaded from a model file (or state) "
        "without \"_doc_frequency\"");
  }
  const auto it = _statistics.find(token);
  const uint32_t df = it == _statistics.end() || !it->second.held
                          ? 0u
                          : static_cast<uint32_t>(it->second.documents);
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

// The members of a statistics object, one a line at depth 2: `count` of
// each sorted entry that `holds`.
template <typename Holds, typename Count>
void AppendCounts(std::string& out, const std::vector<SortedEntry>& entries, Holds holds,
                  Count count) {
  bool first = true;
  for (const SortedEntry& sorted : entries) {
    const TokenStatistics& entry = sorted.item->second;
    if (!holds(entry)) continue;
    if (!first) out += ",\n";
    first = false;
    out += "    \"";
    json::AppendEscaped(out, sorted.item->first);
    out += "\" : ";
    char digits[16];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, count(entry)).ptr);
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
  // One sort serves both objects: they list their tokens in the same order.
  std::vector<SortedEntry> entries;
  entries.reserve(_statistics.size());
  for (const auto& entry : _statistics) {
    if (entry.second.counted || (with_doc_frequency && entry.second.held)) {
      entries.emplace_back(entry);
    }
  }
  std::sort(entries.begin(), entries.end());
  std::string out;
  out.reserve(200 + entries.size() * (with_doc_frequency ? 48 : 24));
  out += "{\n  \"_b\" : " + number(_b) + ",\n  \"_doc_count\" : " + std::to_string(_doc_count);
  if (with_doc_frequency) {
    out += ",\n  \"_doc_frequency\" : {\n";
    AppendCounts(
        out, entries, [](const TokenStatistics& entry) { return entry.held; },
        [](const TokenStatistics& entry) { return entry.documents; });
    out += "\n  }";
  }
  out += ",\n  \"_doc_length_average\" : " + number(_doc_length_average) +
         ",\n  \"_doc_token_frequency\" : {\n";
  AppendCounts(
      out, entries, [](const TokenStatistics& entry) { return entry.counted; },
      [](const TokenStatistics& entry) { return entry.occurrences; });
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
  _statistics.reserve(_statistics.size() + entries.size());
  for (const auto& entry : entries) {
    const int64_t count = entry.second.AsInteger(ok);
    TokenStatistics& stored = _statistics[entry.first];
    stored.occurrences = Low32(count);
    _vocabulary_size += !stored.counted;
    stored.counted = true;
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
    drop_doc_frequency();
    return;
  }
  // Frequencies already forgotten stay so; the members are checked all the
  // same.
  for (const auto& entry : holders.Entries()) {
    const int64_t count = entry.second.AsInteger(ok);
    if (_doc_frequency_known) {
      TokenStatistics& stored = _statistics[entry.first];
      stored.documents = Low32(count);
      stored.held = true;
    }
    if (!ok) throw std::runtime_error("load doc_frequency failed");
  }
}

TokenCounts BM25::doc_token_frequency() const {
  TokenCounts counts;
  counts.reserve(_vocabulary_size);
  for (const auto& entry : _statistics) {
    if (entry.second.counted) counts.emplace(entry.first, entry.second.occurrences);
  }
  return counts;
}

TokenCounts BM25::doc_frequency() const {
  TokenCounts holders;
  if (!_doc_frequency_known) return holders;
  for (const auto& entry : _statistics) {
    if (entry.second.held) holders.emplace(entry.first, entry.second.documents);
  }
  return holders;
}

void BM25::drop_doc_frequency() {
  if (!_doc_frequency_known) return;
  _doc_frequency_known = false;
  for (auto it = _statistics.begin(); it != _statistics.end();) {
    if (!it->second.counted) {
      it = _statistics.erase(it);
      continue;
    }
    it->second.documents = 0;
    it->second.held = false;
    ++it;
  }
}

}  // namespace lumo::typing::text
