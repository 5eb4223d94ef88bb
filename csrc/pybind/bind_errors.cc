#include "pybind/bind_errors.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#include "tokenizer/jieba/limonp/Logging.hpp"

namespace lumo::typing::text::pybind {

namespace py = pybind11;

namespace {

// The two classes, owned by the module (and kept past it: the translator
// may run as long as the interpreter does).
PyObject* not_found_error = nullptr;
PyObject* permission_error = nullptr;

PyObject* NewClass(py::module_& m, const char* name, PyObject* os_error, const char* doc) {
  py::tuple bases = py::make_tuple(py::handle(PyExc_RuntimeError), py::handle(os_error));
  // OSError's text would be "[Errno 2] ...": the text is the message alone,
  // as for every failed check.
  py::dict members;
  members["__str__"] = py::handle(PyExc_BaseException).attr("__str__");
  const std::string qualified = std::string("pylumotext.") + name;
  PyObject* cls = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases.ptr(), members.ptr());
  if (cls == nullptr) throw py::error_already_set();
  m.add_object(name, py::handle(cls));  // the module takes its own reference
  return cls;
}

// The instance's text is the check's message alone, as for any failed
// check; errno, strerror and filename are those of the failed open.
void Raise(PyObject* cls, const limonp::FileOpenError& e) {
  py::object error = py::reinterpret_borrow<py::object>(cls)(py::str(e.what()));
  error.attr("errno") = e.Errno();
  error.attr("strerror") = py::str(std::strerror(e.Errno()));
  error.attr("filename") = py::reinterpret_steal<py::object>(
      PyUnicode_DecodeFSDefaultAndSize(e.Path().data(), static_cast<Py_ssize_t>(e.Path().size())));
  PyErr_SetObject(cls, error.ptr());
}

}  // namespace

void BindErrors(py::module_& m) {
  not_found_error =
      NewClass(m, "DataFileNotFoundError", PyExc_FileNotFoundError,
               "A data file that does not exist: the RuntimeError of the failed open check,\n"
               "also a FileNotFoundError with errno, strerror and filename.");
  permission_error =
      NewClass(m, "DataFilePermissionError", PyExc_PermissionError,
               "A data file that may not be read: the RuntimeError of the failed open check,\n"
               "also a PermissionError with errno, strerror and filename.");
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const limonp::FileOpenError& e) {
      switch (e.Errno()) {
        case ENOENT:
          Raise(not_found_error, e);
          break;
        case EACCES:
        case EPERM:
          Raise(permission_error, e);
          break;
        default:
          PyErr_SetString(PyExc_RuntimeError, e.what());
      }
    }
  });
}

}  // namespace lumo::typing::text::pybind
