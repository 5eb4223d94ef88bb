/*
 * Fills the module with the BM25 bindings by running each group's registration function in turn.
 */
#include "pybind/bind_bm25.h"

#include "pybind/bind_bm25_arrow.h"
#include "pybind/bind_bm25/bind_bm25_batch.h"
#include "pybind/bind_bm25/bind_bm25_impl.h"
#include "pybind/bind_bm25/bind_bm25_model.h"
#include "pybind/bind_bm25/bind_bm25_state.h"
#include "pybind/bind_bm25/bind_sparse.h"

namespace lumo::typing::text::pybind {

void BindBM25(pybind11::module_& m) {
  // Must run before BindBM25Batch, which fetches the BM25 class from the module to add methods.
  BindBM25Impl(m);
  BindBM25State(m);
  BindBM25Model(m);
  BindBM25Batch(m);
  BindBM25Arrow(m);
  BindSparse(m);
}

}  // namespace lumo::typing::text::pybind
