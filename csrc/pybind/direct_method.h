// A method of a bound class replaced by a plain method descriptor, which
// Python calls straight, without pybind11's dispatcher: for the hot single
// calls (a sentence to cut, a document to weigh) that dispatch costs about
// as much as the work. `Fast::Try(self, args, nargs, kwnames)` handles the
// usual argument forms and gives the result, or null to leave the call to
// the method registered before, which converts, works and raises as it
// always does; so does any failure of Try.
#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

namespace lumo::typing::text::pybind {

template <class Fast>
struct DirectMethod {
  static inline PyObject* general = nullptr;  // the registered method; lives with the module
  static inline std::string doc;
  static inline PyMethodDef def{};

  static PyObject* Enter(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
    try {
      if (PyObject* result = Fast::Try(self, args, nargs, kwnames)) return result;
    } catch (...) {
    }
    // A failure (a str that could not be made, say) is the registered
    // method's to raise, in its own words; no error may be pending when it
    // is called.
    PyErr_Clear();
    const Py_ssize_t total = nargs + (kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames));
    std::vector<PyObject*> stack;
    try {
      stack.resize(static_cast<size_t>(total) + 1);
    } catch (const std::bad_alloc&) {
      return PyErr_NoMemory();  // nothing may leave a C entry point
    }
    stack[0] = self;
    std::copy(args, args + total, stack.begin() + 1);
    return PyObject_Vectorcall(general, stack.data(), static_cast<size_t>(nargs) + 1, kwnames);
  }

  // Puts the descriptor in place of the method `name` of `cls`, with its
  // docstring.
  static void Install(pybind11::handle cls, const char* name) {
    pybind11::object method = cls.attr(name);
    doc = pybind11::str(method.attr("__doc__")).cast<std::string>();
    general = method.release().ptr();
    def.ml_name = name;
    def.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&Enter));
    def.ml_flags = METH_FASTCALL | METH_KEYWORDS;
    def.ml_doc = doc.c_str();
    PyObject* descriptor = PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(cls.ptr()), &def);
    if (descriptor == nullptr) throw pybind11::error_already_set();
    const int failed = PyObject_SetAttrString(cls.ptr(), name, descriptor);
    Py_DECREF(descriptor);
    if (failed != 0) throw pybind11::error_already_set();
  }
};

}  // namespace lumo::typing::text::pybind
