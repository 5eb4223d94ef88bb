// The batch runner on its own, with no host (NoHost) or a test policy:
// every item worked once, delivered in order, the calling thread's waits in
// the policy's unlocked scope, failures and stops rethrown with every
// thread joined, the in-flight bound kept. Built also under
// ThreadSanitizer (scripts/sanitize.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "batch/runner.h"

// A child forked from a process with threads makes threads of its own
// (the pool's, afresh): ThreadSanitizer would otherwise end it.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }

namespace lumo::typing::text::batch {
namespace {

// An item of a given size in bytes; the runner looks at nothing else.
struct Item {
  size_t bytes;
  size_t size() const { return bytes; }
};

std::vector<Item> Items(size_t n, size_t bytes) { return std::vector<Item>(n, Item{bytes}); }

// How deep the calling thread is in the policy's unlocked scope.
thread_local int unlocked_depth = 0;

// A policy that records its scopes and stops the run after `stop_after`
// polls.
struct CountingHost {
  struct Unlocked {
    Unlocked() { ++unlocked_depth; }
    ~Unlocked() { --unlocked_depth; }
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;
  };
  size_t polls = 0;
  size_t stop_after = SIZE_MAX;
  void Poll() {
    if (++polls > stop_after) throw std::runtime_error("stopped");
  }
};

TEST(BatchRunner, WorksEachItemOnceAndDeliversInOrder) {
  struct Case {
    size_t items;
    size_t bytes;
    size_t threads;
  };
  const Case cases[] = {
      {0, 10, 4},        // nothing to do
      {1, 0, 8},         // one empty item
      {5, 100, 1},       // the calling thread alone
      {3000, 40, 4},     // short items, chunks of many
      {3000, 40, 64},    // more threads than cores
      {50, 100000, 3},   // long items, one per chunk
      {7, 200000, 100},  // fewer chunks than threads
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("items " + std::to_string(c.items) + ", threads " + std::to_string(c.threads));
    const std::vector<Item> items = Items(c.items, c.bytes);
    const size_t workers = Plan(items, c.threads).workers;
    std::vector<std::atomic<int>> worked(c.items);
    std::vector<size_t> delivered;
    std::atomic<bool> bad_worker{false};
    std::atomic<bool> worked_locked{false};
    const std::thread::id caller = std::this_thread::get_id();
    bool delivered_unlocked = false;
    CountingHost host;
    RunBatch(
        host, items, c.threads,
        [&](size_t worker, size_t i) {
          if (worker >= workers) bad_worker = true;
          if (std::this_thread::get_id() == caller && unlocked_depth == 0) worked_locked = true;
          worked[i].fetch_add(1);
        },
        [&](size_t i) {
          if (unlocked_depth != 0) delivered_unlocked = true;
          EXPECT_EQ(worked[i].load(), 1);
          delivered.push_back(i);
        });
    for (size_t i = 0; i < c.items; ++i) EXPECT_EQ(worked[i].load(), 1) << i;
    std::vector<size_t> order(c.items);
    for (size_t i = 0; i < c.items; ++i) order[i] = i;
    EXPECT_EQ(delivered, order);
    EXPECT_FALSE(bad_worker.load());
    EXPECT_FALSE(worked_locked.load());
    EXPECT_FALSE(delivered_unlocked);
  }
}

// A policy whose one-thread runs work on a worker of their own.
struct OneWorkerHost : CountingHost {
  static constexpr bool kWorkerForOne = true;
};

TEST(BatchRunner, OneThreadWorksBesideTheCallerWhenThePolicyAsks) {
  const std::thread::id caller = std::this_thread::get_id();
  for (const size_t n : {size_t{1}, size_t{20000}}) {
    SCOPED_TRACE("items " + std::to_string(n));
    const std::vector<Item> items = Items(n, 50);
    std::vector<std::atomic<int>> worked(n);
    std::atomic<bool> misplaced{false};
    std::vector<size_t> delivered;
    OneWorkerHost host;
    RunBatch(
        host, items, 1,
        [&](size_t worker, size_t i) {
          // One chunk has nothing to overlap: the calling thread works it
          // alone, as 0; else the worker is 0 and the calling thread 1.
          const bool on_caller = std::this_thread::get_id() == caller;
          const size_t expected = n == 1 ? 0 : (on_caller ? 1 : 0);
          if (worker != expected || (n == 1 && !on_caller)) misplaced = true;
          worked[i].fetch_add(1);
        },
        [&](size_t i) {
          EXPECT_EQ(worked[i].load(), 1);
          delivered.push_back(i);
        });
    EXPECT_FALSE(misplaced.load());
    EXPECT_EQ(delivered.size(), n);
    EXPECT_TRUE(std::is_sorted(delivered.begin(), delivered.end()));
  }
}

TEST(BatchRunner, StopsOnTheFirstFailure) {
  struct Case {
    const char* name;
    size_t threads;
    bool in_work;     // else in deliver
    bool by_poll;     // the policy stops the run
  };
  const Case cases[] = {
      {"work, alone", 1, true, false},      {"work, threads", 6, true, false},
      {"deliver, alone", 1, false, false},  {"deliver, threads", 6, false, false},
      {"poll, alone", 1, false, true},      {"poll, threads", 6, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Item> items = Items(20000, 50);
    CountingHost host;
    if (c.by_poll) host.stop_after = 0;
    std::atomic<size_t> worked{0};
    size_t delivered = 0;
    EXPECT_THROW(RunBatch(
                     host, items, c.threads,
                     [&](size_t, size_t i) {
                       if (c.in_work && i == 7000) throw std::runtime_error("bad item");
                       // Slow enough that the calling thread waits, and polls.
                       if (c.by_poll) std::this_thread::sleep_for(std::chrono::microseconds(50));
                       worked.fetch_add(1);
                     },
                     [&](size_t i) {
                       if (!c.in_work && !c.by_poll && i == 7000) throw std::runtime_error("bad");
                       ++delivered;
                     }),
                 std::runtime_error);
    EXPECT_LT(delivered, items.size());
    if (!c.by_poll) {
      EXPECT_LE(delivered, size_t{7000});
    }
    if (c.in_work) {
      EXPECT_LT(worked.load(), items.size());
    }
  }
}

// A host that lets `allowed` workers start and refuses the others.
struct ShortOfThreads {
  struct Unlocked {};
  void Poll() {}
  size_t allowed = 0;
  size_t started = 0;
  template <class F>
  std::thread StartThread(F&& f) {
    if (started == allowed) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    ++started;
    return std::thread(std::forward<F>(f));
  }
};

TEST(BatchRunner, GoesOnWithTheThreadsTheHostAllows) {
  for (size_t allowed : {0, 1, 3}) {
    for (size_t threads : {2, 8, 64}) {
      SCOPED_TRACE(std::to_string(allowed) + " of " + std::to_string(threads) + " threads");
      const std::vector<Item> items = Items(5000, 40);
      ShortOfThreads host;
      host.allowed = allowed;
      std::vector<std::atomic<int>> worked(items.size());
      size_t delivered = 0;
      RunBatch(
          host, items, threads, [&](size_t, size_t i) { worked[i].fetch_add(1); },
          [&](size_t i) {
            EXPECT_EQ(i, delivered);
            ++delivered;
          });
      EXPECT_EQ(delivered, items.size());
      for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(worked[i].load(), 1);
      EXPECT_LE(host.started, allowed);
    }
  }
}

TEST(BatchRunner, KeepsTheBytesInFlightBound) {
  // Items long enough to go one per chunk: at most two at once.
  const std::vector<Item> items = Items(40, 100000);
  std::atomic<size_t> in_flight{0};
  std::atomic<size_t> most{0};
  NoHost host;
  RunBatch(
      host, items, 8,
      [&](size_t, size_t) {
        const size_t now = in_flight.fetch_add(1) + 1;
        size_t seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        in_flight.fetch_sub(1);
      },
      [](size_t) {}, 250000);
  EXPECT_GE(most.load(), size_t{1});
  EXPECT_LE(most.load(), size_t{2});
}

// A host that counts the threads the pool starts for it.
struct CountingStarts : NoHost {
  size_t started = 0;
  template <class F>
  std::thread StartThread(F&& f) {
    ++started;
    return std::thread(std::forward<F>(f));
  }
};

// Every item of `items` worked once and delivered in order on `threads`.
template <class Host>
bool RunsWhole(Host& host, const std::vector<Item>& items, size_t threads) {
  std::vector<std::atomic<int>> worked(items.size());
  size_t delivered = 0;
  bool in_order = true;
  RunBatch(
      host, items, threads,
      [&](size_t, size_t i) {
        std::this_thread::sleep_for(std::chrono::microseconds(i % 64 == 0 ? 200 : 0));
        worked[i].fetch_add(1);
      },
      [&](size_t i) {
        in_order = in_order && i == delivered && worked[i].load() == 1;
        ++delivered;
      });
  return in_order && delivered == items.size();
}

TEST(BatchRunner, LaterRunsReuseTheParkedThreads) {
  const std::vector<Item> items = Items(20000, 50);
  CountingStarts first;
  ASSERT_TRUE(RunsWhole(first, items, 4));
  EXPECT_LE(first.started, size_t{4});
  for (int run = 0; run < 3; ++run) {
    CountingStarts later;
    ASSERT_TRUE(RunsWhole(later, items, 4));
    EXPECT_EQ(later.started, size_t{0}) << "run " << run;
  }
  EXPECT_GE(WorkerPool::OfProcess().parked(), std::min<size_t>(3, 2 * UsableCores()));
}

TEST(BatchRunner, ParkedThreadsEndWhenIdleAndLaterRunsStartNew) {
  const std::vector<Item> items = Items(20000, 50);
  CountingStarts first;
  ASSERT_TRUE(RunsWhole(first, items, 4));
  // Polled, not timed: only that the threads end at all is checked.
  const auto give_up = std::chrono::steady_clock::now() + 20 * WorkerPool::kIdle;
  while (WorkerPool::OfProcess().parked() > 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(WorkerPool::OfProcess().parked(), size_t{0});
  CountingStarts later;
  ASSERT_TRUE(RunsWhole(later, items, 4));
  EXPECT_GE(later.started, size_t{1});
}

TEST(BatchRunner, ConcurrentRunsEachGetTheirThreads) {
  const std::vector<Item> items = Items(20000, 50);
  constexpr size_t kRuns = 6;
  std::atomic<size_t> whole{0};
  // Each run's workers, by the thread that ran them: a thread lent to two
  // runs at once would show up in both while they overlap.
  std::mutex mutex;
  std::vector<std::vector<std::thread::id>> seen(kRuns);
  std::atomic<size_t> overlapping{0};
  std::atomic<bool> shared_thread{false};
  std::vector<std::thread> callers;
  for (size_t r = 0; r < kRuns; ++r) {
    callers.emplace_back([&, r] {
      NoHost host;
      std::vector<std::atomic<int>> worked(items.size());
      size_t delivered = 0;
      bool in_order = true;
      ++overlapping;
      RunBatch(
          host, items, 3,
          [&](size_t, size_t i) {
            worked[i].fetch_add(1);
            if (i % 512 != 0) return;
            std::this_thread::sleep_for(std::chrono::microseconds(1000));
            std::lock_guard<std::mutex> lock(mutex);
            const std::thread::id me = std::this_thread::get_id();
            for (size_t other = 0; other < kRuns; ++other) {
              if (other == r) continue;
              for (const std::thread::id& id : seen[other]) {
                if (id == me) shared_thread = true;
              }
            }
            seen[r].push_back(me);
          },
          [&](size_t i) {
            in_order = in_order && i == delivered && worked[i].load() == 1;
            ++delivered;
            // Every item is worked: this run's threads are forgotten before
            // they go back to the pool.
            if (delivered < items.size()) return;
            std::lock_guard<std::mutex> lock(mutex);
            seen[r].clear();
          });
      if (in_order && delivered == items.size()) ++whole;
    });
  }
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(whole.load(), kRuns);
  EXPECT_FALSE(shared_thread.load());
}

TEST(BatchRunner, AChildOfForkRunsOnThreadsOfItsOwn) {
  const std::vector<Item> items = Items(20000, 50);
  NoHost host;
  ASSERT_TRUE(RunsWhole(host, items, 4));  // the parent's pool has parked threads
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(20);  // a child stuck on its parent's threads is ended
    NoHost child_host;
    CountingStarts counting;
    const bool whole = RunsWhole(child_host, items, 4) && RunsWhole(counting, items, 4);
    ::_exit(whole && counting.started == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(RunsWhole(host, items, 4));  // the parent's pool is as it was
}

TEST(BatchRunner, PlanNeverHasMoreWorkersThanChunks) {
  struct Case {
    size_t items;
    size_t bytes;
    size_t threads;
    size_t workers;
  };
  const Case cases[] = {
      {0, 1, 8, 1},          {1, 1, 8, 1},  {2048, 64, 8, 2},
      {4, 1 << 20, 8, 4},    {100, 1 << 20, 8, 8},
      {5000, 1 << 20, SIZE_MAX, Plan::kMaxThreads},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.items) + " items of " + std::to_string(c.bytes));
    EXPECT_EQ(Plan(Items(c.items, c.bytes), c.threads).workers, c.workers);
  }
}

}  // namespace
}  // namespace lumo::typing::text::batch
