#include "pybind/bind_tokenizer/bind_log.h"

#include <string>

#include "tokenizer/jieba/limonp/Logging.hpp"

namespace lumo::typing::text::pybind {

namespace py = pybind11;

namespace {

// The installed handler, or nullptr. Read and replaced only with the
// interpreter lock held, which is what makes replacing it safe while other
// threads log. A plain pointer, so that no destructor runs at exit after
// the interpreter is gone.
py::object* handler = nullptr;

// The engine's sink while a handler is installed. It runs on whichever
// thread logs (cutting threads hold no interpreter lock), so it takes the
// lock for the call; calls from several threads are so made one at a time.
bool ToHandler(size_t level, const std::string& message, const limonp::LogSource* source) {
  if (!Py_IsInitialized()) return false;
  py::gil_scoped_acquire gil;
  if (handler == nullptr) return false;  // removed since the sink was read
  py::object call = *handler;            // alive through the call even if replaced
  try {
    // Messages quote file bytes, which need not be UTF-8; paths come back
    // as os.fsdecode gives them.
    py::object text = py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(
        message.data(), static_cast<Py_ssize_t>(message.size()), "backslashreplace"));
    if (!text) throw py::error_already_set();
    py::object path = py::none();
    py::object line = py::none();
    if (source != nullptr) {
      path = py::reinterpret_steal<py::object>(PyUnicode_DecodeFSDefaultAndSize(
          source->Path().data(), static_cast<Py_ssize_t>(source->Path().size())));
      if (!path) throw py::error_already_set();
      if (source->Line() != 0) line = py::int_(source->Line());
    }
    const size_t named = level > limonp::LL_FATAL ? size_t(limonp::LL_FATAL) : level;
    call(limonp::LOG_LEVEL_ARRAY[named], text, path, line);
  } catch (py::error_already_set& e) {
    e.discard_as_unraisable("lumotext log handler");
  } catch (...) {
    // Nothing may leave a log statement; the line is lost, as on a closed
    // standard error.
  }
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
      py::arg("handler"));
}

}  // namespace lumo::typing::text::pybind
