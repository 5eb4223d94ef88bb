// Module entry of pylumotext. PYBIND11_MODULE provides the interpreter
// version gate and turns registration failures into ImportError.
#include <pybind11/pybind11.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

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
  // For lumotext._corpus.return_large_frees, which would otherwise import
  // ctypes (slow to import) to make the same call.
  m.def(
      "_return_large_frees",
      [] {
#if defined(__GLIBC__)
        mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
#endif
      },
      "Makes glibc's allocator hand blocks of 1 MiB and more back to the system as soon as\n"
      "they are freed, for this whole process; a no-op with another C library.");
}
