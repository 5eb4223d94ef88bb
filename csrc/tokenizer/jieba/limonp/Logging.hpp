// One-line diagnostics on standard error, and the load-time check built on
// them.
//
//   XLOG(ERROR) << "Decode " << word << " failed.";
//   XCHECK(ifs.is_open()) << "open " << path << " failed.";
//
// A line reads "YYYY-mm-dd HH:MM:SS file:line LEVEL message\n"; the time is
// local time when the statement began. There is no level filter.
//
// A FATAL statement, and so every failed XCHECK, writes its line and then
// throws std::runtime_error whose what() is the message after the level name
// ("exp: [ifs.is_open()] false. open dict.txt failed."). It never aborts the
// process: a constructor that fails a check unwinds and releases what it has
// built, and the caller sees the exception. A FATAL statement that is itself
// interrupted by an exception (say, while composing its message) only writes
// its line and lets that exception go on.
//
// Thread rules: a Logger is a stack object shared with nobody. A thread may
// hold its lines back (ScopedLogCapture) for another to write later, in the
// order of the files they came from.
//
// A failed check while the current source is a file that could not be
// opened (the only check that can fail before any of it is read) throws
// FileOpenError, a std::runtime_error that also carries the open's errno,
// so that a caller can tell a missing file from an unreadable one.
//
// Lines go to standard error unless a sink is installed (SetLogSink), which
// then receives each line's level, message and source: the data file and
// line a loader on the same thread is reading (ScopedLogSource), so that a
// caller can say where a load failed without parsing messages.
#pragma once

#include <atomic>
#include <cstddef>
#include <ctime>
#include <exception>
#include <iostream>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumo::typing::text::limonp {

enum { LL_DEBUG = 0, LL_INFO = 1, LL_WARN = 2, LL_ERROR = 3, LL_FATAL = 4 };

inline const char* const LOG_LEVEL_ARRAY[] = {"DEBUG", "INFO", "WARN", "ERROR", "FATAL"};

// What a loader is reading: a data file and the number of its line (from
// 1; 0 before the first line or for the file as a whole).
class LogSource {
 public:
  explicit LogSource(const std::string& path) : path_(path) {}
  const std::string& Path() const { return path_; }
  size_t Line() const { return line_; }
  void SetLine(size_t line) { line_ = line; }
  // The errno of a failed open of the file, or 0 (opened, or refused for
  // another reason: not a regular file, a NUL byte in the path).
  int OpenErrno() const { return open_errno_; }
  void SetOpenErrno(int error) { open_errno_ = error; }

 private:
  std::string path_;
  size_t line_ = 0;
  int open_errno_ = 0;
};

// What a failed check throws when the file being read could not be opened.
class FileOpenError : public std::runtime_error {
 public:
  FileOpenError(const std::string& message, const std::string& path, int error)
      : std::runtime_error(message), path_(path), errno_(error) {}
  const std::string& Path() const { return path_; }
  int Errno() const { return errno_; }

 private:
  std::string path_;
  int errno_;
};

// The source that log lines of this thread name, or null.
inline thread_local const LogSource* current_log_source = nullptr;

// Makes its LogSource the current one of the thread while it lives (inner
// ones hide outer ones). A stack object, not copyable.
class ScopedLogSource : public LogSource {
 public:
  explicit ScopedLogSource(const std::string& path)
      : LogSource(path), previous_(current_log_source) {
    current_log_source = this;
  }
  ~ScopedLogSource() { current_log_source = previous_; }
  ScopedLogSource(const ScopedLogSource&) = delete;
  ScopedLogSource& operator=(const ScopedLogSource&) = delete;

 private:
  const LogSource* previous_;
};

// Receives a log line in place of standard error: its level, its header
// (time, file and line of the statement, level name, as standard error
// shows them), its message (the text after the level name) and the
// current source of the logging thread, or null. Returns false to have the
// line written to standard error after all. It is called on whichever
// thread logs, cutting threads included, and must not throw.
typedef bool (*LogSink)(size_t level, const std::string& header, const std::string& message,
                        const LogSource* source);

inline std::atomic<LogSink> log_sink{nullptr};

// Installs sink for every later line of every thread; nullptr restores
// standard error. A line being written meanwhile goes to either.
inline void SetLogSink(LogSink sink) { log_sink.store(sink); }

// A log line held back rather than written (see ScopedLogCapture): its
// level, its whole text, where the message starts in it, and the source it
// named.
struct HeldLogLine {
  size_t level;
  std::string text;
  size_t header_length;
  bool has_source;
  std::string path;
  size_t line;
};

// The held lines of this thread's capture, or null when lines go out.
inline thread_local std::vector<HeldLogLine>* held_log_lines = nullptr;

// Holds back every log line of this thread while it lives (FATAL ones still
// throw), so that a file read on a helper thread logs as if read in its
// turn: the lines are written later with WriteHeldLines, in order. A stack
// object, not copyable.
class ScopedLogCapture {
 public:
  ScopedLogCapture() : previous_(held_log_lines) { held_log_lines = &lines_; }
  ~ScopedLogCapture() { held_log_lines = previous_; }
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  std::vector<HeldLogLine>& Lines() { return lines_; }

 private:
  std::vector<HeldLogLine> lines_;
  std::vector<HeldLogLine>* previous_;
};

// Sends one line to the sink, or failing that to standard error.
inline void WriteLogLine(size_t level, std::string& text, size_t header_length,
                         const LogSource* source) {
  const LogSink sink = log_sink.load();
  if (sink == nullptr ||
      !sink(level, text.substr(0, header_length), text.substr(header_length), source)) {
    // One write of the whole line: the unbuffered stream writes each
    // insertion apart, and lines of two threads would interleave.
    text.push_back('\n');
    std::cerr.write(text.data(), static_cast<std::streamsize>(text.size()));
    std::cerr.flush();
    text.pop_back();
  }
}

// Writes held lines on this thread, in order, each naming the source it
// named when it was logged; FATAL lines are written, not thrown.
inline void WriteHeldLines(std::vector<HeldLogLine>& lines) {
  // Under a capture of this thread they are held again, as lines logged
  // here would be: a caller that asks whether a load logged sees them.
  if (held_log_lines != nullptr) {
    held_log_lines->insert(held_log_lines->end(), lines.begin(), lines.end());
    return;
  }
  for (HeldLogLine& held : lines) {
    if (!held.has_source) {
      WriteLogLine(held.level, held.text, held.header_length, nullptr);
      continue;
    }
    LogSource source(held.path);
    source.SetLine(held.line);
    WriteLogLine(held.level, held.text, held.header_length, &source);
  }
}

class Logger {
 public:
  // level above LL_FATAL is treated as LL_FATAL. file must outlive the
  // constructor call only.
  Logger(size_t level, const char* file, int line)
      : level_(level > LL_FATAL ? size_t(LL_FATAL) : level),
        uncaught_(std::uncaught_exceptions()) {
    // Numbers in messages are plain decimals whatever the global locale.
    stream_.imbue(std::locale::classic());
    char stamp[32];
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) == nullptr ||
        strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local) == 0) {
      stamp[0] = '\0';
    }
    stream_ << stamp << ' ' << file << ':' << line << ' ' << LOG_LEVEL_ARRAY[level_] << ' ';
    header_length_ = static_cast<size_t>(stream_.tellp());
  }

  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  ~Logger() noexcept(false) {
    std::string text = stream_.str();
    if (held_log_lines != nullptr) {
      const LogSource* source = current_log_source;
      held_log_lines->push_back(HeldLogLine{level_, text, header_length_, source != nullptr,
                                            source != nullptr ? source->Path() : std::string(),
                                            source != nullptr ? source->Line() : 0});
    } else {
      WriteLogLine(level_, text, header_length_, current_log_source);
    }
    if (level_ == LL_FATAL && std::uncaught_exceptions() == uncaught_) {
      const LogSource* source = current_log_source;
      if (source != nullptr && source->OpenErrno() != 0) {
        throw FileOpenError(text.substr(header_length_), source->Path(), source->OpenErrno());
      }
      throw std::runtime_error(text.substr(header_length_));
    }
  }

  std::ostream& Stream() { return stream_; }

 private:
  std::ostringstream stream_;  // header, then the message pieces
  size_t level_;
  int uncaught_;  // exceptions in flight when the statement began
  size_t header_length_ = 0;
};

}  // namespace lumo::typing::text::limonp

#define XLOG(level)                                                                    \
  ::lumo::typing::text::limonp::Logger(::lumo::typing::text::limonp::LL_##level, __FILE__, \
                                       __LINE__)                                       \
      .Stream()

// The condition is evaluated once; its source text goes into the message.
#define XCHECK(exp) \
  if (exp) {        \
  } else            \
    XLOG(FATAL) << "exp: [" #exp "] false. "
