#include "search/index/searcher.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace lumo::typing::text::index {

namespace {

// A score and a document id as one number that orders results: larger is
// better, a higher score first, then a smaller id.
uint64_t RankKey(float score, uint32_t doc) {
  uint32_t bits;
  if (std::isnan(score)) {
    bits = 0;
  } else {
    score += 0.0f;  // -0.0 becomes 0.0
    std::memcpy(&bits, &score, sizeof bits);
    bits = (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
  }
  return (uint64_t{bits} << 32) | (0xFFFFFFFFu - doc);
}

uint32_t KeyDoc(uint64_t key) { return 0xFFFFFFFFu - static_cast<uint32_t>(key); }

// A NaN that float arithmetic on finite values never makes (it makes only
// the default NaN), standing for "no score yet" in the score table, so that
// a posting costs one access to it.
constexpr uint32_t kUnscoredBits = 0x7FC0DEADu;

bool Unscored(float score) {
  uint32_t bits;
  std::memcpy(&bits, &score, sizeof bits);
  return bits == kUnscoredBits;
}

float UnscoredValue() {
  float score;
  std::memcpy(&score, &kUnscoredBits, sizeof score);
  return score;
}

// One thread's working memory: a score per document (or kUnscoredBits),
// the documents scored and the heap of the best k.
struct Scratch {
  std::vector<float> acc;
  std::vector<uint32_t> touched;
  std::vector<uint64_t> heap;
};

void SearchOne(const Postings& postings, const CsrView& queries, size_t q, size_t k,
               Scratch& s, int64_t* ids, float* scores) {
  s.touched.clear();
  for (int64_t e = queries.indptr[q]; e < queries.indptr[q + 1]; ++e) {
    const TermEntry* entry = postings.Find(queries.indices[e]);
    if (entry == nullptr) continue;
    const float qv = queries.values[e];
    float* acc = s.acc.data();
    postings.ForEach(*entry, [&](uint32_t doc, float dv) {
      const float product = qv * dv;
      if (Unscored(acc[doc])) {
        acc[doc] = 0.0f + product;
        s.touched.push_back(doc);
      } else {
        acc[doc] += product;
      }
    });
  }
  // The best k: a min-heap whose top is the worst kept.
  s.heap.clear();
  auto worse = std::greater<uint64_t>();
  for (uint32_t doc : s.touched) {
    const uint64_t key = RankKey(s.acc[doc], doc);
    s.acc[doc] = UnscoredValue();
    if (s.heap.size() < k) {
      s.heap.push_back(key);
      std::push_heap(s.heap.begin(), s.heap.end(), worse);
    } else if (key > s.heap.front()) {
      std::pop_heap(s.heap.begin(), s.heap.end(), worse);
      s.heap.back() = key;
      std::push_heap(s.heap.begin(), s.heap.end(), worse);
    }
  }
  std::sort(s.heap.begin(), s.heap.end(), worse);
  int64_t* out_ids = ids + q * k;
  float* out_scores = scores + q * k;
  for (size_t i = 0; i < k; ++i) {
    if (i < s.heap.size()) {
      const uint32_t doc = KeyDoc(s.heap[i]);
      out_ids[i] = doc;
      // The key holds the score's bits: -0.0 made 0.0 and any NaN one NaN.
      uint32_t bits = static_cast<uint32_t>(s.heap[i] >> 32);
      bits = (bits & 0x80000000u) ? (bits & 0x7FFFFFFFu) : ~bits;
      float score;
      std::memcpy(&score, &bits, sizeof score);
      out_scores[i] = bits == 0xFFFFFFFFu ? std::numeric_limits<float>::quiet_NaN() : score;
    } else {
      out_ids[i] = -1;
      out_scores[i] = -std::numeric_limits<float>::infinity();
    }
  }
}

}  // namespace

void Search(const Postings& postings, const CsrView& queries, size_t k, size_t threads,
            int64_t* ids, float* scores) {
  CheckCsr(queries);
  if (k == 0 || queries.rows == 0) return;
  // Queries are handed out a few at a time, so that threads that draw
  // cheap ones take more; no more threads than handfuls.
  constexpr size_t kChunk = 8;
  threads = std::max<size_t>(1, std::min(threads, (queries.rows + kChunk - 1) / kChunk));
  const size_t docs = static_cast<size_t>(postings.doc_bound());
  std::atomic<size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_mutex;
  auto work = [&]() {
    try {
      Scratch s;
      s.acc.assign(docs, UnscoredValue());
      s.heap.reserve(std::min(k, docs));  // never more than the documents scored
      for (;;) {
        const size_t begin = next.fetch_add(kChunk);
        if (begin >= queries.rows) break;
        const size_t end = std::min(queries.rows, begin + kChunk);
        for (size_t q = begin; q < end; ++q) SearchOne(postings, queries, q, k, s, ids, scores);
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(failure_mutex);
      if (!failure) failure = std::current_exception();
      next.store(queries.rows);
    }
  };
  if (threads == 1) {
    work();
  } else {
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    try {
      for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    } catch (...) {
      // Fewer threads than asked for: those started and this one finish.
    }
    work();
    for (std::thread& t : pool) t.join();
  }
  if (failure) std::rethrow_exception(failure);
}

void Score(const Postings& postings, const uint32_t* indices, const float* values,
           size_t terms, const int64_t* ids, size_t n, float* scores) {
  for (size_t t = 1; t < terms; ++t)
    if (indices[t] <= indices[t - 1])
      throw std::invalid_argument("the indices of a vector must be ascending and distinct");
  for (size_t t = 0; t < terms; ++t)
    if (!std::isfinite(values[t])) throw std::invalid_argument("values must be finite");
  // The asked ids in ascending order, walked beside each term's postings.
  std::vector<std::pair<uint32_t, size_t>> asked(n);
  for (size_t i = 0; i < n; ++i) {
    if (ids[i] < 0 || static_cast<uint64_t>(ids[i]) >= postings.doc_count())
      throw std::out_of_range("document id " + std::to_string(ids[i]) +
                              " is not in the index");
    asked[i] = {static_cast<uint32_t>(ids[i]), i};
    scores[i] = 0.0f;
  }
  std::sort(asked.begin(), asked.end());
  std::vector<float> sums(n, 0.0f);
  for (size_t t = 0; t < terms && n; ++t) {
    const TermEntry* entry = postings.Find(indices[t]);
    if (entry == nullptr) continue;
    const float qv = values[t];
    size_t a = 0;
    postings.ForEach(*entry, [&](uint32_t doc, float dv) {
      while (a < n && asked[a].first < doc) ++a;
      for (size_t b = a; b < n && asked[b].first == doc; ++b) {
        const float product = qv * dv;
        sums[b] += product;
      }
    });
  }
  for (size_t i = 0; i < n; ++i) scores[asked[i].second] = sums[i] + 0.0f;
}

}  // namespace lumo::typing::text::index
