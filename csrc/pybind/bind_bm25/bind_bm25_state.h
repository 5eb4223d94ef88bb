#pragma once

#include <pybind11/pybind11.h>

namespace lumo::typing::text::pybind {

// Adds merging (merge, +=, +), pickling and copying to the registered class
// BM25. Runs after BindBM25Impl.
void BindBM25State(pybind11::module_& m);

}  // namespace lumo::typing::text::pybind
