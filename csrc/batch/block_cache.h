// Large blocks of memory kept from one batch run for the next: the output
// buffers a consumer gives back (an Arrow array's release), the items and
// arenas a run frees at its end. A block fresh from the system costs a
// page fault per page on first touch, and the kernel serialises those of
// one process: at many threads a run of tens of megabytes spent a good
// part of its time in them.
//
// Bound: the blocks kept hold at most as many bytes as the last kRuns runs
// took in all (blocks from the cache or fresh; a block taken while no run
// is going on counts as a run of its own, so that a batch call of two runs
// and the buffers made between them is about five), the blocks given back
// longest ago freed first; runs that take less lower the bound, and the
// blocks kept, for those after them. Blocks below kMinBytes are left to
// malloc.
//
// Thread-safe. The process's cache is never destroyed: an Arrow consumer
// may give its buffers back at any time, exit included.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <utility>

namespace lumo::typing::text::batch {

class BlockCache {
 public:
  static constexpr size_t kMinBytes = 64 * 1024;
  static constexpr size_t kRuns = 8;

  static BlockCache& OfProcess() {
    static BlockCache* cache = new BlockCache();
    return *cache;
  }

  BlockCache() = default;
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;
  ~BlockCache() {
    for (auto& [capacity, block] : blocks_) std::free(block.data);
  }

  // A block of at least `bytes` (its size, as Give needs it, in
  // `capacity`), its contents unset: a kept one when one is no more than
  // twice as large, else one from malloc with a little room to spare, so
  // that a later run a little larger finds it. Throws std::bad_alloc.
  void* Take(size_t bytes, size_t& capacity) {
    if (bytes < kMinBytes) {
      capacity = bytes;
      return Allocate(bytes);
    }
    if (bytes > SIZE_MAX / 2) throw std::bad_alloc();  // no room to spare
    std::lock_guard<std::mutex> lock(mutex_);
    const auto fit = blocks_.lower_bound(bytes);
    void* data;
    if (fit != blocks_.end() && fit->first / 2 <= bytes) {
      capacity = fit->first;
      data = fit->second.data;
      kept_ -= capacity;
      blocks_.erase(fit);
    } else {
      capacity = RoundUp(bytes + bytes / 16);
      data = Allocate(capacity);
    }
    if (running_ > 0) {
      taken_ += capacity;
    } else {
      Record(capacity);
    }
    return data;
  }

  // Takes back a block of Take (null: nothing), kept or freed.
  void Give(void* data, size_t capacity) {
    if (data == nullptr) return;
    if (capacity < kMinBytes) {
      std::free(data);
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    blocks_.emplace(capacity, Block{data, ++stamp_});
    kept_ += capacity;
    Trim();
  }

  // A run begins and ends: the bytes taken while runs are going on count as
  // one run's when the last of them ends.
  void BeginRun() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++running_;
  }
  void EndRun() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--running_ > 0) return;
    Record(taken_);
    taken_ = 0;
    Trim();
  }

  // The bytes kept now, and the bound (for tests).
  size_t kept() {
    std::lock_guard<std::mutex> lock(mutex_);
    return kept_;
  }
  size_t bound() {
    std::lock_guard<std::mutex> lock(mutex_);
    return Bound();
  }

  // Holds a run open for as long as it lives.
  class Run {
   public:
    explicit Run(BlockCache& cache) : cache_(cache) { cache_.BeginRun(); }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    ~Run() { cache_.EndRun(); }

   private:
    BlockCache& cache_;
  };

 private:
  struct Block {
    void* data;
    uint64_t stamp;  // when it was given back
  };

  static void* Allocate(size_t bytes) {
    void* data = std::malloc(std::max<size_t>(bytes, 1));
    if (data == nullptr) throw std::bad_alloc();
    return data;
  }

  static size_t RoundUp(size_t bytes) {
    constexpr size_t kPage = 4096;
    return (bytes + kPage - 1) / kPage * kPage;
  }

  // Puts a run's bytes in the ring. Under mutex_.
  void Record(size_t bytes) {
    runs_[next_run_] = bytes;
    next_run_ = (next_run_ + 1) % kRuns;
  }

  // The sum of the last kRuns runs, and of what is being taken now.
  size_t Bound() const {
    size_t bound = taken_;
    for (size_t bytes : runs_) bound += bytes;
    return bound;
  }

  // Frees the blocks given back longest ago until the kept bytes are in
  // the bound. Under mutex_.
  void Trim() {
    const size_t bound = Bound();
    while (kept_ > bound) {
      auto oldest = blocks_.begin();
      for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
        if (it->second.stamp < oldest->second.stamp) oldest = it;
      }
      std::free(oldest->second.data);
      kept_ -= oldest->first;
      blocks_.erase(oldest);
    }
  }

  std::mutex mutex_;
  std::multimap<size_t, Block> blocks_;  // by capacity; under mutex_
  size_t kept_ = 0;                      // their bytes
  uint64_t stamp_ = 0;
  std::array<size_t, kRuns> runs_{};  // bytes taken by the last runs, a ring
  size_t next_run_ = 0;
  size_t taken_ = 0;  // bytes taken by the runs going on
  size_t running_ = 0;
};

}  // namespace lumo::typing::text::batch
