#pragma once

#include <pybind11/pybind11.h>

#include "pybind/bind_bm25/model_readers.h"
#include "search/bm25/bm25.h"

namespace lumo::typing::text::pybind {

namespace detail {

// The native model of a Python BM25. Refuses anything else and an instance
// made by BM25.__new__ whose __init__ never ran (it holds no model).
inline BM25& HeldBM25(pybind11::handle object) {
  namespace py = pybind11;
  if (!py::isinstance<BM25>(object)) throw py::type_error("the object is not a BM25");
  const auto native = reinterpret_cast<py::detail::instance*>(object.ptr())
                          ->get_value_and_holder(py::detail::get_type_info(typeid(BM25)));
  if (!native.holder_constructed()) {
    throw py::type_error("BM25.__init__() was not called on this object");
  }
  return *native.value_ptr<BM25>();
}

}  // namespace detail

// The native model of a Python BM25 (as detail::HeldBM25), for a call that
// only reads it with the interpreter lock held.
inline const BM25& ReadBM25(pybind11::handle object) { return detail::HeldBM25(object); }

// The native model of a Python BM25, for a call that may change it: once no
// batch call reads it without the interpreter lock (ModelReaders). A call
// that lets the lock go before it changes the model waits again then.
inline BM25& NativeBM25(pybind11::handle object) {
  BM25& model = detail::HeldBM25(object);
  ModelReaders::WaitUntilUnread(model);
  return model;
}

}  // namespace lumo::typing::text::pybind
