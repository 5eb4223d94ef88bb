#include "pybind/bind_bm25/bind_bm25_batch.h"

#include <cstddef>
#include <memory>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "pybind/bind_bm25/bind_bm25_block.h"
#include "pybind/paused_gc.h"
#include "search/bm25/bm25.h"
#include "search/bm25/bm25_views.h"

namespace lumo::typing::text::pybind {

namespace py = pybind11;

namespace {

// The tokens of a list or tuple whose items are all exactly str, read in
// place through each string's own UTF-8. False for anything else, which
// the single-document methods then convert as they always do.
bool ReadStrTokens(PyObject* document, std::vector<std::string_view>& views) {
  views.clear();
  if (!PyList_CheckExact(document) && !PyTuple_CheckExact(document)) return false;
  const Py_ssize_t size = PySequence_Fast_GET_SIZE(document);
  PyObject** items = PySequence_Fast_ITEMS(document);
  views.reserve(static_cast<size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) {
    if (!PyUnicode_CheckExact(items[i])) return false;
    Py_ssize_t length = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(items[i], &length);
    if (utf8 == nullptr) {
      PyErr_Clear();
      return false;
    }
    views.emplace_back(utf8, static_cast<size_t>(length));
  }
  return true;
}

// The native object of `self`; an instance made by BM25.__new__ without
// __init__ holds none and is refused.
BM25& Native(py::handle self) {
  if (!py::isinstance<BM25>(self)) throw py::type_error("the object is not a BM25");
  const py::detail::value_and_holder v_h =
      reinterpret_cast<py::detail::instance*>(self.ptr())
          ->get_value_and_holder(py::detail::get_type_info(typeid(BM25)));
  if (!v_h.holder_constructed()) {
    throw py::type_error("BM25.__init__() was not called on this object");
  }
  return *v_h.value_ptr<BM25>();
}

// Working storage reused from one document to the next.
struct Scratch {
  std::vector<std::string_view> views;
  std::vector<DistinctToken> distinct;
  std::vector<double> idfs;
};

// The result dict of a document read by ReadStrTokens: its own str objects
// become the keys, in the encoder's order.
template <class Encode>
py::dict MakeDict(PyObject* document, Encode&& encode) {
  PyObject** items = PySequence_Fast_ITEMS(document);
  py::dict result;
  encode([&](const DistinctToken& token, double weight) {
    PyObject* value = PyFloat_FromDouble(weight);
    if (value == nullptr) throw py::error_already_set();
    const int failed = PyDict_SetItem(result.ptr(), items[token.first], value);
    Py_DECREF(value);
    if (failed != 0) throw py::error_already_set();
  });
  return result;
}

// The dict of one document read by ReadStrTokens.
py::dict Encode(const BM25& model, PyObject* document, Encoding encoding, Scratch& scratch) {
  const std::string_view* tokens = scratch.views.data();
  const size_t n = scratch.views.size();
  return MakeDict(document, [&](auto&& emit) {
    if (encoding == Encoding::kDocument) {
      EncodeDocumentViews(model, tokens, n, scratch.distinct, emit);
    } else {
      EncodeQueryViews(model, tokens, n, scratch.distinct, scratch.idfs, emit);
    }
  });
}

py::list EncodeAll(py::object self, const py::iterable& documents, Encoding encoding) {
  const BM25& model = Native(self);
  const char* single = encoding == Encoding::kDocument ? "encode_document" : "encode_query";
  Scratch scratch;
  py::list out;
  const PausedGc paused;  // the dicts hold only str and float
  for (py::handle document : documents) {
    if (ReadStrTokens(document.ptr(), scratch.views)) {
      out.append(Encode(model, document.ptr(), encoding, scratch));
    } else {
      out.append(self.attr(single)(document));
    }
  }
  return out;
}

}  // namespace

bool EncodeStrTokens(const BM25& model, py::handle tokens, Encoding encoding, py::object& result) {
  Scratch scratch;
  if (!ReadStrTokens(tokens.ptr(), scratch.views)) return false;
  result = Encode(model, tokens.ptr(), encoding, scratch);
  return true;
}

void BindBM25Batch(py::module_& m) {
  // The class as BindBM25Impl registered it.
  auto cls = py::reinterpret_borrow<py::class_<BM25, std::shared_ptr<BM25>>>(m.attr("BM25"));
  cls.def(
         "train_batch",
         [](py::object self, const py::iterable& documents) {
           BM25& model = Native(self);
           std::vector<std::string_view> views;
           for (py::handle document : documents) {
             if (ReadStrTokens(document.ptr(), views)) {
               model.train(views.data(), views.size());
             } else {
               self.attr("train")(document);
             }
           }
         },
         py::arg("documents"))
      .def(
          "encode_documents",
          [](py::object self, const py::iterable& documents) {
            return EncodeAll(self, documents, Encoding::kDocument);
          },
          py::arg("documents"))
      .def(
          "encode_queries",
          [](py::object self, const py::iterable& queries) {
            return EncodeAll(self, queries, Encoding::kQuery);
          },
          py::arg("queries"));
  BindBM25Block(cls, Native);
}

}  // namespace lumo::typing::text::pybind
