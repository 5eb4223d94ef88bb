#pragma once

#include <pybind11/pybind11.h>

namespace lumo::typing::text::pybind {

// Adds the corpus-scale methods to the class BM25 registered on `m`:
// train_batch, encode_documents and encode_queries, each taking an
// iterable of token lists and doing what a loop of the single calls does.
void BindBM25Batch(pybind11::module_& m);

}  // namespace lumo::typing::text::pybind
