// Merging of BM25 statistics and the byte form of a model's whole state.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "search/bm25/bm25.h"
#include "search/bm25/byte_form.h"

namespace lumo::typing::text {

namespace {

// Sums of 32-bit counts wrap as training's do.
int32_t AddWrapping32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// The average training leaves after every document (0 while the count is
// 0, wrapped or not).
double Average(int32_t count, int64_t total) {
  return count == 0 ? 0.0 : static_cast<double>(total) / static_cast<double>(count);
}

// A loaded model file replaces the average and the count but not the
// total, which then no longer gives the average.
bool TotalIsKnown(int32_t count, int64_t total, double average) {
  return average == Average(count, total);
}

// The byte form: a tag and a version, then little-endian fields.
constexpr char kStateTag[] = "lumotext-bm25";
// Version 1 held no document frequencies; version 2 adds a flag byte
// after the average and each token's document frequency after its count.
constexpr uint8_t kStateVersionWithoutHolders = 1;
constexpr uint8_t kStateVersion = 2;
constexpr size_t kHeaderSize = sizeof(kStateTag) - 1 + 1 + 8 + 8 + 4 + 8 + 8 + 1 + 8;

constexpr char kInvalidState[] = "invalid BM25 state";

[[noreturn]] void InvalidState() { throw std::invalid_argument(kInvalidState); }

}  // namespace

void BM25::merge(const BM25& other) {
  if (_b != other._b || _k1 != other._k1) {
    throw std::invalid_argument("cannot merge BM25 models with different b or k1");
  }
  if (!TotalIsKnown(_doc_count, _doc_length_total, _doc_length_average) ||
      !TotalIsKnown(other._doc_count, other._doc_length_total, other._doc_length_average)) {
    throw std::invalid_argument(
        "cannot merge a BM25 model that has loaded a model file: the file holds no "
        "document length total");
  }
  if (&other == this) {
    const BM25 copy(*this);
    merge(copy);
    return;
  }
  if (!other._doc_frequency_known) drop_doc_frequency();
  const bool documents = _doc_frequency_known;
  _statistics.reserve(std::max(_statistics.size(), other._statistics.size()));
  for (const auto& entry : other._statistics) {
    const TokenStatistics& from = entry.second;
    if (!from.counted && !(documents && from.held)) continue;
    TokenStatistics& to = _statistics[entry.first];
    if (from.counted) {
      to.occurrences = AddWrapping32(to.occurrences, from.occurrences);
      _vocabulary_size += !to.counted;
      to.counted = true;
    }
    if (documents && from.held) {
      to.documents = AddWrapping32(to.documents, from.documents);
      to.held = true;
    }
  }
  _doc_count = AddWrapping32(_doc_count, other._doc_count);
  _doc_length_total = static_cast<int64_t>(static_cast<uint64_t>(_doc_length_total) +
                                           static_cast<uint64_t>(other._doc_length_total));
  _doc_length_average = Average(_doc_count, _doc_length_total);
}

std::string BM25::state() const {
  std::vector<const StatisticsTable::value_type*> entries;
  entries.reserve(_vocabulary_size);
  size_t size = kHeaderSize;
  for (const auto& entry : _statistics) {
    if (!entry.second.counted) continue;
    if (entry.first.size() > UINT32_MAX) throw std::length_error("BM25 token too long");
    entries.push_back(&entry);
    size += 4 + entry.first.size() + 8;
  }
  std::sort(entries.begin(), entries.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });

  std::string out;
  out.reserve(size);
  out.append(kStateTag, sizeof(kStateTag) - 1);
  out.push_back(static_cast<char>(kStateVersion));
  PutDouble(out, _b);
  PutDouble(out, _k1);
  PutBits(out, static_cast<uint32_t>(_doc_count), 4);
  PutBits(out, static_cast<uint64_t>(_doc_length_total), 8);
  PutDouble(out, _doc_length_average);
  PutBits(out, _doc_frequency_known ? 1 : 0, 1);
  PutBits(out, entries.size(), 8);
  for (const auto* entry : entries) {
    PutBits(out, entry->first.size(), 4);
    out.append(entry->first);
    const TokenStatistics& statistics = entry->second;
    PutBits(out, static_cast<uint32_t>(statistics.occurrences), 4);
    const bool held = _doc_frequency_known && statistics.held;
    PutBits(out, held ? static_cast<uint32_t>(statistics.documents) : 0u, 4);
  }
  return out;
}

void BM25::set_state(std::string_view state) {
  ByteReader reader(state, kInvalidState);
  if (reader.Take(sizeof(kStateTag) - 1) != kStateTag) InvalidState();
  const uint64_t version = reader.Bits(1);
  if (version != kStateVersion && version != kStateVersionWithoutHolders) InvalidState();
  const bool versioned = version == kStateVersion;
  const double b = reader.Double();
  const double k1 = reader.Double();
  const auto doc_count = static_cast<int32_t>(static_cast<uint32_t>(reader.Bits(4)));
  const auto total = static_cast<int64_t>(reader.Bits(8));
  const double average = reader.Double();
  // Training and loading keep these finite; so must a restored state.
  if (!std::isfinite(b) || !std::isfinite(k1) || !std::isfinite(average)) InvalidState();
  const uint64_t known = versioned ? reader.Bits(1) : 0;
  if (known > 1) InvalidState();
  const uint64_t n = reader.Bits(8);
  // Each entry takes at least 8 (or 12) bytes: a count beyond that is a lie.
  if (n > reader.left() / (versioned ? 12 : 8)) InvalidState();
  StatisticsTable statistics;
  statistics.max_load_factor(kMaxLoadFactor);
  statistics.reserve(static_cast<size_t>(n));
  for (uint64_t i = 0; i < n; ++i) {
    const size_t length = static_cast<size_t>(reader.Bits(4));
    const std::string_view key = reader.Take(length);
    TokenStatistics entry;
    entry.occurrences = static_cast<int32_t>(static_cast<uint32_t>(reader.Bits(4)));
    entry.counted = true;
    if (versioned) {
      const auto held = static_cast<int32_t>(static_cast<uint32_t>(reader.Bits(4)));
      // A document frequency of 0 is one never counted.
      if (known && held != 0) {
        entry.documents = held;
        entry.held = true;
      }
    }
    if (!statistics.emplace(key, entry).second) InvalidState();
  }
  if (reader.left() != 0) InvalidState();

  _b = b;
  _k1 = k1;
  _doc_count = doc_count;
  _doc_length_total = total;
  _doc_length_average = average;
  _statistics.swap(statistics);
  _vocabulary_size = _statistics.size();
  _doc_frequency_known = known == 1;
}

}  // namespace lumo::typing::text
