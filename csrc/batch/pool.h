// The worker threads of the batch runs: started once, parked between runs
// and lent to each run, so that a call does not pay for starting (and
// joining) its threads.
//
// Thread rules:
//   - A run leases the threads it needs; no two runs share a thread, so
//     runs from several threads at once each get their own (the pool grows
//     to the sum of what they ask for, and keeps about two threads per
//     usable core parked; more are let go as runs give them back). A
//     thread parked for kIdle without a run ends, so that a process that
//     has stopped calling is a process of one thread again (Python warns
//     when a process with threads forks).
//   - fork(): the child has none of its parent's threads, and a lock of the
//     parent's pool may have been held when it forked. A pool belongs to
//     the process that made it (its pid, and the count of forks that a
//     pthread_atfork handler keeps, so that a reused pid is no mistake); a
//     child's first run makes a pool of its own without touching the
//     parent's.
//   - Exit: the pool is never destroyed. Parked threads wait on their own
//     condition variable and touch nothing else, so the process exits past
//     them; destroying the pool at exit would have to join threads that a
//     run on a thread the host abandons (an interpreter's daemon thread)
//     may still hold.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace lumo::typing::text::batch {

// CPUs this process may run on (its affinity mask), at least 1.
inline size_t UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<size_t>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

class WorkerPool {
 public:
  class Lease;

  // How long a parked thread waits for a run before it ends.
  static constexpr std::chrono::seconds kIdle{2};

  // What a leased thread runs: run(context, its place in the lease). Must
  // not throw.
  struct Job {
    void (*run)(void* context, size_t worker) = nullptr;
    void* context = nullptr;
  };

 private:
  // One parked thread and its mailbox.
  struct Parked {
    std::mutex mutex;
    std::condition_variable wake;
    const Job* job = nullptr;  // under mutex
    size_t worker = 0;         // under mutex
    bool retire = false;       // under mutex
    Lease* lease = nullptr;
    std::thread thread;
  };

 public:
  // The threads of one run. Made and destroyed by the run's calling thread.
  class Lease {
   public:
    // Up to n threads: parked ones first, then new ones made by
    // start(F) (a std::thread), which throws std::system_error when the
    // host refuses; the lease then has those it got.
    template <class Start>
    Lease(WorkerPool& pool, size_t n, Start&& start) : pool_(pool) {
      try {
        threads_.reserve(n);
        pool.Take(n, threads_);
        while (threads_.size() < n) {
          auto parked = std::make_unique<Parked>();
          Parked* p = parked.get();
          try {
            WorkerPool* owner = &pool;
            p->thread = start([owner, p] { owner->Park(p); });
          } catch (const std::system_error&) {
            break;
          }
          threads_.push_back(parked.release());
        }
      } catch (...) {
        pool.Give(threads_);
        throw;
      }
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() {
      Wait();
      pool_.Give(threads_);
    }

    size_t size() const { return threads_.size(); }

    // Runs job on every thread of the lease, the k-th as worker k; returns
    // at once. Once per lease; `job` must live until Wait returns.
    void Run(const Job& job) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = threads_.size();
      }
      for (size_t k = 0; k < threads_.size(); ++k) {
        Parked* p = threads_[k];
        std::lock_guard<std::mutex> lock(p->mutex);
        p->job = &job;
        p->worker = k;
        p->lease = this;
        p->wake.notify_one();
      }
    }

    // Until every job of Run has returned.
    void Wait() {
      std::unique_lock<std::mutex> lock(mutex_);
      done_.wait(lock, [this] { return running_ == 0; });
    }

   private:
    friend class WorkerPool;

    void Finished() {
      std::lock_guard<std::mutex> lock(mutex_);
      if (--running_ == 0) done_.notify_all();
    }

    WorkerPool& pool_;
    std::vector<Parked*> threads_;  // owned by the pool again when given back
    std::mutex mutex_;
    std::condition_variable done_;
    size_t running_ = 0;  // under mutex_
  };

  // The pool of the calling process.
  static WorkerPool& OfProcess() {
    static std::atomic<WorkerPool*> current{nullptr};
    [[maybe_unused]] static const bool counting_forks =
        (Forks(), ::pthread_atfork(nullptr, nullptr, [] { Forks().fetch_add(1); }) == 0);
    const pid_t pid = ::getpid();
    const unsigned forks = Forks().load();
    WorkerPool* pool = current.load(std::memory_order_acquire);
    while (pool == nullptr || pool->pid_ != pid || pool->forks_ != forks) {
      // The first run, or the first in a child: the parent's pool is left
      // as it is (its threads are not here, and its lock may be held
      // forever).
      auto fresh = std::make_unique<WorkerPool>(pid, forks);
      fresh->parent_ = pool;  // kept reachable, for leak checkers
      if (current.compare_exchange_strong(pool, fresh.get(), std::memory_order_acq_rel)) {
        pool = fresh.release();
      }
    }
    return *pool;
  }

  WorkerPool(pid_t pid, unsigned forks) : pid_(pid), forks_(forks), keep_(2 * UsableCores()) {}
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Threads parked now (for tests).
  size_t parked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return parked_.size();
  }

 private:
  // Forks of this process and its forebears since the count began: a child
  // has one more than the pool it inherits.
  static std::atomic<unsigned>& Forks() {
    static std::atomic<unsigned> forks{0};
    return forks;
  }

  void Park(Parked* p) {
    std::unique_lock<std::mutex> lock(p->mutex);
    for (;;) {
      if (!p->wake.wait_for(lock, kIdle, [p] { return p->job != nullptr || p->retire; })) {
        // Idle: the thread ends unless a lease has just taken it, whose
        // job then comes (the pool's lock is never taken with a mailbox's).
        lock.unlock();
        const bool left = Leave(p);
        lock.lock();
        if (!left) continue;
        p->thread.detach();
        break;
      }
      if (p->job == nullptr) break;
      const Job* job = p->job;
      lock.unlock();
      job->run(job->context, p->worker);
      lock.lock();
      // Cleared before the lease hears of it: the lease may give the thread
      // back and another run lease it at once.
      p->job = nullptr;
      Lease* lease = p->lease;
      p->lease = nullptr;
      lease->Finished();
    }
    lock.unlock();
    delete p;  // a retired thread is detached and owns its mailbox
  }

  // Takes p out of the parked threads; false when it is not among them (a
  // lease holds it).
  bool Leave(Parked* p) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto at = std::find(parked_.begin(), parked_.end(), p);
    if (at == parked_.end()) return false;
    parked_.erase(at);
    return true;
  }

  void Take(size_t n, std::vector<Parked*>& into) {
    std::lock_guard<std::mutex> lock(mutex_);
    while (into.size() < n && !parked_.empty()) {
      into.push_back(parked_.back());
      parked_.pop_back();
    }
  }

  void Give(std::vector<Parked*>& threads) {
    std::vector<Parked*> retired;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (Parked* p : threads) (parked_.size() < keep_ ? parked_ : retired).push_back(p);
    }
    for (Parked* p : retired) {
      p->thread.detach();
      std::lock_guard<std::mutex> lock(p->mutex);
      p->retire = true;
      p->wake.notify_one();
    }
    threads.clear();
  }

  const pid_t pid_;
  const unsigned forks_;
  const size_t keep_;  // threads kept parked at most
  WorkerPool* parent_ = nullptr;  // the pool of the process this one forked from
  std::mutex mutex_;
  std::vector<Parked*> parked_;  // under mutex_; never freed (see the top)
};

}  // namespace lumo::typing::text::batch
