// The batch runner: many texts worked on by native threads while the
// calling thread hands each finished item to a sink, in input order.
//
// The runner knows nothing of the host that calls it. A small policy says
// what the calling thread does around its waits:
//
//   struct Policy {
//     struct Unlocked { Unlocked(); };  // a scope in which no host lock is held
//     void Poll();                       // throws to stop the run (a signal)
//   };
//
// The workers are threads of the process's WorkerPool (batch/pool.h),
// parked between runs. A policy may start the pool's new threads itself,
// with `std::thread StartThread(F)` (throwing std::system_error when it
// cannot); std::thread starts them otherwise. A policy with
// `static constexpr bool kWorkerForOne = true` has a run on one thread work
// on a worker of its own, the calling thread delivering and working beside
// it whenever its next item is not done: for callers whose deliveries cost
// about as much as the work.
//
// NoHost is the policy of a plain C++ program: nothing to let go of, and
// nothing that stops a run but a failing item. The Python binding's policy
// releases the interpreter lock and turns a pending KeyboardInterrupt into
// an exception.
//
// Nothing of a run is kept after it but the pool's parked threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "batch/block_cache.h"
#include "batch/pool.h"

namespace lumo::typing::text::batch {

// The policy of a caller with no lock to release and no signals to watch.
struct NoHost {
  struct Unlocked {};
  void Poll() {}
};

namespace detail {

template <class Policy, class F>
auto StartThread(Policy& policy, F&& f, int) -> decltype(policy.StartThread(std::forward<F>(f))) {
  return policy.StartThread(std::forward<F>(f));
}

template <class Policy, class F>
std::thread StartThread(Policy&, F&& f, long) {
  return std::thread(std::forward<F>(f));
}

template <class Policy>
constexpr auto WorkerForOne(int) -> decltype(Policy::kWorkerForOne) {
  return Policy::kWorkerForOne;
}

template <class Policy>
constexpr bool WorkerForOne(long) {
  return false;
}

}  // namespace detail

// How RunBatch splits its items: they are claimed in chunks of about
// kChunkBytes, so that short texts do not fight over the counter and long
// ones still spread over the workers; there are never more workers than
// chunks. Items are anything with size() (bytes).
struct Plan {
  static constexpr size_t kChunkBytes = 64 * 1024;
  static constexpr size_t kMaxChunkItems = 1024;
  static constexpr size_t kMaxThreads = 1024;

  size_t chunk = 1;    // items per chunk
  size_t chunks = 0;
  size_t workers = 1;  // 1: the calling thread alone

  template <class Items>
  Plan(const Items& texts, size_t threads) {
    const size_t n = texts.size();
    if (n == 0) return;
    size_t total = 0;
    for (const auto& t : texts) total += t.size();
    const size_t average = std::max<size_t>(1, total / n);
    chunk = std::clamp<size_t>(kChunkBytes / average, 1, kMaxChunkItems);
    chunks = (n + chunk - 1) / chunk;
    workers = std::max<size_t>(1, std::min({threads, chunks, kMaxThreads}));
  }
};

// Runs `work(worker, i)` for i in [0, texts.size()) in the policy's
// Unlocked scope on Plan(texts, threads).workers threads (1: the calling
// thread alone; as many as the usable cores: the calling thread and one
// fewer workers; `worker` is below that count, but for a kWorkerForOne
// policy's run on one thread of more than one chunk: a worker as 0 and the
// calling thread as 1), and `deliver(i)` outside it on the calling thread,
// in increasing i, each as soon as item i is done.
//
// `work` must not touch the host; it may throw (the first exception stops
// the run and is rethrown here). An exception of `deliver` or of the
// policy's Poll stops the run too. Every worker has finished (and is back
// in the pool) before RunBatch returns or throws. When the host refuses
// threads, the run goes on with those it got, the calling thread working
// among them.
//
// `max_bytes_in_flight` bounds the text being worked on at once (a chunk
// larger than it runs alone): the working memory of a cut grows with its
// text, and a few threads on long texts would otherwise multiply it.
template <class Policy, class Items, class Work, class Deliver>
void RunBatch(Policy& policy, const Items& texts, size_t threads, Work&& work,
              Deliver&& deliver, size_t max_bytes_in_flight = SIZE_MAX) {
  using Unlocked = typename Policy::Unlocked;
  const size_t n = texts.size();
  if (n == 0) return;
  // The memory taken during the run sets how much the cache keeps after it.
  const BlockCache::Run cache_run(BlockCache::OfProcess());
  const Plan plan(texts, threads);
  const size_t chunk = plan.chunk;
  const size_t chunks = plan.chunks;
  threads = plan.workers;

  if (threads <= 1 && !(detail::WorkerForOne<Policy>(0) && chunks > 1)) {
    // The calling thread alone: work a chunk's worth of bytes unlocked,
    // then deliver it, so that signals are seen between chunks.
    size_t begin = 0;
    while (begin < n) {
      size_t end = begin;
      size_t bytes = 0;
      while (end < n && (end == begin || bytes < 4 * Plan::kChunkBytes)) bytes += texts[end++].size();
      {
        [[maybe_unused]] const Unlocked unlocked;
        for (size_t i = begin; i < end; ++i) work(size_t{0}, i);
      }
      for (size_t i = begin; i < end; ++i) deliver(i);
      policy.Poll();
      begin = end;
    }
    return;
  }

  struct Shared {
    std::atomic<size_t> next_chunk{0};
    std::atomic<bool> stop{false};
    std::unique_ptr<std::atomic<bool>[]> done;
    std::mutex mutex;
    std::condition_variable cv;
    std::exception_ptr error;  // first failure of a worker; under mutex
    std::mutex budget_mutex;
    std::condition_variable budget_cv;
    size_t in_flight = 0;  // bytes of the chunks being worked on; under budget_mutex
  } shared;

  // Holds a chunk's bytes of the in-flight budget while it is worked on.
  struct Budget {
    Shared& shared;
    size_t bytes = 0;
    bool held = false;
    bool Take(size_t want, size_t limit) {
      std::unique_lock<std::mutex> lock(shared.budget_mutex);
      shared.budget_cv.wait(lock, [&] {
        return shared.stop.load() || shared.in_flight == 0 || shared.in_flight + want <= limit;
      });
      if (shared.stop.load()) return false;
      shared.in_flight += want;
      bytes = want;
      held = true;
      return true;
    }
    ~Budget() {
      if (!held) return;
      std::lock_guard<std::mutex> lock(shared.budget_mutex);
      shared.in_flight -= bytes;
      shared.budget_cv.notify_all();
    }
  };
  shared.done.reset(new std::atomic<bool>[n]());

  // Works chunk c; false when the run stopped first.
  auto run_chunk = [&](size_t worker, size_t c) {
    const size_t end = std::min(n, (c + 1) * chunk);
    Budget budget{shared};
    if (max_bytes_in_flight != SIZE_MAX) {
      size_t bytes = 0;
      for (size_t i = c * chunk; i < end; ++i) bytes += texts[i].size();
      if (!budget.Take(bytes, max_bytes_in_flight)) return false;
    }
    for (size_t i = c * chunk; i < end; ++i) {
      if (shared.stop.load(std::memory_order_relaxed)) return false;
      work(worker, i);
      shared.done[i].store(true, std::memory_order_release);
    }
    return true;
  };

  auto run_worker = [&](size_t worker) {
    try {
      while (!shared.stop.load(std::memory_order_relaxed)) {
        const size_t c = shared.next_chunk.fetch_add(1, std::memory_order_relaxed);
        if (c >= chunks || !run_chunk(worker, c)) break;
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.cv.notify_all();
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(shared.mutex);
      if (!shared.error) shared.error = std::current_exception();
      shared.stop.store(true);
      shared.cv.notify_all();
    }
  };

  // What each leased thread runs; declared before the lease, which waits for
  // them on its way out.
  const WorkerPool::Job job{
      [](void* body, size_t w) { (*static_cast<decltype(run_worker)*>(body))(w); },
      static_cast<void*>(&run_worker)};

  // Waits for the workers on every way out, unlocked so that a worker
  // finishing a long item does not hold up the host's other threads.
  struct Workers {
    Shared& shared;
    WorkerPool::Lease lease;
    ~Workers() {
      shared.stop.store(true);
      {
        std::lock_guard<std::mutex> lock(shared.budget_mutex);
        shared.budget_cv.notify_all();
      }
      [[maybe_unused]] const Unlocked unlocked;
      lease.Wait();
    }
  };
  // When the threads fill the machine, the calling thread is one of them:
  // it works whenever the next item is not done yet, instead of sleeping
  // while a worker takes its core.
  // A one-thread run of a kWorkerForOne policy: one worker, and the
  // calling thread works beside it whenever its next item is not done.
  const bool worker_for_one = threads == 1;
  bool calling_works = worker_for_one || threads >= UsableCores();
  const size_t wanted = calling_works && !worker_for_one ? threads - 1 : threads;
  Workers workers{shared, WorkerPool::Lease(WorkerPool::OfProcess(), wanted, [&policy](auto&& f) {
                    return detail::StartThread(policy, std::forward<decltype(f)>(f), 0);
                  })};
  // A host short of threads (a pids limit, say): go on with those started,
  // and the calling thread with them.
  if (workers.lease.size() < wanted) calling_works = true;
  workers.lease.Run(job);
  bool chunks_left = calling_works;

  constexpr auto kSignalCheck = std::chrono::milliseconds(50);
  constexpr auto kYield = std::chrono::milliseconds(5);
  constexpr size_t kItemsPerClockRead = 16;
  auto last_yield = std::chrono::steady_clock::now();
  for (size_t i = 0; i < n; ++i) {
    while (!shared.done[i].load(std::memory_order_acquire)) {
      if (chunks_left) {
        const size_t c = shared.next_chunk.fetch_add(1, std::memory_order_relaxed);
        chunks_left = c < chunks;
        if (chunks_left) {
          [[maybe_unused]] const Unlocked unlocked;
          run_chunk(worker_for_one ? 1 : threads - 1, c);
        }
      } else {
        [[maybe_unused]] const Unlocked unlocked;
        std::unique_lock<std::mutex> lock(shared.mutex);
        shared.cv.wait_for(lock, kSignalCheck, [&] {
          return shared.done[i].load(std::memory_order_acquire) || shared.error;
        });
      }
      {
        std::lock_guard<std::mutex> lock(shared.mutex);
        if (shared.error) std::rethrow_exception(shared.error);
      }
      policy.Poll();
    }
    deliver(i);
    // While items keep coming the calling thread never waits; it still
    // gives the host's other threads a turn and polls as often as an
    // interpreter would. The clock is read every few items: a batch of
    // short ones would otherwise spend a good part of the calling thread's
    // time reading it.
    if (i % kItemsPerClockRead != 0) continue;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_yield >= kYield) {
      last_yield = now;
      { [[maybe_unused]] const Unlocked unlocked; }
      policy.Poll();
    }
  }
}

}  // namespace lumo::typing::text::batch
