#pragma once

#include <pybind11/pybind11.h>

#include "search/bm25/bm25.h"

namespace lumo::typing::text::pybind {

enum class Encoding { kDocument, kQuery };

// The result of encode_document (or encode_query) for `tokens` when it is a
// list or tuple of str: read in place, its own str objects as the dict's
// keys, the weights those of the native encoder. False (nothing done) for
// any other argument, which the general conversion then takes.
bool EncodeStrTokens(const BM25& model, pybind11::handle tokens, Encoding encoding,
                     pybind11::object& result);

// Adds the corpus-scale methods to the class BM25 registered on `m`:
// train_batch, encode_documents and encode_queries, each taking an
// iterable of token lists and doing what a loop of the single calls does;
// the encoders count and weigh lists of str on native threads.
void BindBM25Batch(pybind11::module_& m);

}  // namespace lumo::typing::text::pybind
