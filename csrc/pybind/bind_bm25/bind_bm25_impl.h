#pragma once

#include <pybind11/pybind11.h>

namespace lumo::typing::text::pybind {

// Registers the class BM25 and its methods. Each method that takes tokens
// reads them once (tokens.h), as strings if they all are, else as integers.
void BindBM25Impl(pybind11::module_& m);

}  // namespace lumo::typing::text::pybind
