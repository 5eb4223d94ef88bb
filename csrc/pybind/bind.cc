// Module entry of pylumotext. PYBIND11_MODULE provides the interpreter
// version gate and turns registration failures into ImportError.
#include <pybind11/pybind11.h>

#include "pybind/bind_bm25.h"
#include "pybind/bind_index/bind_sparse_index.h"
#include "pybind/bind_errors.h"
#include "pybind/bind_tokenizer.h"

PYBIND11_MODULE(pylumotext, m) {
  // The package version, given by the build from pyproject.toml.
  m.attr("__version__") = LUMOTEXT_VERSION;
  lumo::typing::text::pybind::BindBM25(m);
  lumo::typing::text::pybind::BindTokenizder(m);
  lumo::typing::text::pybind::BindSparseIndex(m);
  lumo::typing::text::pybind::BindErrors(m);
}
