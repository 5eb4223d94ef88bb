#include "pybind/bind_bm25/bind_bm25_impl.h"

#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "search/bm25/bm25.h"
#include "search/bm25/model_file.h"

namespace lumo::typing::text::pybind {

// The string tokens of one call: views of the arguments' own UTF-8 where
// that is possible, else of converted copies kept here. Valid for the call.
struct TokenViews {
  std::vector<std::string_view> views;
  std::vector<std::string> copies;
};

}  // namespace lumo::typing::text::pybind

namespace pybind11::detail {

// Accepts exactly what the std::vector<std::string> conversion accepts, under
// the same signature text. A list or tuple of str, the common case, is read
// in place through each string's cached UTF-8; anything else (bytes,
// bytearray, other sequences, an item that is not a str or has no UTF-8
// form) goes through that very conversion, so it succeeds or fails as
// before.
template <>
struct type_caster<lumo::typing::text::pybind::TokenViews> {
  using Generic = make_caster<std::vector<std::string>>;
  PYBIND11_TYPE_CASTER(lumo::typing::text::pybind::TokenViews, Generic::name);

  bool load(handle src, bool convert) {
    value.views.clear();
    value.copies.clear();
    PyObject* object = src.ptr();
    if (object != nullptr && (PyList_CheckExact(object) || PyTuple_CheckExact(object))) {
      const Py_ssize_t size = PySequence_Fast_GET_SIZE(object);
      PyObject** items = PySequence_Fast_ITEMS(object);
      value.views.reserve(static_cast<size_t>(size));
      Py_ssize_t i = 0;
      for (; i < size; ++i) {
        if (!PyUnicode_Check(items[i])) break;
        Py_ssize_t length = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(items[i], &length);
        if (utf8 == nullptr) {
          PyErr_Clear();
          break;
        }
        value.views.emplace_back(utf8, static_cast<size_t>(length));
      }
      if (i == size) return true;
      value.views.clear();
    }
    Generic generic;
    if (!generic.load(src, convert)) return false;
    value.copies = cast_op<std::vector<std::string>&&>(std::move(generic));
    value.views.assign(value.copies.begin(), value.copies.end());
    return true;
  }
};

}  // namespace pybind11::detail

namespace lumo::typing::text::pybind {

namespace py = pybind11;

void BindBM25Impl(py::module_& m) {
  using Strings = std::vector<std::string>;
  using Ints = std::vector<long long>;

  py::class_<BM25, std::shared_ptr<BM25>>(m, "BM25")
      .def(py::init<double, double>(), py::arg("b") = 0.75, py::arg("k1") = 1.2)
      .def("train",
           [](BM25& self, const TokenViews& tokens) {
             self.train(tokens.views.data(), tokens.views.size());
           })
      .def("train", py::overload_cast<const Ints&>(&BM25::train))
      // std::string takes a str as UTF-8, and bytes or bytearray byte for
      // byte: a model file read in binary mode loads as it is.
      .def("load", &BM25::load)
      // The text is built with the interpreter lock held (it reads the
      // statistics); the file is written without it, so a slow disk or a
      // FIFO without a reader holds up no other thread.
      .def("dump",
           [](const BM25& self, const std::string& path) {
             const std::string text = self.model_text();
             py::gil_scoped_release release;
             WriteModelFile(path, text);
           })
      .def("encode_document",
           py::overload_cast<const Strings&>(&BM25::encode_document, py::const_))
      .def("encode_document",
           py::overload_cast<const Ints&>(&BM25::encode_document, py::const_))
      .def("encode_query",
           py::overload_cast<const Strings&>(&BM25::encode_query, py::const_))
      .def("encode_query",
           py::overload_cast<const Ints&>(&BM25::encode_query, py::const_));
}

}  // namespace lumo::typing::text::pybind
