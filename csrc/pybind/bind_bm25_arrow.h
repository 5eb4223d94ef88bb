#pragma once

#include <pybind11/pybind11.h>

namespace lumo::typing::text::pybind {

// Adds BM25.train_arrow: training from the buffers of a pyarrow list array.
void BindBM25Arrow(pybind11::module_& m);

}  // namespace lumo::typing::text::pybind
