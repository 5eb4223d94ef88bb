#pragma once

#include <pybind11/pybind11.h>

#include "search/bm25/bm25.h"

namespace lumo::typing::text::pybind {

// The native model of a Python BM25, refusing anything else and an instance
// made by BM25.__new__ whose __init__ never ran (it holds no model).
inline BM25& NativeBM25(pybind11::handle object) {
  namespace py = pybind11;
  if (!py::isinstance<BM25>(object)) throw py::type_error("the object is not a BM25");
  const auto native = reinterpret_cast<py::detail::instance*>(object.ptr())
                          ->get_value_and_holder(py::detail::get_type_info(typeid(BM25)));
  if (!native.holder_constructed()) {
    throw py::type_error("BM25.__init__() was not called on this object");
  }
  return *native.value_ptr<BM25>();
}

}  // namespace lumo::typing::text::pybind
