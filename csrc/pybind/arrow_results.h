// Batch results as pyarrow arrays: the workers cut and check the words,
// then copy them into the Arrow buffers in place, each text at the offsets
// the calling thread sums from the sizes of those before it (no Python
// object per word), and the buffers go to pyarrow through the Arrow C data
// interface.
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

// One text's words as spans of its UTF-8 bytes, with what goes with each,
// and where they go in the output. Written whole by the worker that takes
// the text (a batch's items are made unset, their memory first touched in
// parallel).
template <class Extra>
struct SpanItem {
  std::string_view text;         // its UTF-8 bytes, kept until the call ends
  const jieba::WordSpan* spans;  // in the worker's arena
  const Extra* extra;            // likewise; null when Extra is empty
  size_t count;
  size_t bad;          // the first word that is not UTF-8; SIZE_MAX if none
  size_t bytes;        // of its words; once summed, where they start in the output
  size_t extra_bytes;  // of its extras' variable parts; likewise
};

// What a worker keeps from item to item.
template <class Extra>
struct alignas(kCacheLine) SpanWorker {
  TextArena texts;  // the UTF-8 forms of its strs, kept for the copy
  Arena<jieba::WordSpan> spans_arena;
  Arena<Extra> extra_arena;
  std::vector<jieba::WordSpan> spans;
  std::vector<Extra> extra;
};

// The extra columns of a plain cut: none.
struct NoExtras {
  struct Extra {};
  size_t Bytes(const Extra&) const { return 0; }
  void Allocate(size_t, size_t) {}
  void Put(size_t, size_t&, const Extra&) {}
  arrow::Node Finish(arrow::Node words) { return words; }
  arrow::Field Schema() const { return arrow::LargeString("item"); }
};

// Runs `cut(worker, i, text, spans, extra)` for every text i, which fills
// its word spans and one Extras::Extra per word, and returns a pyarrow
// large_list of its words. `extras` makes the columns beside the words:
// Bytes(extra) is the size of an extra's variable part, Allocate(words,
// bytes) sizes the columns, Put(word, byte, extra) writes the extra of
// output word `word` (its variable part at `byte`, which it advances) from
// any thread, Finish(words) makes an item array of the word column, Schema()
// describes an item. A null text gives a null item; a word that is not
// strict UTF-8 (of bytes) raises the UnicodeDecodeError a single cut raises
// for it.
//
// The workers cut, then fill the output buffers in place, each item at the
// place the calling thread worked out from the sizes of those before it:
// the calling thread copies no word.
template <class Extras, class Cut>
py::object ArrowWordBatch(const Texts& texts, size_t threads, Cut&& cut, Extras& extras) {
  using Extra = typename Extras::Extra;
  Pyarrow();  // fails before any work when pyarrow is missing
  const size_t n = texts.size();
  const size_t workers = Plan(texts.items(), threads).workers;
  std::vector<SpanWorker<Extra>> scratch(workers);
  arrow::Buffer<SpanItem<Extra>> items(n);
  // Where each item goes, and the lists' offsets and nulls: summed by the
  // calling thread as the items come in, while the workers go on.
  arrow::Buffer<int64_t> list_offsets(n + 1);
  std::vector<uint8_t> validity;
  int64_t null_count = 0;
  size_t words = 0, bytes = 0, extra_bytes = 0;
  list_offsets[0] = 0;
  RunBatch(
      texts, threads,
      [&](size_t worker, size_t i) {
        SpanWorker<Extra>& w = scratch[worker];
        SpanItem<Extra>& item = items[i];
        item.text = texts.Utf8(i, w.texts);
        w.spans.clear();
        w.extra.clear();
        cut(worker, i, item.text, w.spans, w.extra);
        item.count = w.spans.size();
        jieba::WordSpan* spans = w.spans_arena.Take(item.count);
        std::copy(w.spans.begin(), w.spans.end(), spans);
        item.spans = spans;
        item.bytes = 0;
        for (size_t k = 0; k < item.count; ++k) item.bytes += spans[k].byte_length;
        item.extra = nullptr;
        item.extra_bytes = 0;
        if constexpr (!std::is_empty_v<Extra>) {
          Extra* extra = w.extra_arena.Take(item.count);
          std::copy(w.extra.begin(), w.extra.begin() + static_cast<std::ptrdiff_t>(item.count), extra);
          item.extra = extra;
          for (size_t k = 0; k < item.count; ++k) item.extra_bytes += extras.Bytes(extra[k]);
        }
        // A str's words are UTF-8; those of bytes are checked, the whole
        // text first.
        item.bad = SIZE_MAX;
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
          if (validity.empty()) validity.assign((n + 7) / 8, 0xFF);
          validity[i / 8] = static_cast<uint8_t>(validity[i / 8] & ~(1u << (i % 8)));
          ++null_count;
          item.count = 0;
          item.bytes = 0;
          item.extra_bytes = 0;
        }
        const size_t item_bytes = item.bytes;
        const size_t item_extra_bytes = item.extra_bytes;
        item.bytes = bytes;
        item.extra_bytes = extra_bytes;
        words += item.count;
        bytes += item_bytes;
        extra_bytes += item_extra_bytes;
        list_offsets[i + 1] = static_cast<int64_t>(words);
      });

  arrow::Buffer<int64_t> word_offsets(words + 1);
  arrow::Buffer<char> data(bytes);
  word_offsets[0] = 0;
  extras.Allocate(words, extra_bytes);
  RunBatch(
      texts, threads,
      [&](size_t, size_t i) {
        const SpanItem<Extra>& item = items[i];
        const size_t first_word = static_cast<size_t>(list_offsets[i]);
        arrow::PutWords(item.text, item.spans, item.count, data.data() + item.bytes,
                        word_offsets.data() + first_word + 1, static_cast<int64_t>(item.bytes));
        if constexpr (!std::is_empty_v<Extra>) {
          size_t extra_byte = item.extra_bytes;
          for (size_t k = 0; k < item.count; ++k) extras.Put(first_word + k, extra_byte, item.extra[k]);
        }
      },
      [](size_t) {});

  arrow::Node word_column;
  word_column.length = static_cast<int64_t>(words);
  word_column.AddNone();
  word_column.Add(std::move(word_offsets));
  word_column.Add(std::move(data));
  arrow::Node lists;
  lists.length = static_cast<int64_t>(n);
  lists.null_count = null_count;
  if (null_count == 0) {
    lists.AddNone();
  } else {
    lists.Add(std::move(validity));
  }
  lists.Add(std::move(list_offsets));
  lists.children.push_back(extras.Finish(std::move(word_column)));
  return ToPyarrow(std::move(lists), arrow::ListOf(extras.Schema()));
}

// ArrowWordBatch for a plain cut(text, spans): a large_list<large_string>.
template <class Cut>
py::object ArrowCutBatch(const Texts& texts, size_t threads, Cut&& cut) {
  NoExtras none;
  return ArrowWordBatch(
      texts, threads,
      [&](size_t, size_t, std::string_view text, std::vector<jieba::WordSpan>& spans,
          std::vector<NoExtras::Extra>&) { cut(text, spans); },
      none);
}

}  // namespace lumo::typing::text::pybind::batch
