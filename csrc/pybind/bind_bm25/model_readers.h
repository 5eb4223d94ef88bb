// The batch calls that read a BM25 without the interpreter lock, and the
// wait of every call that changes one until they are done.
//
// A reader registers with the interpreter lock held and never waits; it may
// leave from any thread, with or without the lock. A writer checks with the
// lock held and waits only with it released, so neither ever waits for the
// other while holding what the other needs. While a writer holds the lock
// and finds no reader, none can start before it lets the lock go.
#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "search/bm25/bm25.h"

namespace lumo::typing::text::pybind {

class ModelReaders {
  struct Reader {
    const BM25* model;
    std::thread::id thread;
  };

 public:
  // A batch call reading `model` for as long as it lives. Make it with the
  // interpreter lock held.
  class Reading {
   public:
    explicit Reading(const BM25& model) : reader_{&model, std::this_thread::get_id()} {
      Add(reader_);
    }
    ~Reading() { Remove(reader_); }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

   private:
    Reader reader_;
  };

  // Returns once no batch call reads `model`, the interpreter lock held
  // (and let go while waiting). Throws std::runtime_error when this very
  // thread reads it (code run from within a batch call, such as a signal
  // handler, that trains the model), which would wait for ever.
  static void WaitUntilUnread(const BM25& model) {
    if (count_.load(std::memory_order_acquire) == 0) return;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!IsRead(&model)) return;
        const std::thread::id self = std::this_thread::get_id();
        const bool mine = std::any_of(readers_.begin(), readers_.end(), [&](const Reader& r) {
          return r.model == &model && r.thread == self;
        });
        if (mine) {
          throw std::runtime_error(
              "BM25 cannot change while a batch call on this thread encodes with it");
        }
      }
      pybind11::gil_scoped_release release;
      std::unique_lock<std::mutex> lock(mutex_);
      done_.wait(lock, [&] { return !IsRead(&model); });
      // The interpreter lock is taken back once `lock` is gone; a reader
      // may have started meanwhile, so the check is made again.
    }
  }

 private:
  static bool IsRead(const BM25* model) {
    return std::any_of(readers_.begin(), readers_.end(),
                       [&](const Reader& r) { return r.model == model; });
  }

  static void Add(const Reader& reader) {
    std::lock_guard<std::mutex> lock(mutex_);
    readers_.push_back(reader);
    count_.fetch_add(1, std::memory_order_release);
  }

  static void Remove(const Reader& reader) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = std::find_if(readers_.begin(), readers_.end(), [&](const Reader& r) {
      return r.model == reader.model && r.thread == reader.thread;
    });
    if (it != readers_.end()) readers_.erase(it);
    count_.fetch_sub(1, std::memory_order_release);
    done_.notify_all();
  }

  static inline std::mutex mutex_;
  static inline std::condition_variable done_;
  static inline std::vector<Reader> readers_;  // under mutex_
  static inline std::atomic<size_t> count_{0};
};

}  // namespace lumo::typing::text::pybind
