#include "pybind/bind_bm25/bind_bm25_model.h"

#include <memory>
#include <string>

#include "pybind/bind_bm25/native_bm25.h"
#include "pybind/fs_path.h"
#include "search/bm25/bm25.h"
#include "search/bm25/model_file.h"

namespace lumo::typing::text::pybind {

namespace py = pybind11;

namespace {

using Holder = std::shared_ptr<BM25>;

}  // namespace

void BindBM25Model(py::module_& m) {
  py::class_<BM25, Holder> cls(py::object(m.attr("BM25")));
  cls.def_property_readonly(
         "b", [](py::handle self) { return ReadBM25(self).b(); },
         "The length normalisation b (0: none, 1: full).")
      .def_property_readonly(
          "k1", [](py::handle self) { return ReadBM25(self).k1(); },
          "The term-frequency saturation k1.")
      .def_property_readonly(
          "doc_count", [](py::handle self) { return ReadBM25(self).doc_count(); },
          "The number of documents trained (or the count of a loaded model file).")
      .def_property_readonly(
          "doc_length_average", [](py::handle self) { return ReadBM25(self).doc_length_average(); },
          "The average document length, in tokens.")
      .def(
          "__len__", [](py::handle self) { return ReadBM25(self).vocabulary_size(); },
          R"doc(The number of distinct tokens counted.)doc")
      // len() alone would make an untrained model false, and `model or
      // BM25()` would drop it: a model is true whatever it holds.
      .def(
          "__bool__",
          [](py::handle self) {
            ReadBM25(self);  // refuses an instance whose __init__ never ran
            return true;
          },
          "Always True, trained or not.")
      // The state holds every statistic, and equal statistics give equal
      // states: a pickled copy equals its original.
      .def(
          "__eq__",
          [](py::handle self, py::handle other) -> py::object {
            if (!py::isinstance<BM25>(other)) {
              return py::reinterpret_borrow<py::object>(Py_NotImplemented);
            }
            return py::bool_(ReadBM25(self).state() == ReadBM25(other).state());
          },
          py::arg("other"), R"doc(True when both models hold the same parameters and statistics.

:param other: any object; only a BM25 can be equal.)doc")
      .def(
          "save",
          [](py::handle self, const FsPath& path) {
            const std::string text = ReadBM25(self).model_text();
            py::gil_scoped_release release;
            WriteModelFile(path.bytes, text);
          },
          py::arg("path"),
          R"doc(Writes the model file to path, replacing any file there whole; BM25.from_file
reads it back.

:param path: str, bytes or os.PathLike.
:raises RuntimeError: "Failed to dump: ..." when the file cannot be written.)doc")
      .def_static(
          "from_file",
          [](py::object path) {
            // Python opens the file, so that a missing one raises
            // FileNotFoundError and the like.
            py::object file = py::module_::import("io").attr("open")(path, "rb");
            py::object text;
            try {
              text = file.attr("read")();
            } catch (...) {
              file.attr("close")();
              throw;
            }
            file.attr("close")();
            Holder bm25 = std::make_shared<BM25>(0.75, 1.2);
            bm25->load(text.cast<std::string>());
            return bm25;
          },
          py::arg("path"),
          R"doc(A new BM25 loaded from the model file at path: BM25().load(open(path, "rb").read()).

:param path: str, bytes or os.PathLike.
:raises FileNotFoundError: (and the other OSErrors of open) when the file cannot be read.
:raises RuntimeError: for a text that is no model file ("load ... failed").)doc");
  // Mutable and compared by value: no hash.
  cls.attr("__hash__") = py::none();
}

}  // namespace lumo::typing::text::pybind
