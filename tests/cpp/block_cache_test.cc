// The cache of large blocks that batch runs and Arrow buffers give back:
// blocks reused while they fit, the bytes kept within what the last runs
// took, and Take/Give from many threads at once (built also under
// ThreadSanitizer, scripts/sanitize.sh).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "batch/arrow.h"
#include "batch/block_cache.h"

namespace lumo::typing::text::batch {
namespace {

constexpr size_t kMB = 1 << 20;

TEST(BlockCache, ReusesABlockThatFits) {
  BlockCache cache;
  const BlockCache::Run run(cache);
  size_t capacity = 0;
  void* block = cache.Take(kMB, capacity);
  EXPECT_GE(capacity, kMB);
  std::memset(block, 1, kMB);
  cache.Give(block, capacity);
  struct Case {
    size_t bytes;
    bool same;
  };
  const Case cases[] = {
      {kMB, true},                 // the same size
      {capacity, true},            // a little larger: the room to spare
      {capacity / 2, true},        // at most twice as large a block
      {capacity / 2 - 1, false},   // a fresh one rather than more room
      {capacity + 1, false},       // too small
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    size_t got = 0;
    void* again = cache.Take(c.bytes, got);
    EXPECT_GE(got, c.bytes);
    EXPECT_EQ(again == block, c.same);
    cache.Give(again, got);
  }
  // Small blocks are malloc's.
  size_t small = 0;
  void* p = cache.Take(100, small);
  cache.Give(p, small);
  EXPECT_EQ(small, size_t{100});
}

TEST(BlockCache, KeepsNoMoreThanTheLastRunsTook) {
  BlockCache cache;
  std::vector<std::pair<void*, size_t>> blocks;
  {
    const BlockCache::Run run(cache);
    for (int k = 0; k < 32; ++k) {
      size_t capacity = 0;
      void* p = cache.Take(kMB, capacity);
      blocks.emplace_back(p, capacity);
    }
  }
  // A consumer that held more than was taken (blocks of an older run) gives
  // all back: the cache keeps what the runs took.
  for (const auto& [p, capacity] : blocks) cache.Give(p, capacity);
  cache.Give(std::malloc(4 * kMB), 4 * kMB);
  EXPECT_LE(cache.kept(), cache.bound());
  EXPECT_GE(cache.kept(), 32 * kMB);
  // Runs that take little lower the bound; after kRuns of them the cache
  // keeps what they took.
  size_t taken = 0;
  for (size_t r = 0; r < BlockCache::kRuns; ++r) {
    const BlockCache::Run run(cache);
    size_t capacity = 0;
    void* p = cache.Take(kMB, capacity);
    cache.Give(p, capacity);
    taken += capacity;
    EXPECT_LE(cache.kept(), cache.bound());
  }
  EXPECT_LE(cache.kept(), taken);
  EXPECT_LT(cache.kept(), 16 * kMB);
}

TEST(BlockCache, BlocksTakenOutsideRunsAreBoundToo) {
  // Each block taken with no run going on counts as a run: blocks of sizes
  // that never fit again do not pile up.
  BlockCache cache;
  for (size_t k = 1; k <= 100; ++k) {
    size_t capacity = 0;
    void* p = cache.Take(k * BlockCache::kMinBytes, capacity);
    cache.Give(p, capacity);
    EXPECT_LE(cache.kept(), cache.bound());
  }
  EXPECT_LE(cache.kept(), BlockCache::kRuns * 110 * BlockCache::kMinBytes);
}

TEST(BlockCache, ArrowBuffersGoBackToTheProcessCache) {
  BlockCache& cache = BlockCache::OfProcess();
  const BlockCache::Run run(cache);
  const int64_t* first;
  {
    arrow::Buffer<int64_t> buffer(kMB);
    first = buffer.data();
    buffer[kMB - 1] = 7;
  }
  arrow::Buffer<int64_t> again(kMB);
  EXPECT_EQ(again.data(), first);
}

TEST(BlockCache, TakeAndGiveFromManyThreads) {
  BlockCache cache;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&cache, t] {
      for (int k = 0; k < 200; ++k) {
        const BlockCache::Run run(cache);
        size_t capacity = 0;
        const size_t bytes = BlockCache::kMinBytes * (1 + (t + k) % 5);
        auto* p = static_cast<unsigned char*>(cache.Take(bytes, capacity));
        p[0] = p[bytes - 1] = static_cast<unsigned char>(k);
        cache.Give(p, capacity);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_LE(cache.kept(), cache.bound());
}

}  // namespace
}  // namespace lumo::typing::text::batch
