#include "pybind/bind_bm25_arrow.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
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

// What a chunk's documents add to a model, counted before any of it goes in:
// one lookup per token here, and one in the model per distinct token. Each
// token's holders are the documents it occurs in, told apart by the number
// of the document that last counted it. Counts wrap at 2^32 as training's do.
template <typename Key>
class ChunkCounts {
 public:
  explicit ChunkCounts(size_t tokens) { counts_.reserve(std::min<size_t>(tokens, 1 << 16)); }

  // Counts one token of the current document; true when the token is new to
  // the chunk.
  bool Add(const Key& token) {
    auto [it, added] = counts_.try_emplace(token);
    Entry& entry = it->second;
    ++entry.count;
    if (entry.last != documents_ + 1) {
      entry.last = documents_ + 1;
      ++entry.holders;
    }
    ++length_;
    return added;
  }
  // Ends the current document, which counts when it had a token.
  void EndDocument(bool had_tokens) {
    if (had_tokens) ++documents_;
  }
  size_t documents() const { return documents_; }

  // Adds the counts to `model`; `text` gives a key's token text.
  template <typename Text>
  void AddTo(BM25& model, Text text) const {
    if (documents_ == 0) return;
    std::vector<std::string> owned;
    std::vector<std::string_view> tokens;
    std::vector<uint32_t> counts, holders;
    tokens.reserve(counts_.size());
    counts.reserve(counts_.size());
    holders.reserve(counts_.size());
    if constexpr (!std::is_same_v<Key, std::string_view>) owned.reserve(counts_.size());
    for (const auto& [key, entry] : counts_) {
      if constexpr (std::is_same_v<Key, std::string_view>) {
        tokens.push_back(key);
      } else {
        owned.push_back(text(key));
        tokens.push_back(owned.back());
      }
      counts.push_back(entry.count);
      holders.push_back(entry.holders);
    }
    model.add_counts(tokens.data(), counts.data(), holders.data(), tokens.size(),
                     static_cast<uint32_t>(documents_), length_);
  }

 private:
  struct Entry {
    uint32_t count = 0;
    uint32_t holders = 0;
    size_t last = 0;  // 1 + the number of the document that last counted it
  };
  std::unordered_map<Key, Entry> counts_;
  size_t documents_ = 0;
  uint64_t length_ = 0;
};

// Trains the BM25 `self` on the items of one Arrow list array of integers;
// returns the documents trained. Nothing is trained when a value does not
// fit. The model is taken (waiting for batch calls that read it) only to
// add the chunk's counts, after the Python calls that export each chunk.
size_t TrainIntegerLists(py::handle self, const IntegerListView& lists, size_t& index) {
  ChunkCounts<long long> counts(lists.size());
  for (size_t i = 0; i < lists.size(); ++i, ++index) {
    if (lists.is_null(i)) continue;
    const auto [begin, end] = lists.range(i);
    bool had_tokens = false;
    for (size_t k = begin; k < end; ++k) {
      if (lists.token_is_null(k)) continue;
      long long value = 0;
      if (!lists.token(k, value)) {
        throw py::type_error("train_arrow(): element " + std::to_string(index) +
                             " holds an integer outside the range of int64");
      }
      counts.Add(value);
      had_tokens = true;
    }
    counts.EndDocument(had_tokens);
  }
  // An integer is counted under its decimal text, as train() counts it.
  counts.AddTo(NativeBM25(self), [](long long value) { return std::to_string(value); });
  return counts.documents();
}

// Trains the BM25 `self` on the items of one Arrow list array of strings;
// returns the documents trained. Nothing is trained when a token is not UTF-8.
size_t TrainStringLists(py::handle self, const arrow::StringListArrayView& lists, size_t& index) {
  const arrow::StringArrayView& strings = lists.strings();
  ChunkCounts<std::string_view> counts(strings.size());
  for (size_t i = 0; i < lists.size(); ++i, ++index) {
    if (lists.is_null(i)) continue;
    const auto [begin, end] = lists.range(i);
    bool had_tokens = false;
    for (size_t k = begin; k < end; ++k) {
      if (strings.is_null(k)) continue;
      const std::string_view token = strings[k];
      // A token is checked where it first occurs, which is where the first
      // of the bad ones first occurs.
      if (counts.Add(token) && jieba::FirstInvalidUtf8(token) != std::string_view::npos) {
        throw py::type_error("train_arrow(): element " + std::to_string(index) +
                             " holds a str without a UTF-8 form");
      }
      had_tokens = true;
    }
    counts.EndDocument(had_tokens);
  }
  counts.AddTo(NativeBM25(self), [](std::string_view token) { return token; });
  return counts.documents();
}

// Trains the BM25 `self` on the items of one Arrow list array of strings or of
// integers; returns the documents trained.
size_t TrainArrowArray(py::handle self, py::handle array, size_t& index) {
  if (PyObject_HasAttrString(array.ptr(), "validate")) array.attr("validate")();
  py::tuple capsules = array.attr("__arrow_c_array__")();
  auto* schema = static_cast<ArrowSchema*>(PyCapsule_GetPointer(capsules[0].ptr(), "arrow_schema"));
  if (schema == nullptr) throw py::error_already_set();
  auto* c_array = static_cast<ArrowArray*>(PyCapsule_GetPointer(capsules[1].ptr(), "arrow_array"));
  if (c_array == nullptr) throw py::error_already_set();
  if (IntegerListView::Fits(*c_array, *schema)) {
    return TrainIntegerLists(self, IntegerListView(*c_array, *schema), index);
  }
  std::optional<arrow::StringListArrayView> lists;
  try {
    lists.emplace(*c_array, *schema);
  } catch (const std::invalid_argument&) {
    throw py::type_error(std::string("train_arrow() takes an Arrow list array of strings or of "
                                     "integers, not of format '") +
                         (schema->format != nullptr ? schema->format : "") + "'");
  }
  return TrainStringLists(self, *lists, index);
}

}  // namespace

void BindBM25Arrow(py::module_& m) {
  py::object cls = m.attr("BM25");
  cls.attr("train_arrow") = py::cpp_function(
      [](py::handle self, py::handle lists) {
        size_t index = 0;
        if (PyObject_HasAttrString(lists.ptr(), "__arrow_c_array__")) {
          return TrainArrowArray(self, lists, index);
        }
        if (PyObject_HasAttrString(lists.ptr(), "chunks")) {
          size_t documents = 0;
          for (py::handle chunk : lists.attr("chunks")) documents += TrainArrowArray(self, chunk, index);
          return documents;
        }
        throw py::type_error("train_arrow() takes a pyarrow list array or chunked array");
      },
      py::name("train_arrow"), py::is_method(cls), py::arg("lists"),
      "Trains one document per item of `lists`, a pyarrow list or large_list array of\n"
      "string or large_string, or of integers (int8 to int64, uint8 to uint64), or a\n"
      "chunked array of them, read in place: the same model as train() on each item's\n"
      "tokens in order. Null items, null tokens and empty items are skipped. Returns\n"
      "the number of documents trained. A string token that is not UTF-8, or an\n"
      "unsigned one past the int64 range, raises TypeError before any document of its\n"
      "chunk is trained.");
}

}  // namespace lumo::typing::text::pybind
