#include "pybind/bind_bm25/bind_bm25_impl.h"

#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <vector>

#include "pybind/bind_bm25/bind_bm25_batch.h"
#include "pybind/bind_bm25/native_bm25.h"
#include "pybind/bind_bm25/tokens.h"
#include "pybind/fs_path.h"
#include "search/bm25/bm25.h"
#include "search/bm25/model_file.h"

namespace lumo::typing::text::pybind {

namespace py = pybind11;

namespace {

std::vector<std::string> Strings(const Tokens& tokens) {
  return std::vector<std::string>(tokens.strings.begin(), tokens.strings.end());
}

}  // namespace

void BindBM25Impl(py::module_& m) {
  // Every method that takes tokens takes one Tokens argument (any iterable,
  // read once), which decides between the string and the integer form.
  py::class_<BM25, std::shared_ptr<BM25>>(m, "BM25", R"doc(A BM25 sparse encoder: corpus statistics learnt one tokenized document at a
time, and the weights of a document's or a query's tokens.

:param b: the length normalisation (0: none, 1: full); comes first.
:param k1: the term-frequency saturation.)doc")
      .def(py::init<double, double>(), py::arg("b") = 0.75, py::arg("k1") = 1.2,
           R"doc(A model with no statistics.

:param b: the length normalisation (0: none, 1: full).
:param k1: the term-frequency saturation.
:raises ValueError: for an infinite or NaN parameter.)doc")
      .def("train",
           [](py::handle self, const Tokens& tokens) {
             if (tokens.integers) {
               NativeBM25(self).train(tokens.ints);
             } else {
               NativeBM25(self).train(tokens.strings.data(), tokens.strings.size());
             }
           },
           py::arg("tokens"), R"doc(Counts one document into the statistics.

:param tokens: the document's tokens, all str (or bytes) or all int (counted under
    their decimal text); any iterable but a plain str or bytes, read once.
:raises RuntimeError: for an empty document ("trainning tokens_vec should not be empty").
:raises TypeError: for tokens that are neither all strings nor all integers.)doc")
      // std::string takes a str as UTF-8, and bytes or bytearray byte for
      // byte: a model file read in binary mode loads as it is.
      .def(
          "load", [](py::handle self, const std::string& text) { NativeBM25(self).load(text); },
          py::arg("text"), R"doc(Adds the statistics of a model file's text: counts replaced key by key, the
document count, the average, b and k1 replaced. Takes the text, not a path
(BM25.from_file takes a path).

:param text: the file's text, as str or as the bytes read in binary mode.
:raises RuntimeError: for an empty text or a member missing ("load ... failed").)doc")
      // The text is built with the interpreter lock held (it reads the
      // statistics); the file is written without it, so a slow disk or a
      // FIFO without a reader holds up no other thread.
      // doc_frequency: also the "_doc_frequency" member (see BM25::dump).
      .def("dump",
           [](py::handle self, const FsPath& path, bool doc_frequency) {
             const std::string text = ReadBM25(self).model_text(doc_frequency);
             py::gil_scoped_release release;
             WriteModelFile(path.bytes, text);
           },
           py::arg("path"), py::kw_only(), py::arg("doc_frequency") = false,
           R"doc(Writes the model file to path, replacing any file there whole (save is the
same call).

:param path: str, bytes or os.PathLike.
:param doc_frequency: also write "_doc_frequency", which older readers ignore.
:raises RuntimeError: "Failed to dump: ..." when the file cannot be written.)doc")
      // A list or tuple of str is encoded in place, its str objects the keys.
      .def("encode_document",
           [](py::handle self, const Tokens& tokens) -> py::object {
             if (tokens.integers) return py::cast(ReadBM25(self).encode_document(tokens.ints));
             py::object result;
             if (EncodeStrTokens(ReadBM25(self), tokens.items, Encoding::kDocument, result)) {
               return result;
             }
             return py::cast(ReadBM25(self).encode_document(Strings(tokens)));
           },
           py::arg("tokens"), R"doc(The saturated term frequency tf / (K + tf) of each distinct token, with
K = ((len / average) * b + (1 - b)) * k1, in ascending token order.

:param tokens: the document's tokens, as train takes them.
:raises RuntimeError: when the model has no statistics and tokens is not empty.)doc")
      .def(
          "encode_query",
          [](py::handle self, const Tokens& tokens) -> py::object {
            if (tokens.integers) return py::cast(ReadBM25(self).encode_query(tokens.ints));
            py::object result;
            if (EncodeStrTokens(ReadBM25(self), tokens.items, Encoding::kQuery, result)) return result;
            return py::cast(ReadBM25(self).encode_query(Strings(tokens)));
          },
          py::arg("tokens"), R"doc(The idf ln((N + 1) / (f + 0.5)) of each distinct token (f = 1 for a token
never trained), normalised to sum to 1, in ascending token order.

:param tokens: the query's tokens, as train takes them.
:raises RuntimeError: when the model has no statistics and tokens is not empty.)doc")
      .def("__repr__", [](py::handle self) -> std::string {
        const BM25* bm25 = nullptr;
        try {
          bm25 = &ReadBM25(self);
        } catch (const py::type_error&) {
          return "<pylumotext.BM25 not initialised>";
        }
        return "<pylumotext.BM25 b=" + py::repr(py::float_(bm25->b())).cast<std::string>() +
               " k1=" + py::repr(py::float_(bm25->k1())).cast<std::string>() +
               " documents=" + std::to_string(bm25->doc_count()) +
               " vocabulary=" + std::to_string(bm25->vocabulary_size()) + ">";
      },
      R"doc(<pylumotext.BM25 b=... k1=... documents=... vocabulary=...>)doc");
}

}  // namespace lumo::typing::text::pybind
