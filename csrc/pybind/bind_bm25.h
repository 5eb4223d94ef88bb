#pragma once

#include <pybind11/pybind11.h>

namespace lumo::typing::text::pybind {

// Registers the BM25 class on the module.
void BindBM25(pybind11::module_& m);

}  // namespace lumo::typing::text::pybind
