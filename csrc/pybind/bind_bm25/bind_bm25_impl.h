#pragma once

#include <pybind11/pybind11.h>

namespace lumo::typing::text::pybind {

// Registers the class BM25 and its methods; overloads are tried in
// registration order (string tokens before integer tokens).
void BindBM25Impl(pybind11::module_& m);

}  // namespace lumo::typing::text::pybind
