#include "pybind/bind_bm25_arrow.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "batch/arrow.h"
#include "pybind/bind_bm25/native_bm25.h"
#include "search/bm25/bm25.h"
#include "tokenizer/jieba/LineWriter.hpp"

namespace lumo::typing::text::pybind {

namespace py = pybind11;
namespace arrow = batch::arrow;

namespace {

// Trains `model` on the items of one Arrow list array of strings; returns
// the documents trained.
size_t TrainArrowArray(BM25& model, py::handle array, size_t& index) {
  if (PyObject_HasAttrString(array.ptr(), "validate")) array.attr("validate")();
  py::tuple capsules = array.attr("__arrow_c_array__")();
  auto* schema = static_cast<ArrowSchema*>(PyCapsule_GetPointer(capsules[0].ptr(), "arrow_schema"));
  if (schema == nullptr) throw py::error_already_set();
  auto* c_array = static_cast<ArrowArray*>(PyCapsule_GetPointer(capsules[1].ptr(), "arrow_array"));
  if (c_array == nullptr) throw py::error_already_set();
  std::optional<arrow::StringListArrayView> lists;
  try {
    lists.emplace(*c_array, *schema);
  } catch (const std::invalid_argument&) {
    throw py::type_error(std::string("train_arrow() takes an Arrow list array of strings, not of format '") +
                         (schema->format != nullptr ? schema->format : "") + "'");
  }
  const arrow::StringArrayView& strings = lists->strings();
  std::vector<std::string_view> tokens;
  size_t documents = 0;
  for (size_t i = 0; i < lists->size(); ++i, ++index) {
    if (lists->is_null(i)) continue;
    const auto [begin, end] = lists->range(i);
    tokens.clear();
    for (size_t k = begin; k < end; ++k) {
      if (strings.is_null(k)) continue;
      const std::string_view token = strings[k];
      if (jieba::FirstInvalidUtf8(token) != std::string_view::npos) {
        throw py::type_error("train_arrow(): element " + std::to_string(index) +
                             " holds a str without a UTF-8 form");
      }
      tokens.push_back(token);
    }
    if (tokens.empty()) continue;
    model.train(tokens.data(), tokens.size());
    ++documents;
  }
  return documents;
}

}  // namespace

void BindBM25Arrow(py::module_& m) {
  py::object cls = m.attr("BM25");
  cls.attr("train_arrow") = py::cpp_function(
      [](py::handle self, py::handle lists) {
        BM25& model = NativeBM25(self);
        size_t index = 0;
        if (PyObject_HasAttrString(lists.ptr(), "__arrow_c_array__")) {
          return TrainArrowArray(model, lists, index);
        }
        if (PyObject_HasAttrString(lists.ptr(), "chunks")) {
          size_t documents = 0;
          for (py::handle chunk : lists.attr("chunks")) documents += TrainArrowArray(model, chunk, index);
          return documents;
        }
        throw py::type_error("train_arrow() takes a pyarrow list array or chunked array");
      },
      py::name("train_arrow"), py::is_method(cls), py::arg("lists"),
      "Trains one document per item of `lists`, a pyarrow list or large_list array of\n"
      "string or large_string (or a chunked array of them), read in place: the same\n"
      "model as train() on each item's tokens in order. Null items, null tokens and\n"
      "empty items are skipped. Returns the number of documents trained.");
}

}  // namespace lumo::typing::text::pybind
