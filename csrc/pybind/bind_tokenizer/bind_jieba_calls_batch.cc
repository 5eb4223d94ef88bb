/*
 * Runs tokenize, tag and keyword extraction over many texts in one call, giving Python lists or
 * Arrow columns. Each entry function reads its options, wraps the input in a batch::Texts and
 * builds a callback that handles one text on a worker, using storage picked by worker number or
 * text index. For tokenize and tag the callback yields byte spans plus one extra per word, which
 * go to WordBatch for lists or to ArrowWordBatch with a column type. Keywords carry their own
 * strings, so they take a separate route: ArrowKeywords for Arrow, a plain list loop otherwise.
 * Python objects are built in the second callback of a run, which the calling thread executes.
 */
#include "pybind/bind_tokenizer/bind_jieba_calls_batch.h"

#include <pybind11/stl.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pybind/batch.h"
#include "pybind/arrow_results.h"
#include "pybind/bind_tokenizer/bind_jieba.h"
#include "pybind/bind_tokenizer/jieba_options.h"
#include "tokenizer/jieba/Jieba.hpp"

namespace lumo::typing::text::pybind {

namespace py = pybind11;
using jieba::Jieba;

namespace {

// One text's words as ids of the call's shared words, with what goes with
// each.
template <class Extra>
struct Item {
  // Parallel to extra: the word with id ids[k] goes with extra[k], so a cut must leave exactly as
  // many extras as spans.
  batch::SharedIds words;
  std::vector<Extra> extra;
};

// Runs `cut(worker, i, text, spans, extra)` for every text i (its UTF-8
// bytes), which fills the byte ranges of its words and one `Extra` per
// word, and returns the list of lists of `make(word, extra)`, in input
// order. `make` takes over a new reference to the word's str and gives a new
// reference.
template <class Extra, class Cut, class Make>
py::list WordBatch(py::handle self, const batch::Texts& texts, size_t threads, Cut&& cut,
                   Make&& make) {
  // Planned from the same item count and thread count that RunBatch is given below, so every
  // worker number it hands out has its slot in scratch.
  const size_t workers = batch::Plan(texts.items(), threads).workers;
  batch::SharedWords words;
  std::vector<batch::SharedIdsWorker> scratch(workers);
  std::vector<Item<Extra>> items(texts.size());
  batch::ResultList result(texts.size());
  batch::SharedObjects objects(words, WordStrMaker(self));
  const batch::PausedGc paused;  // the tuples hold only str and int
  batch::RunBatch(
      texts, threads,
      [&](size_t worker, size_t i) {
        // This step runs without the interpreter lock, so it makes no Python object. It writes to
        // its worker's scratch, its own item and the shared words.
        batch::SharedIdsWorker& w = scratch[worker];
        Item<Extra>& item = items[i];
        const std::string_view text = texts.Utf8(i, w.texts);
        cut(worker, i, text, w.spans, item.extra);
        // The spans are byte ranges of text, so they are turned into ids while its bytes are at
        // hand. From here on the item no longer needs the text.
        item.words = w.Put(text, words);
      },
      [&](size_t i) {
        // A null text becomes None, not an empty list, whatever the worker step left in its item.
        if (texts.is_null(i)) {
          result.Set(i, py::none());
          return;
        }
        Item<Extra>& item = items[i];
        // A list made by size starts with null slots. PyList_SET_ITEM takes over the new reference
        // and does not release an old entry, which is right just for such a fresh list. If make
        // throws, the list is dropped with its remaining slots still null.
        py::list list(item.words.count);
        for (size_t k = 0; k < item.words.count; ++k) {
          PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(k),
                          make(objects.Take(item.words.ids[k]), item.extra[k]));
        }
        item.extra = {};
        result.Set(i, std::move(list));
      });
  return result.Finish();
}

// A new tuple of the references `items` takes over; on failure they are
// dropped.
template <size_t N>
PyObject* Tuple(PyObject* const (&items)[N]) {
  PyObject* tuple = PyTuple_New(N);
  if (tuple == nullptr) {
    // Py_DECREF does not accept null, so a caller must have filled every entry before calling.
    for (PyObject* item : items) Py_DECREF(item);
    throw py::error_already_set();
  }
  for (size_t k = 0; k < N; ++k) PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(k), items[k]);
  return tuple;
}

// The start and end columns of tokenize's Arrow output.
struct OffsetColumns {
  using Extra = std::pair<uint32_t, uint32_t>;
  // The offsets arrive as 32-bit values and are widened here, because the schema declares both
  // columns as int64.
  batch::arrow::Buffer<int64_t> starts, ends;

  // Both columns have a fixed width, so a word adds no variable-length bytes, and the byte
  // arguments of Allocate and Put go unused.
  size_t Bytes(const Extra&) const { return 0; }
  void Allocate(size_t words, size_t) {
    starts = batch::arrow::Buffer<int64_t>(words);
    ends = batch::arrow::Buffer<int64_t>(words);
  }
  void Put(size_t word, size_t&, const Extra& offsets) {
    starts[word] = offsets.first;
    ends[word] = offsets.second;
  }
  batch::arrow::Node Finish(batch::arrow::Node words) {
    // Read before words is moved into columns; the later columns and the struct all need this
    // length.
    const int64_t length = words.length;
    std::vector<batch::arrow::Node> columns;
    columns.push_back(std::move(words));
    // The order word, start, end has to match the field order in Schema, since columns and fields
    // are paired by position.
    for (batch::arrow::Buffer<int64_t>* values : {&starts, &ends}) {
      batch::arrow::Node column;
      column.length = length;
      // Arrow puts the validity bitmap ahead of the values; leaving it out declares that the
      // column has no nulls.
      column.AddNone();
      column.Add(std::move(*values));
      columns.push_back(std::move(column));
    }
    return batch::arrow::Struct(length, std::move(columns));
  }
  batch::arrow::Field Schema() const {
    return batch::arrow::StructOf({batch::arrow::LargeString("word"),
                                   batch::arrow::Int64("start"), batch::arrow::Int64("end")});
  }
};

// The tag column of tag's Arrow output.
struct TagColumn {
  using Extra = const std::string*;
  // Tag k occupies data[offsets[k]] up to data[offsets[k + 1]], hence one offset more than there
  // are words. The tags "n" and "vn" give offsets 0, 1, 3 and data "nvn".
  batch::arrow::Buffer<int64_t> offsets;
  batch::arrow::Buffer<char> data;

  size_t Bytes(const Extra& tag) const { return tag->size(); }
  void Allocate(size_t words, size_t bytes) {
    offsets = batch::arrow::Buffer<int64_t>(words + 1);
    offsets[0] = 0;
    data = batch::arrow::Buffer<char>(bytes);
  }
  // The caller keeps byte as a running position, and it must start where the tags of the preceding
  // words end. With byte at 4, the tag "nr" fills bytes 4 and 5, moves byte to 6 and stores 6 as
  // this tag's end, which is also the next tag's start. Allocate must have reserved the sum of
  // Bytes over all words.
  void Put(size_t word, size_t& byte, const Extra& tag) {
    std::memcpy(data.data() + byte, tag->data(), tag->size());
    byte += tag->size();
    offsets[word + 1] = static_cast<int64_t>(byte);
  }
  batch::arrow::Node Finish(batch::arrow::Node words) {
    const int64_t length = words.length;
    batch::arrow::Node tags;
    tags.length = length;
    tags.AddNone();
    // Arrow's order for a string column is validity, offsets, data; swapping the last two would
    // make readers take text for offsets.
    tags.Add(std::move(offsets));
    tags.Add(std::move(data));
    std::vector<batch::arrow::Node> columns;
    columns.push_back(std::move(words));
    columns.push_back(std::move(tags));
    return batch::arrow::Struct(length, std::move(columns));
  }
  batch::arrow::Field Schema() const {
    return batch::arrow::StructOf({batch::arrow::LargeString("word"), batch::arrow::LargeString("tag")});
  }
};

py::object TokenizeBatch(py::handle handle, const py::iterable& sentences,
                         const std::string& mode_name, bool hmm, const py::object& threads,
                         const std::string& output) {
  // Mode, output and thread count are parsed before Texts is made from sentences, so a bad option
  // raises before that work starts.
  const Jieba& self = Initialized(handle);
  const CutMode mode = ParseMode(mode_name);
  const bool arrow = batch::ArrowOutput(output);
  const size_t n = batch::ThreadCount(threads);
  const batch::Texts texts(sentences, "tokenize_batch", /*nulls=*/true,
                           /*sized_by_workers=*/true);
  std::vector<std::vector<jieba::WordOffsets>> scratch(batch::Plan(texts.items(), n).workers);
  using Offsets = std::pair<uint32_t, uint32_t>;
  auto cut = [&](size_t worker, size_t i, std::string_view text,
                 std::vector<jieba::WordSpan>& spans, std::vector<Offsets>& offsets) {
    std::vector<jieba::WordOffsets>& words = scratch[worker];
    CutWithOffsets(self, text, mode, hmm, words);
    // Offsets count in the unit the caller indexes with: code points for str, bytes otherwise. In
    // "a中b" the word "中" gets (1, 2) for str but (1, 4) for bytes, and a following "b" gets (2, 3)
    // or (4, 5).
    const bool is_str = texts.is_str(i);
    spans.resize(words.size());
    offsets.resize(words.size());
    for (size_t k = 0; k < words.size(); ++k) {
      const jieba::WordOffsets& w = words[k];
      // Spans stay in bytes for both kinds of input, because the word is sliced out of the UTF-8
      // text.
      spans[k].byte_offset = w.byte_offset;
      spans[k].byte_length = w.byte_length;
      offsets[k] = is_str ? Offsets(w.rune_offset, w.rune_offset + w.rune_length)
                          : Offsets(w.byte_offset, w.byte_offset + w.byte_length);
    }
  };
  if (arrow) {
    OffsetColumns columns;
    return batch::ArrowWordBatch(texts, n, cut, columns);
  }
  batch::IntObjects ints;
  return WordBatch<Offsets>(
      handle, texts, n, cut,
      [&](PyObject* word, const Offsets& o) {
        // Starts with nulls so that the catch block can drop just what exists: if the second Take
        // throws, word and the first int are released and the null is skipped. Tuple is called
        // outside the try because it drops the references itself on failure; inside, they would be
        // dropped twice.
        PyObject* items[3] = {word, nullptr, nullptr};
        try {
          items[1] = ints.Take(o.first);
          items[2] = ints.Take(o.second);
        } catch (...) {
          for (PyObject* item : items) Py_XDECREF(item);
          throw;
        }
        return Tuple(items);
      });
}

py::object TagBatch(py::handle handle, const py::iterable& sentences, bool hmm,
                    const py::object& threads, const std::string& output) {
  const Jieba& self = Initialized(handle);
  const bool arrow = batch::ArrowOutput(output);
  const size_t n = batch::ThreadCount(threads);
  const batch::Texts texts(sentences, "tag_batch", /*nulls=*/true, /*sized_by_workers=*/true);
  // Tag gives pointers to strings, not copies. Both output forms read them after this step has
  // ended, so the strings must outlive it.
  auto cut = [&](size_t, size_t, std::string_view text, std::vector<jieba::WordSpan>& spans,
                 std::vector<const std::string*>& t) { self.mix_segment().Tag(text, spans, t, hmm); };
  if (arrow) {
    TagColumn column;
    return batch::ArrowWordBatch(texts, n, cut, column);
  }
  // The keys are views into the tag strings, which therefore have to outlive the map. It is used
  // only while tuples are made on the calling thread, so it needs no lock.
  std::unordered_map<std::string_view, py::object> tags;  // one str per tag text
  return WordBatch<const std::string*>(
      handle, texts, n, cut,
      [&](PyObject* word, const std::string* tag) {
        PyObject* items[2] = {word, nullptr};
        try {
          // The lookup inserts an empty object for a tag text not seen before, which is then
          // filled. The map keeps its own reference, and inc_ref adds the one that the tuple takes
          // over.
          py::object& text = tags[*tag];
          if (!text) text = Utf8(*tag);
          items[1] = text.inc_ref().ptr();
        } catch (...) {
          Py_DECREF(word);
          throw;
        }
        return Tuple(items);
      });
}

// The keywords of every text as a pyarrow large_list<large_string>, or
// with weights a large_list<struct<word: large_string, weight: double>>.
// The workers extract, then fill the buffers in place, each item at the
// place the calling thread sums from the sizes of those before it. A
// keyword that is not strict UTF-8 (of bytes) raises the UnicodeDecodeError
// of the list form, the first in input order.
template <class Extract>
py::object ArrowKeywords(const batch::Texts& texts, size_t threads, Extract&& extract,
                         bool with_weights) {
  using Keyword = jieba::KeywordExtractor::Keyword;
  batch::Pyarrow();  // fails before any work when pyarrow is missing
  const size_t n = texts.size();
  struct Item {
    std::vector<Keyword> keywords;
    size_t bytes = 0;  // of its words; once summed, where they start in the output
    size_t bad = SIZE_MAX;  // the first word that is not UTF-8, if any
  };
  std::vector<Item> items(n);
  // Aligned to a cache line so that workers updating neighbouring arenas do not slow each other
  // down.
  struct alignas(batch::kCacheLine) Scratch {
    batch::TextArena texts;
  };
  std::vector<Scratch> scratch(batch::Plan(texts.items(), threads).workers);
  // Where each item goes: summed by the calling thread as the items come
  // in, while the workers go on.
  batch::arrow::Buffer<int64_t> list_offsets(n + 1);
  size_t words = 0, bytes = 0;
  list_offsets[0] = 0;
  batch::RunBatch(
      texts, threads,
      [&](size_t worker, size_t i) {
        // The worker adds up its item's sizes, so the calling thread has just one addition per
        // total to make for each text. Once a bad word is found, the check stops but the summing
        // goes on.
        Item& item = items[i];
        extract(texts.Utf8(i, scratch[worker].texts), item.keywords);
        for (size_t k = 0; k < item.keywords.size(); ++k) {
          const std::string& word = item.keywords[k].word;
          item.bytes += word.size();
          if (item.bad == SIZE_MAX && jieba::FirstInvalidUtf8(word) != std::string_view::npos) {
            item.bad = k;
          }
        }
      },
      [&](size_t i) {
        Item& item = items[i];
        // Raised here, not in the worker, since setting a Python exception needs the interpreter
        // lock.
        if (item.bad != SIZE_MAX) Utf8(item.keywords[item.bad].word);  // raises
        const size_t item_bytes = item.bytes;
        // Turns a size into a start position, which relies on items arriving in input order. Items
        // of 6, 0 and 4 bytes with 2, 0 and 1 keywords get starts 0, 6, 6 and list offsets 0, 2,
        // 2, 3; the totals are 10 bytes and 3 words.
        item.bytes = bytes;
        bytes += item_bytes;
        words += item.keywords.size();
        list_offsets[i + 1] = static_cast<int64_t>(words);
      });

  // Allocated between the two runs, because the totals are known only when the first has finished
  // and the second writes straight into these buffers.
  batch::arrow::Buffer<int64_t> word_offsets(words + 1);
  batch::arrow::Buffer<char> data(bytes);
  batch::arrow::Buffer<double> weights(with_weights ? words : 0);
  word_offsets[0] = 0;
  batch::RunBatch(
      texts, threads,
      [&](size_t, size_t i) {
        // Each item writes its own range of words and bytes, so the workers need no lock. In the
        // example above, the third item starts at word 2 and byte 6 and stores 10 in
        // word_offsets[3]; its starting offset was stored for the word before it.
        Item& item = items[i];
        size_t word = static_cast<size_t>(list_offsets[i]);
        size_t byte = item.bytes;
        for (const Keyword& keyword : item.keywords) {
          // An empty keyword copies nothing but still gets its end offset, equal to its start, so
          // the row count stays right.
          if (!keyword.word.empty()) {
            std::memcpy(data.data() + byte, keyword.word.data(), keyword.word.size());
          }
          byte += keyword.word.size();
          word_offsets[word + 1] = static_cast<int64_t>(byte);
          if (with_weights) weights[word] = keyword.weight;
          ++word;
        }
        // Swapping with a temporary releases the vector's storage at once, where clear() would
        // keep its capacity until the whole call ends.
        std::vector<Keyword>().swap(item.keywords);
      },
      [](size_t) {});

  batch::arrow::Node word_column;
  word_column.length = static_cast<int64_t>(words);
  word_column.AddNone();
  word_column.Add(std::move(word_offsets));
  word_column.Add(std::move(data));
  batch::arrow::Node lists;
  // The list column has one row per text, while its child has one row per keyword; list_offsets
  // ties the two together.
  lists.length = static_cast<int64_t>(n);
  lists.AddNone();
  lists.Add(std::move(list_offsets));
  if (!with_weights) {
    lists.children.push_back(std::move(word_column));
    return batch::ToPyarrow(std::move(lists), batch::arrow::ListOf(batch::arrow::LargeString("item")));
  }
  batch::arrow::Node weight_column;
  weight_column.length = static_cast<int64_t>(words);
  weight_column.AddNone();
  weight_column.Add(std::move(weights));
  // Word before weight, as in the schema passed below.
  std::vector<batch::arrow::Node> columns;
  columns.push_back(std::move(word_column));
  columns.push_back(std::move(weight_column));
  lists.children.push_back(batch::arrow::Struct(static_cast<int64_t>(words), std::move(columns)));
  return batch::ToPyarrow(std::move(lists),
                          batch::arrow::ListOf(batch::arrow::StructOf(
                              {batch::arrow::LargeString("word"), batch::arrow::Float64("weight")})));
}

py::object ExtractKeywordsBatch(py::handle handle, const py::iterable& sentences, TopK top_k,
                                bool with_weights, const py::object& allowed_tags,
                                const py::object& threads, const std::string& output) {
  const Jieba& self = Initialized(handle);
  const size_t k = ParseTopK(top_k);
  const std::optional<std::unordered_set<std::string>> tags = ParseAllowedTags(allowed_tags);
  const bool arrow = batch::ArrowOutput(output);
  const size_t n = batch::ThreadCount(threads);
  // Nulls are off here, unlike in the other two calls, and neither output form below has a branch
  // for a null text.
  const batch::Texts texts(sentences, "extract_keywords_batch", /*nulls=*/false,
                           /*sized_by_workers=*/true);
  auto extract = [&](std::string_view text, std::vector<jieba::KeywordExtractor::Keyword>& out) {
    // No tag filter is passed as a null pointer, which differs from a pointer to an empty set. The
    // set is a local of this function, so it outlives the workers' use of it.
    self.keyword_extractor().Extract(text, k, out, tags ? &*tags : nullptr);
  };
  if (arrow) return ArrowKeywords(texts, n, extract, with_weights);
  std::vector<std::vector<jieba::KeywordExtractor::Keyword>> keywords(texts.size());
  struct alignas(batch::kCacheLine) Scratch {
    batch::TextArena texts;
  };
  std::vector<Scratch> scratch(batch::Plan(texts.items(), n).workers);
  batch::ResultList result(texts.size());
  batch::RunBatch(
      texts, n,
      [&](size_t worker, size_t i) { extract(texts.Utf8(i, scratch[worker].texts), keywords[i]); },
      [&](size_t i) {
        // The strs are built on the calling thread from what the worker stored; the assignment
        // after it then destroys this text's keyword strings, so they do not pile up until the
        // end.
        py::list list = KeywordList(keywords[i], with_weights);
        keywords[i] = {};
        result.Set(i, std::move(list));
      });
  return result.Finish();
}

}  // namespace

// The bound functions take the Jieba as a plain handle, because WordBatch needs the Python object
// for its word strs as well as the C++ one. Arguments after kw_only, here output, can be given by
// name only.
void BindJiebaCallsBatch(py::class_<Jieba, std::shared_ptr<Jieba>>& cls) {
  cls.def("tokenize_batch", &TokenizeBatch, py::arg("sentences"), py::arg("mode") = "default",
          py::arg("hmm") = true, py::arg("threads") = py::none(), py::kw_only(),
          py::arg("output") = "list",
          "tokenize of every text, as a list of (word, start, end) lists, or with\n"
          "output=\"arrow\" a pyarrow large_list<struct<word: large_string, start: int64,\n"
          "end: int64>>; a null text gives None / a null item.")
      .def("tag_batch", &TagBatch, py::arg("sentences"), py::arg("hmm") = true,
           py::arg("threads") = py::none(), py::kw_only(), py::arg("output") = "list",
           "tag of every text, as a list of (word, tag) lists, or with output=\"arrow\" a\n"
           "pyarrow large_list<struct<word: large_string, tag: large_string>>; a null\n"
           "text gives None / a null item.")
      .def("extract_keywords_batch", &ExtractKeywordsBatch, py::arg("sentences"),
           py::arg("top_k") = 20, py::arg("with_weights") = false,
           py::arg("allowed_tags") = py::none(), py::arg("threads") = py::none(), py::kw_only(),
           py::arg("output") = "list",
           R"doc(extract_keywords of every sentence, on native threads, in input order.

:param sentences: an iterable of str, bytes or bytearray, or a pyarrow string array.
:param top_k: as for extract_keywords.
:param with_weights: as for extract_keywords.
:param allowed_tags: as for extract_keywords.
:param threads: native threads (None: the CPUs this process may use).
:param output: "list" (lists of words, or of (word, weight) pairs) or "arrow" (a
    pyarrow large_list<large_string>, or large_list<struct<word: large_string,
    weight: double>> with weights).)doc");
}

}  // namespace lumo::typing::text::pybind
