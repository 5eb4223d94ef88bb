#include "pybind/bind_tokenizer/bind_log.h"

#include <deque>
#include <iostream>
#include <string>
#include <thread>
#include <utility>

#include "tokenizer/jieba/limonp/Logging.hpp"

namespace lumo::typing::text::pybind {

namespace py = pybind11;

namespace {

// The installed handler, or nullptr. Read and replaced only with the
// interpreter lock held, which is what makes replacing it safe while other
// threads log. A plain pointer, so that no destructor runs at exit after
// the interpreter is gone.
py::object* handler = nullptr;

// One line on its way to the handler, held natively so that it can wait.
struct Record {
  size_t level;
  std::string header;  // as standard error shows it
  std::string message;
  bool has_source;
  std::string path;
  size_t line;
};

// The thread running the handler, if one is; lines of other threads that
// arrive meanwhile wait in `waiting` and that thread hands them over when
// the handler returns, so calls never overlap, also when the handler gives
// up the interpreter lock (by cutting, say) halfway. Both are touched only
// with the interpreter lock held. A line logged by the running thread
// itself, from inside the handler, goes to standard error: handing it back
// would recurse without end.
std::thread::id running{};
std::deque<Record>* waiting = nullptr;
// Beyond this many waiting lines, later ones go to standard error rather
// than pile up behind a slow handler; after handing over this many in one
// run, the running thread sends the rest there too and returns: a handler
// whose own work logs on another thread would otherwise be handed a new
// line by every call it makes.
constexpr size_t kMaxWaiting = 4096;

void Call(const py::object& call, const Record& record) {
  try {
    // Messages quote file bytes, which need not be UTF-8; paths come back
    // as os.fsdecode gives them.
    py::object text = py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(
        record.message.data(), static_cast<Py_ssize_t>(record.message.size()),
        "backslashreplace"));
    if (!text) throw py::error_already_set();
    py::object path = py::none();
    py::object line = py::none();
    if (record.has_source) {
      path = py::reinterpret_steal<py::object>(PyUnicode_DecodeFSDefaultAndSize(
          record.path.data(), static_cast<Py_ssize_t>(record.path.size())));
      if (!path) throw py::error_already_set();
      if (record.line != 0) line = py::int_(record.line);
    }
    const size_t named =
        record.level > limonp::LL_FATAL ? size_t(limonp::LL_FATAL) : record.level;
    call(limonp::LOG_LEVEL_ARRAY[named], text, path, line);
  } catch (py::error_already_set& e) {
    e.discard_as_unraisable("lumotext log handler");
  } catch (...) {
    // Nothing may leave a log statement; the line is lost, as on a closed
    // standard error.
  }
}

// The line the engine would have written, in one write: lines of two
// threads do not interleave.
void ToStandardError(const Record& record) {
  std::string text = record.header;
  text += record.message;
  text += '\n';
  std::cerr.write(text.data(), static_cast<std::streamsize>(text.size()));
  std::cerr.flush();
}

// The engine's sink while a handler is installed. It runs on whichever
// thread logs (cutting threads hold no interpreter lock), so it takes the
// lock for the call.
bool ToHandler(size_t level, const std::string& header, const std::string& message,
               const limonp::LogSource* source) {
  if (!Py_IsInitialized()) return false;
  py::gil_scoped_acquire gil;
  if (handler == nullptr) return false;  // removed since the sink was read
  const std::thread::id self = std::this_thread::get_id();
  if (running == self) return false;  // logged from inside the handler
  bool mine = false;
  try {
    Record record{level, header, message, source != nullptr, source != nullptr ? source->Path() : "",
                  source != nullptr ? source->Line() : 0};
    if (running != std::thread::id{}) {
      if (waiting == nullptr) waiting = new std::deque<Record>();
      if (waiting->size() >= kMaxWaiting) return false;
      waiting->push_back(std::move(record));
      return true;
    }
    running = self;
    mine = true;
    size_t handed = 0;
    for (;;) {
      // The handler may have been replaced or removed by the last call.
      if (handler == nullptr) {
        ToStandardError(record);
      } else {
        py::object call = *handler;  // alive through the call even if replaced
        Call(call, record);
      }
      if (waiting == nullptr || waiting->empty()) break;
      if (handed++ == kMaxWaiting) {
        for (const Record& left : *waiting) ToStandardError(left);
        waiting->clear();
        break;
      }
      record = std::move(waiting->front());
      waiting->pop_front();
    }
  } catch (...) {
    // Out of memory for the record: the line is lost.
  }
  if (mine) running = std::thread::id{};
  return true;
}

}  // namespace

void BindLogHandler(py::module_& m) {
  m.def(
      "set_log_handler",
      [](py::object new_handler) -> py::object {
        if (!new_handler.is_none() && !PyCallable_Check(new_handler.ptr())) {
          throw py::type_error("the log handler must be callable or None");
        }
        py::object previous = handler != nullptr ? *handler : py::none();
        if (new_handler.is_none()) {
          limonp::SetLogSink(nullptr);
          delete handler;
          handler = nullptr;
        } else {
          if (handler == nullptr) {
            handler = new py::object(new_handler);
          } else {
            *handler = new_handler;
          }
          limonp::SetLogSink(ToHandler);
        }
        return previous;
      },
      py::arg("handler"), R"doc(Sends the segmenter's log lines to handler(level, message, path, line) in
place of standard error, and returns the handler it replaces.

:param handler: a callable, or None for standard error again. level is "ERROR" or
    "FATAL"; path and line name the data file and line being read, or are None.)doc");
}

}  // namespace lumo::typing::text::pybind
