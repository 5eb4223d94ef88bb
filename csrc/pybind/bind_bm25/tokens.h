// The conversion of one document's tokens from Python, shared by every BM25
// method that takes tokens.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <string_view>
#include <vector>

namespace lumo::typing::text::pybind {

// The tokens of one document: strings or integers. String tokens are views
// of the items' own UTF-8 where they are str, else of converted copies kept
// here; `items` keeps the items alive. Valid while the object lives and the
// interpreter lock is held (nothing may change the items meanwhile).
struct Tokens {
  bool integers = false;
  std::vector<std::string_view> strings;
  std::vector<long long> ints;

  std::vector<std::string> copies;
  pybind11::object items;
};

// Reads `src` into `out`. Any iterable but a str or bytes (which are one
// token, not a document) is taken, and read exactly once: a list or tuple as
// it is, anything else (a generator, map, set, dict view or other iterable)
// first materialised into a list. The items are then read as strings (str,
// bytes, bytearray) if they all are, else as 64-bit integers (int, or
// anything with __index__, then anything int() converts), the order in
// which the string and the integer forms were always tried; an empty
// iterable gives no string tokens. Returns false, with no Python error set,
// when `src` is no iterable or its items are neither; an exception raised
// while iterating propagates as pybind11::error_already_set.
inline bool LoadTokens(pybind11::handle src, Tokens& out) {
  namespace py = pybind11;
  out = Tokens();
  PyObject* object = src.ptr();
  if (object == nullptr || PyUnicode_Check(object) || PyBytes_Check(object)) return false;
  if (PyList_CheckExact(object) || PyTuple_CheckExact(object)) {
    out.items = py::reinterpret_borrow<py::object>(src);
  } else {
    PyObject* iterator = PyObject_GetIter(object);
    if (iterator == nullptr) {
      if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
      PyErr_Clear();  // not iterable
      return false;
    }
    PyObject* list = PySequence_List(iterator);
    Py_DECREF(iterator);
    if (list == nullptr) throw py::error_already_set();
    out.items = py::reinterpret_steal<py::object>(list);
  }
  PyObject* sequence = out.items.ptr();
  const Py_ssize_t size = PySequence_Fast_GET_SIZE(sequence);
  PyObject** items = PySequence_Fast_ITEMS(sequence);

  // Strings, read in place while every item is a str with a UTF-8 form.
  out.strings.reserve(static_cast<size_t>(size));
  Py_ssize_t i = 0;
  for (; i < size; ++i) {
    if (!PyUnicode_Check(items[i])) break;
    Py_ssize_t length = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(items[i], &length);
    if (utf8 == nullptr) {
      PyErr_Clear();
      break;
    }
    out.strings.emplace_back(utf8, static_cast<size_t>(length));
  }
  if (i == size) return true;
  out.strings.clear();

  // Exact ints within 64 bits, read straight from the items: the forms
  // below would read such a list as the same integers, through a caster
  // call and a reference per item.
  if (i == 0) {
    out.ints.reserve(static_cast<size_t>(size));
    for (; i < size && PyLong_CheckExact(items[i]); ++i) {
      int overflow = 0;
      const long long value = PyLong_AsLongLongAndOverflow(items[i], &overflow);
      if (overflow != 0) break;
      out.ints.push_back(value);
    }
    if (i == size) {
      out.integers = true;
      return true;
    }
    out.ints.clear();
  }

  // Strings that include bytes or bytearray items: converted copies.
  py::detail::make_caster<std::vector<std::string>> strings;
  if (strings.load(out.items, false)) {
    out.copies = py::detail::cast_op<std::vector<std::string>&&>(std::move(strings));
    out.strings.assign(out.copies.begin(), out.copies.end());
    return true;
  }

  // Integers: exact ints (and __index__) first, then what int() converts.
  for (const bool convert : {false, true}) {
    py::detail::make_caster<std::vector<long long>> ints;
    if (ints.load(out.items, convert)) {
      out.integers = true;
      out.ints = py::detail::cast_op<std::vector<long long>&&>(std::move(ints));
      return true;
    }
  }
  return false;
}

}  // namespace lumo::typing::text::pybind

namespace pybind11::detail {

// A Tokens argument, converted by LoadTokens.
template <>
struct type_caster<lumo::typing::text::pybind::Tokens> {
  PYBIND11_TYPE_CASTER(lumo::typing::text::pybind::Tokens,
                       const_name("collections.abc.Iterable[str | bytes] | "
                                  "collections.abc.Iterable[int]"));

  bool load(handle src, bool) { return lumo::typing::text::pybind::LoadTokens(src, value); }
};

}  // namespace pybind11::detail
