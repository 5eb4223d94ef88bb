// The sparse index file reader on arbitrary bytes, once as they come and
// once with the checksum made right, so that the structural checks behind
// it are reached. A file that opens must search, score, append and write
// back byte for byte without reading outside its postings (searched when
// its ids are small enough for the fuzzer's memory).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "search/index/index_file.h"
#include "search/index/postings.h"
#include "search/index/searcher.h"

namespace idx = lumo::typing::text::index;

namespace {

void Exercise(const std::string& bytes) {
  idx::Postings p;
  try {
    p = idx::IndexFromBytes(bytes.data(), bytes.size());
  } catch (const std::invalid_argument&) {
    return;
  }
  if (idx::IndexBytes(p) != bytes) std::abort();
  // Queries over the first terms and one term nobody holds.
  std::vector<int64_t> indptr{0};
  std::vector<uint32_t> indices;
  std::vector<float> values;
  for (size_t t = 0; t < p.term_count() && t < 6; ++t) {
    indices.push_back(p.terms()[t].term);
    values.push_back(t % 2 ? -1.5f : 1.0f);
    if (t % 2) indptr.push_back(static_cast<int64_t>(indices.size()));
  }
  indptr.push_back(static_cast<int64_t>(indices.size()));
  const idx::CsrView queries{indptr.data(), indptr.size() - 1, indices.data(), values.data(),
                             indices.size()};
  // A search keeps a score for every id up to the largest that holds a
  // term; a few stored ids may name billions of documents.
  if (p.doc_bound() > (1u << 22)) return;
  const size_t k = 3;
  std::vector<int64_t> ids(queries.rows * k);
  std::vector<float> scores(queries.rows * k);
  idx::Search(p, queries, k, 2, ids.data(), scores.data());
  for (int64_t id : ids)
    if (id < -1 || id >= static_cast<int64_t>(p.doc_count())) std::abort();
  if (p.doc_count() && !indices.empty()) {
    const int64_t chosen[] = {0, static_cast<int64_t>(p.doc_count() - 1)};
    float out[2];
    idx::Score(p, indices.data(), values.data(), 1, chosen, 2, out);
  }
  if (p.doc_count() < idx::kMaxDocuments) {
    const int64_t one[] = {0, static_cast<int64_t>(indices.size())};
    const idx::CsrView doc{one, 1, indices.data(), values.data(), indices.size()};
    const idx::Postings more = idx::AppendPostings(p, idx::BuildPostings(doc, p.doc_count()));
    const std::string written = idx::IndexBytes(more);
    idx::IndexFromBytes(written.data(), written.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  Exercise(bytes);
  if (size >= idx::kIndexHeaderSize && size % 8 == 0) {
    const uint64_t h = idx::IndexChecksum(reinterpret_cast<const uint8_t*>(bytes.data()), size);
    std::memcpy(&bytes[48], &h, 8);
    Exercise(bytes);
  }
  return 0;
}
