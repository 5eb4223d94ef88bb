#include "pybind/bind_bm25_arrow.h"

#include <algorithm>
#include <cstdint>
#include <limits>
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

bool IsNull(const uint8_t* validity, int64_t null_count, size_t k) {
  if (validity == nullptr || null_count == 0) return false;
  return (validity[k / 8] >> (k % 8) & 1) == 0;
}

// A list ("+l", "+L") array of integers read in place; the child's format
// is one of Arrow's integer formats.
class IntegerListView {
 public:
  IntegerListView(const ArrowArray& array, const ArrowSchema& schema)
      : array_(array), child_(*array.children[0]) {
    wide_ = std::string_view(schema.format) == "+L";
    child_format_ = schema.children[0]->format[0];
    last_ = child_.length;
  }

  // Whether `schema` is a list of integers: "c", "s", "i", "l" signed and
  // "C", "S", "I", "L" unsigned, of 8 to 64 bits.
  static bool Fits(const ArrowArray& array, const ArrowSchema& schema) {
    const std::string_view format = schema.format != nullptr ? schema.format : "";
    if ((format != "+l" && format != "+L") || schema.n_children != 1 || array.n_children != 1 ||
        array.n_buffers != 2) {
      return false;
    }
    const char* child = schema.children[0]->format;
    return child != nullptr && std::string_view(child).size() == 1 &&
           std::string_view("csilCSIL").find(child[0]) != std::string_view::npos &&
           array.children[0]->n_buffers == 2;
  }

  size_t size() const { return static_cast<size_t>(array_.length); }
  bool is_null(size_t i) const {
    return IsNull(static_cast<const uint8_t*>(array_.buffers[0]), array_.null_count,
                  static_cast<size_t>(array_.offset) + i);
  }
  bool token_is_null(size_t k) const {
    return IsNull(static_cast<const uint8_t*>(child_.buffers[0]), child_.null_count,
                  static_cast<size_t>(child_.offset) + k);
  }

  // The elements of item i among the tokens, held inside the child array.
  std::pair<size_t, size_t> range(size_t i) const {
    const size_t k = static_cast<size_t>(array_.offset) + i;
    int64_t begin, end;
    if (wide_) {
      begin = static_cast<const int64_t*>(array_.buffers[1])[k];
      end = static_cast<const int64_t*>(array_.buffers[1])[k + 1];
    } else {
      begin = static_cast<const int32_t*>(array_.buffers[1])[k];
      end = static_cast<const int32_t*>(array_.buffers[1])[k + 1];
    }
    begin = std::clamp<int64_t>(begin, 0, last_);
    end = std::clamp<int64_t>(end, begin, last_);
    return {static_cast<size_t>(begin), static_cast<size_t>(end)};
  }

  // Token k; false when it is an unsigned value past the int64 range.
  bool token(size_t k, long long& value) const {
    const size_t at = static_cast<size_t>(child_.offset) + k;
    const void* data = child_.buffers[1];
    switch (child_format_) {
      case 'c': value = static_cast<const int8_t*>(data)[at]; return true;
      case 's': value = static_cast<const int16_t*>(data)[at]; return true;
      case 'i': value = static_cast<const int32_t*>(data)[at]; return true;
      case 'l': value = static_cast<const int64_t*>(data)[at]; return true;
      case 'C': value = static_cast<const uint8_t*>(data)[at]; return true;
      case 'S': value = static_cast<const uint16_t*>(data)[at]; return true;
      case 'I': value = static_cast<const uint32_t*>(data)[at]; return true;
      default: {
        const uint64_t wide = static_cast<const uint64_t*>(data)[at];
        value = static_cast<long long>(wide);
        return wide <= static_cast<uint64_t>(std::numeric_limits<long long>::max());
      }
    }
  }

 private:
  const ArrowArray& array_;
  const ArrowArray& child_;
  bool wide_ = false;
  char child_format_ = 'l';
  int64_t last_ = 0;
};

// Trains `model` on the items of one Arrow list array of integers; returns
// the documents trained. Every token is read before any is trained, so that
// a value train() cannot take leaves the model as it was.
size_t TrainIntegerLists(BM25& model, const IntegerListView& lists, size_t& index) {
  std::vector<std::vector<long long>> documents;
  documents.reserve(lists.size());
  for (size_t i = 0; i < lists.size(); ++i, ++index) {
    if (lists.is_null(i)) continue;
    const auto [begin, end] = lists.range(i);
    std::vector<long long> tokens;
    tokens.reserve(end - begin);
    for (size_t k = begin; k < end; ++k) {
      if (lists.token_is_null(k)) continue;
      long long value = 0;
      if (!lists.token(k, value)) {
        throw py::type_error("train_arrow(): element " + std::to_string(index) +
                             " holds an integer outside the range of int64");
      }
      tokens.push_back(value);
    }
    if (!tokens.empty()) documents.push_back(std::move(tokens));
  }
  if (!documents.empty()) model.train(documents);
  return documents.size();
}

// Trains `model` on the items of one Arrow list array of strings or of
// integers; returns the documents trained.
size_t TrainArrowArray(BM25& model, py::handle array, size_t& index) {
  if (PyObject_HasAttrString(array.ptr(), "validate")) array.attr("validate")();
  py::tuple capsules = array.attr("__arrow_c_array__")();
  auto* schema = static_cast<ArrowSchema*>(PyCapsule_GetPointer(capsules[0].ptr(), "arrow_schema"));
  if (schema == nullptr) throw py::error_already_set();
  auto* c_array = static_cast<ArrowArray*>(PyCapsule_GetPointer(capsules[1].ptr(), "arrow_array"));
  if (c_array == nullptr) throw py::error_already_set();
  if (IntegerListView::Fits(*c_array, *schema)) {
    return TrainIntegerLists(model, IntegerListView(*c_array, *schema), index);
  }
  std::optional<arrow::StringListArrayView> lists;
  try {
    lists.emplace(*c_array, *schema);
  } catch (const std::invalid_argument&) {
    throw py::type_error(std::string("train_arrow() takes an Arrow list array of strings or of "
                                     "integers, not of format '") +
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
      "string or large_string, or of integers (int8 to int64, uint8 to uint64), or a\n"
      "chunked array of them, read in place: the same model as train() on each item's\n"
      "tokens in order. Null items, null tokens and empty items are skipped. Returns\n"
      "the number of documents trained. An unsigned token past the int64 range raises\n"
      "TypeError, before any document of its chunk is trained.");
}

}  // namespace lumo::typing::text::pybind
