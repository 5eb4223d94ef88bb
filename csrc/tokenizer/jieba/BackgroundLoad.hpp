// One data file's object built on a thread of its own while the caller
// reads another, with the log lines and the failure it would have had if
// built in its turn.
//
//   BackgroundLoad<HMMModel> hmm(path);  // starts reading
//   ...                                  // read something else meanwhile
//   std::unique_ptr<HMMModel> model = hmm.Take();
//
// Take() waits for the build, writes the lines it logged on the calling
// thread (so a log handler sees them after the caller's own, on the thread
// it saw them on before) and returns the object or rethrows the build's
// exception. An object destroyed without Take() waits for the build and
// drops its lines and its result: the caller failed first, and the file
// would not have been read. Where no thread can be started, Take() builds
// the object on the calling thread.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "tokenizer/jieba/limonp/Logging.hpp"

namespace lumo::typing::text::jieba {

template <class T>
class BackgroundLoad {
 public:
  template <class... Args>
  explicit BackgroundLoad(const Args&... args)
      : make_([args...] { return std::make_unique<T>(args...); }) {
    try {
      thread_ = std::thread([this] { Build(); });
    } catch (const std::system_error&) {
      // Built by Take() instead.
    }
  }

  BackgroundLoad(const BackgroundLoad&) = delete;
  BackgroundLoad& operator=(const BackgroundLoad&) = delete;

  ~BackgroundLoad() {
    if (thread_.joinable()) thread_.join();
  }

  // The object, once; its log lines are written first.
  std::unique_ptr<T> Take() {
    if (!thread_.joinable()) return make_();
    thread_.join();
    limonp::WriteHeldLines(lines_);
    lines_.clear();
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    return std::move(value_);
  }

 private:
  void Build() {
    limonp::ScopedLogCapture capture;
    try {
      value_ = make_();
    } catch (...) {
      error_ = std::current_exception();
    }
    lines_ = std::move(capture.Lines());
  }

  std::function<std::unique_ptr<T>()> make_;
  std::unique_ptr<T> value_;
  std::exception_ptr error_;
  std::vector<limonp::HeldLogLine> lines_;
  std::thread thread_;  // last: starts once the members it fills exist
};

}  // namespace lumo::typing::text::jieba
