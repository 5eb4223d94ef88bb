#pragma once

#include <pybind11/pybind11.h>

namespace lumo::typing::text::pybind {

// Registers the SparseIndex class on the module.
void BindSparseIndex(pybind11::module_& m);

}  // namespace lumo::typing::text::pybind
