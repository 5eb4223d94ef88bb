// Batch results as pyarrow arrays: the workers cut and check the words,
// the calling thread appends them to Arrow buffers in input order (a copy
// of bytes and an offset per word, no Python object), and the buffers go
// to pyarrow through the Arrow C data interface.
#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "batch/arrow.h"
#include "pybind/batch.h"
#include "tokenizer/jieba/LineWriter.hpp"
#include "tokenizer/jieba/Unicode.hpp"

namespace lumo::typing::text::pybind::batch {

// The `output` argument of a batch call: true for "arrow", false for
// "list".
inline bool ArrowOutput(const std::string& output) {
  if (output == "list") return false;
  if (output == "arrow") return true;
  throw py::value_error("output must be 'list' or 'arrow', not " +
                        py::repr(py::str(output)).cast<std::string>());
}

// The pyarrow module, imported when a call asks for Arrow output.
inline py::module_ Pyarrow() {
  try {
    return py::module_::import("pyarrow");
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ImportError)) throw;
    throw py::import_error("output='arrow' needs pyarrow, which is not installed");
  }
}

// Hands `array` and its `schema` to pyarrow as a pyarrow.Array.
inline py::object ToPyarrow(arrow::Node array, arrow::Field schema) {
  py::module_ pa = Pyarrow();
  ArrowArray c_array{};
  ArrowSchema c_schema{};
  arrow::ExportArray(std::move(array), &c_array);
  arrow::ExportSchema(std::move(schema), &c_schema);
  try {
    py::object result = pa.attr("Array").attr("_import_from_c")(
        reinterpret_cast<uintptr_t>(&c_array), reinterpret_cast<uintptr_t>(&c_schema));
    // pyarrow moved both out, but a schema it only read stays ours.
    if (c_schema.release != nullptr) c_schema.release(&c_schema);
    if (c_array.release != nullptr) c_array.release(&c_array);
    return result;
  } catch (...) {
    if (c_schema.release != nullptr) c_schema.release(&c_schema);
    if (c_array.release != nullptr) c_array.release(&c_array);
    throw;
  }
}

// One text's words as spans of its UTF-8 bytes, with what goes with each.
template <class Extra>
struct SpanItem {
  std::string_view text;
  const jieba::WordSpan* spans = nullptr;
  size_t count = 0;
  std::vector<Extra> extra;
  size_t bad = SIZE_MAX;  // the first word that is not UTF-8, if any
};

// What a worker keeps from item to item.
struct alignas(kCacheLine) SpanWorker {
  TextArena texts;
  Arena<jieba::WordSpan> spans_arena;
  std::vector<jieba::WordSpan> spans;
};

// An extra column of nothing, for the plain cut.
struct NoExtra {};

// Runs `cut(worker, i, text, spans, extra)` for every text i, which fills
// its word spans and one `Extra` per word, and returns a pyarrow
// large_list of its words: `item_schema` describes an item (a large_string,
// or a struct whose first field is the word); `append(extra)` adds an
// Extra to the other columns, and `finish(words)` makes the item array of
// the word column `words`. A null text gives a null item; a word that is
// not strict UTF-8 (of bytes) raises the UnicodeDecodeError a single cut
// raises for it.
template <class Extra, class Cut, class Append, class Finish>
py::object ArrowWordBatch(const Texts& texts, size_t threads, Cut&& cut, Append&& append,
                          Finish&& finish, arrow::Field item_schema) {
  Pyarrow();  // fails before any work when pyarrow is missing
  const size_t workers = Plan(texts.items(), threads).workers;
  std::vector<SpanWorker> scratch(workers);
  std::vector<SpanItem<Extra>> items(texts.size());
  arrow::ListColumn lists;
  arrow::StringColumn words;
  RunBatch(
      texts.items(), threads,
      [&](size_t worker, size_t i) {
        SpanWorker& w = scratch[worker];
        SpanItem<Extra>& item = items[i];
        item.text = texts.Utf8(i, w.texts);
        w.spans.clear();
        cut(worker, i, item.text, w.spans, item.extra);
        item.count = w.spans.size();
        jieba::WordSpan* spans = w.spans_arena.Take(item.count);
        std::copy(w.spans.begin(), w.spans.end(), spans);
        item.spans = spans;
        // A str's words are UTF-8; those of bytes are checked, the whole
        // text first.
        if (!texts.is_str(i) && jieba::FirstInvalidUtf8(item.text) != std::string_view::npos) {
          for (size_t k = 0; k < item.count; ++k) {
            const std::string_view word = item.text.substr(spans[k].byte_offset, spans[k].byte_length);
            if (jieba::FirstInvalidUtf8(word) != std::string_view::npos) {
              item.bad = k;
              break;
            }
          }
        }
      },
      [&](size_t i) {
        SpanItem<Extra>& item = items[i];
        if (item.bad != SIZE_MAX) {
          const jieba::WordSpan& s = item.spans[item.bad];
          const std::string_view word = item.text.substr(s.byte_offset, s.byte_length);
          PyObject* text = PyUnicode_DecodeUTF8(word.data(), static_cast<Py_ssize_t>(word.size()), nullptr);
          if (text == nullptr) throw py::error_already_set();
          Py_DECREF(text);
        }
        if (texts.is_null(i)) {
          lists.EndNullItem();
          return;
        }
        for (size_t k = 0; k < item.count; ++k) {
          words.Append(item.text.substr(item.spans[k].byte_offset, item.spans[k].byte_length));
          if constexpr (!std::is_same_v<Extra, NoExtra>) append(item.extra[k]);
        }
        item.extra = {};
        lists.EndItem(words.size());
      });
  return ToPyarrow(lists.Take(finish(words.Take())), arrow::ListOf(std::move(item_schema)));
}

// ArrowWordBatch for a plain cut(text, spans): a large_list<large_string>.
template <class Cut>
py::object ArrowCutBatch(const Texts& texts, size_t threads, Cut&& cut) {
  return ArrowWordBatch<NoExtra>(
      texts, threads,
      [&](size_t, size_t, std::string_view text, std::vector<jieba::WordSpan>& spans,
          std::vector<NoExtra>&) { cut(text, spans); },
      [](const NoExtra&) {}, [](arrow::Node words) { return words; },
      arrow::LargeString("item"));
}

}  // namespace lumo::typing::text::pybind::batch
