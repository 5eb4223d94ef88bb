#include "pybind/bind_bm25/bind_bm25_state.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pybind/bind_bm25/native_bm25.h"
#include "pybind/init_once.h"
#include "search/bm25/bm25.h"

namespace lumo::typing::text::pybind {

namespace py = pybind11;

namespace {

using Holder = std::shared_ptr<BM25>;

py::object NotImplemented() { return py::reinterpret_borrow<py::object>(Py_NotImplemented); }

}  // namespace

void BindBM25State(py::module_& m) {
  py::class_<BM25, Holder> cls(py::object(m.attr("BM25")));
  // A copy is always a whole one: the statistics are plain values. A copy
  // of a subclass's object is of that subclass, with its attributes copied
  // (deeply, given a memo) as copy.copy and copy.deepcopy do.
  const auto copy = [](py::handle self, py::handle memo) -> py::object {
    py::handle type = py::type::of(self);
    if (type.is(py::type::of<BM25>())) return py::cast(std::make_shared<BM25>(ReadBM25(self)));
    py::object fresh = type.attr("__new__")(type);
    fresh.attr("__setstate__")(py::bytes(ReadBM25(self).state()));
    if (py::hasattr(self, "__dict__")) {
      py::object attributes = self.attr("__dict__");
      if (!memo.is_none()) {
        // An attribute that refers back to self gets the copy.
        memo[py::int_(reinterpret_cast<uintptr_t>(self.ptr()))] = fresh;
        attributes = py::module_::import("copy").attr("deepcopy")(attributes, memo);
      }
      fresh.attr("__dict__").attr("update")(attributes);
    }
    return fresh;
  };
  cls.def(
         "merge", [](py::handle self, py::handle other) { NativeBM25(self).merge(ReadBM25(other)); },
         py::arg("other"), R"doc(Adds the statistics of another model (document and token counts, length
totals), as if this one had been trained on its documents too.

:param other: a BM25 with the same b and k1, trained here or unpickled.
:raises ValueError: when b or k1 differ, or when either model has loaded a model file.)doc")
      // Anything but a BM25 on the right gives NotImplemented, so that
      // Python raises its usual TypeError for the operator.
      .def("__iadd__",
           [](py::object self, py::handle other) -> py::object {
             if (!py::isinstance<BM25>(other)) return NotImplemented();
             NativeBM25(self).merge(ReadBM25(other));
             return self;
           },
           py::arg("other"), R"doc(self.merge(other), returning self.

:param other: a BM25, as merge takes it.)doc")
      .def("__add__",
           [](py::handle self, py::handle other) -> py::object {
             if (!py::isinstance<BM25>(other)) return NotImplemented();
             Holder sum = std::make_shared<BM25>(ReadBM25(self));
             sum->merge(ReadBM25(other));
             return py::cast(sum);
           },
           py::arg("other"), R"doc(A new model holding the statistics of both.

:param other: a BM25, as merge takes it.)doc")
      .def(
          "document_idf",
          [](py::handle self, const std::string& token) { return ReadBM25(self).document_idf(token); },
          py::arg("token"), R"doc(The document-frequency idf ln(1 + (N - df + 0.5) / (df + 0.5)) of token, df the
number of trained documents holding it (0 if none): never negative.

:param token: the token, as str.
:raises RuntimeError: for a model without document frequencies.)doc")
      .def_property_readonly(
          "has_doc_frequency", [](py::handle self) { return ReadBM25(self).has_doc_frequency(); },
          R"doc(Whether the model holds document frequencies: False after loading a model file
without "_doc_frequency" or training a document in pieces.)doc")
      .def(
          "__copy__", [copy](py::handle self) { return copy(self, py::none()); },
          R"doc(An exact copy of the whole state.)doc")
      .def("__deepcopy__", copy, py::arg("memo"), R"doc(An exact copy of the whole state.

:param memo: the copy module's memo.)doc")
      .def(py::pickle([](py::handle self) { return py::bytes(ReadBM25(self).state()); },
                      [](const py::bytes& state) {
                        Holder bm25 = std::make_shared<BM25>(0.0, 0.0);
                        bm25->set_state(std::string_view(state));
                        return bm25;
                      }))
      // The reduction pickle uses by itself from protocol 2 on, stated so
      // that protocols 0 and 1 use it too (their default is to copy the
      // object's memory, which no pybind11 class allows).
      .def("__reduce__", [](py::handle self) {
        return py::make_tuple(py::module_::import("copyreg").attr("__newobj__"),
                              py::make_tuple(py::type::of(self)),
                              py::bytes(ReadBM25(self).state()));
      },
      R"doc(Pickles as the whole state: an unpickled copy equals its original.)doc");
  InitOnce<BM25>(cls, "__init__", "BM25.__init__() was already called on this object");
  InitOnce<BM25>(cls, "__setstate__",
                 "BM25.__setstate__() was called on an object already initialised");
}

}  // namespace lumo::typing::text::pybind
