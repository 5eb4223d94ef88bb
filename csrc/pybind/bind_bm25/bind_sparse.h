#pragma once

#include <pybind11/pybind11.h>

namespace lumo::typing::text::pybind {

// Registers TermStatistics: the corpus statistics of lumotext.SparseEncoder,
// fitted from texts and encoding texts to CSR arrays on native threads.
void BindSparse(pybind11::module_& m);

}  // namespace lumo::typing::text::pybind
