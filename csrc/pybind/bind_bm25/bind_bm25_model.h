#pragma once

#include <pybind11/pybind11.h>

namespace lumo::typing::text::pybind {

// Adds what a reader of a BM25 asks of it: its parameters and statistics as
// read-only properties, len() (the distinct tokens), == on the whole state,
// and save(path) / from_file(path) for the model file by its path. Runs
// after BindBM25Impl.
void BindBM25Model(pybind11::module_& m);

}  // namespace lumo::typing::text::pybind
