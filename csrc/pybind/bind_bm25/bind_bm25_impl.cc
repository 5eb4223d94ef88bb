#include "pybind/bind_bm25/bind_bm25_impl.h"

#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <vector>

#include "search/bm25/bm25.h"

namespace lumo::typing::text::pybind {

namespace py = pybind11;

void BindBM25Impl(py::module_& m) {
  using Strings = std::vector<std::string>;
  using Ints = std::vector<long long>;

  py::class_<BM25, std::shared_ptr<BM25>>(m, "BM25")
      .def(py::init<double, double>(), py::arg("b") = 0.75, py::arg("k1") = 1.2)
      .def("train", py::overload_cast<const Strings&>(&BM25::train))
      .def("train", py::overload_cast<const Ints&>(&BM25::train))
      // std::string takes a str as UTF-8, and bytes or bytearray byte for
      // byte: a model file read in binary mode loads as it is.
      .def("load", &BM25::load)
      .def("dump", &BM25::dump)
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
