// Batch results as Arrow arrays, handed over through the Arrow C data
// interface (ArrowArray / ArrowSchema, a stable C ABI), and Arrow string
// arrays read in place as the texts of a batch.
//
// Output: a tree of Nodes (an array's buffers and children) and Fields
// (its schema), which ExportArray / ExportSchema move into C structs that
// own them until the consumer releases them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#ifndef ARROW_C_DATA_INTERFACE
#define ARROW_C_DATA_INTERFACE

#define ARROW_FLAG_DICTIONARY_ORDERED 1
#define ARROW_FLAG_NULLABLE 2
#define ARROW_FLAG_MAP_KEYS_SORTED 4

extern "C" {
struct ArrowSchema {
  const char* format;
  const char* name;
  const char* metadata;
  int64_t flags;
  int64_t n_children;
  struct ArrowSchema** children;
  struct ArrowSchema* dictionary;
  void (*release)(struct ArrowSchema*);
  void* private_data;
};

struct ArrowArray {
  int64_t length;
  int64_t null_count;
  int64_t offset;
  int64_t n_buffers;
  int64_t n_children;
  const void** buffers;
  struct ArrowArray** children;
  struct ArrowArray* dictionary;
  void (*release)(struct ArrowArray*);
  void* private_data;
};
}

#endif  // ARROW_C_DATA_INTERFACE

#include "batch/block_cache.h"

namespace lumo::typing::text::batch::arrow {

// One field of a schema: its format string, name and children.
struct Field {
  std::string format;
  std::string name;
  bool nullable = true;
  std::vector<Field> children;
};

namespace detail {

struct SchemaOwner {
  Field field;
  std::vector<ArrowSchema> children;
  std::vector<ArrowSchema*> pointers;
};

inline void ReleaseSchema(ArrowSchema* schema) {
  if (schema == nullptr || schema->release == nullptr) return;
  auto* owner = static_cast<SchemaOwner*>(schema->private_data);
  for (ArrowSchema& child : owner->children) {
    if (child.release != nullptr) child.release(&child);
  }
  delete owner;
  schema->release = nullptr;
}

// A buffer of some vector type, kept alive by whoever holds it.
using Keep = std::shared_ptr<void>;

// Memory for buffers that are empty: a buffer the format calls for must
// not be null.
inline const void* EmptyBuffer() {
  alignas(64) static const int64_t zero[8] = {};
  return zero;
}

}  // namespace detail

// Fills `out` with `field`, owned by `out` until released.
inline void ExportSchema(Field field, ArrowSchema* out) {
  auto owner = std::make_unique<detail::SchemaOwner>();
  owner->field = std::move(field);
  const size_t n = owner->field.children.size();
  owner->children.resize(n);
  owner->pointers.resize(n);
  for (size_t k = 0; k < n; ++k) {
    ExportSchema(owner->field.children[k], &owner->children[k]);
    owner->pointers[k] = &owner->children[k];
  }
  out->format = owner->field.format.c_str();
  out->name = owner->field.name.c_str();
  out->metadata = nullptr;
  out->flags = owner->field.nullable ? ARROW_FLAG_NULLABLE : 0;
  out->n_children = static_cast<int64_t>(n);
  out->children = n > 0 ? owner->pointers.data() : nullptr;
  out->dictionary = nullptr;
  out->release = &detail::ReleaseSchema;
  out->private_data = owner.release();
}

namespace detail {

// Gives memory of a Buffer back to the process's BlockCache.
struct GiveBack {
  size_t capacity = 0;
  void operator()(void* p) const { BlockCache::OfProcess().Give(p, capacity); }
};

}  // namespace detail

// A buffer of n values of a trivial type, left unset when made: a batch's
// workers fill its parts in parallel, every value written once. Its memory
// comes from the process's BlockCache and goes back to it when the buffer
// (or the Arrow array it was exported in) is released: the next run's
// buffers are then already mapped. (Huge pages asked for by madvise would
// halve the page faults on fresh buffers too, but where the kernel
// compacts memory for them on demand a call can stall for tenths of a
// second, several times the call itself.)
template <class T>
class Buffer {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  Buffer() = default;
  explicit Buffer(size_t n) : size_(n) {
    if (n == 0) return;
    detail::GiveBack give_back;
    void* data = BlockCache::OfProcess().Take(n * sizeof(T), give_back.capacity);
    values_ = std::unique_ptr<T, detail::GiveBack>(static_cast<T*>(data), give_back);
  }
  T* data() { return values_.get(); }
  const T* data() const { return values_.get(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](size_t i) { return values_.get()[i]; }

 private:
  std::unique_ptr<T, detail::GiveBack> values_;
  size_t size_ = 0;
};

// Writes the words of `text` given by `spans` (anything with byte_offset
// and byte_length, ranges of the text) one after another at `data`, and
// the end of each, counted from `base`, at `ends`. Returns the bytes
// written. Words that follow one another through the text, as those of a
// plain cut do, go in one copy rather than one per word: most words are a
// few bytes long.
template <class Span>
size_t PutWords(std::string_view text, const Span* spans, size_t count, char* data, int64_t* ends,
                int64_t base) {
  if (count == 0) return 0;
  const size_t first = spans[0].byte_offset;
  size_t end = first;
  bool contiguous = true;
  for (size_t k = 0; k < count && contiguous; ++k) {
    contiguous = spans[k].byte_offset == end;
    end += spans[k].byte_length;
  }
  if (contiguous) {
    if (end > first) std::memcpy(data, text.data() + first, end - first);
    for (size_t k = 0; k < count; ++k) {
      ends[k] = base + static_cast<int64_t>(spans[k].byte_offset + spans[k].byte_length - first);
    }
    return end - first;
  }
  size_t written = 0;
  for (size_t k = 0; k < count; ++k) {
    if (spans[k].byte_length > 0) {
      std::memcpy(data + written, text.data() + spans[k].byte_offset, spans[k].byte_length);
    }
    written += spans[k].byte_length;
    ends[k] = base + static_cast<int64_t>(written);
  }
  return written;
}

// One array of a tree being exported: its buffers (null for an absent
// validity bitmap) and its children.
struct Node {
  int64_t length = 0;
  int64_t null_count = 0;
  std::vector<const void*> buffers;
  std::vector<detail::Keep> keep;  // what the buffers point into
  std::vector<Node> children;

  // Adds a buffer over `values`, which the node takes over.
  template <class V>
  void Add(V&& values) {
    auto held = std::make_shared<std::decay_t<V>>(std::forward<V>(values));
    buffers.push_back(held->empty() ? detail::EmptyBuffer() : static_cast<const void*>(held->data()));
    keep.push_back(std::move(held));
  }
  void AddNone() { buffers.push_back(nullptr); }
};

namespace detail {

struct ArrayOwner {
  Node node;
  std::vector<ArrowArray> children;
  std::vector<ArrowArray*> pointers;
};

inline void ReleaseArray(ArrowArray* array) {
  if (array == nullptr || array->release == nullptr) return;
  auto* owner = static_cast<ArrayOwner*>(array->private_data);
  for (ArrowArray& child : owner->children) {
    if (child.release != nullptr) child.release(&child);
  }
  delete owner;
  array->release = nullptr;
}

}  // namespace detail

// Fills `out` with `node`, whose buffers `out` owns until released; each
// child can be released on its own.
inline void ExportArray(Node node, ArrowArray* out) {
  auto owner = std::make_unique<detail::ArrayOwner>();
  owner->node = std::move(node);
  const size_t n = owner->node.children.size();
  owner->children.resize(n);
  owner->pointers.resize(n);
  for (size_t k = 0; k < n; ++k) {
    ExportArray(std::move(owner->node.children[k]), &owner->children[k]);
    owner->pointers[k] = &owner->children[k];
  }
  owner->node.children.clear();
  out->length = owner->node.length;
  out->null_count = owner->node.null_count;
  out->offset = 0;
  out->n_buffers = static_cast<int64_t>(owner->node.buffers.size());
  out->n_children = static_cast<int64_t>(n);
  out->buffers = owner->node.buffers.data();
  out->children = n > 0 ? owner->pointers.data() : nullptr;
  out->dictionary = nullptr;
  out->release = &detail::ReleaseArray;
  out->private_data = owner.release();
}

// A struct array of `columns`, `length` rows, none null.
inline Node Struct(int64_t length, std::vector<Node> columns) {
  Node node;
  node.length = length;
  node.AddNone();
  node.children = std::move(columns);
  return node;
}

// The schema of a large_list of `item`.
inline Field ListOf(Field item) {
  item.name = "item";
  return Field{"+L", "", true, {std::move(item)}};
}
inline Field LargeString(std::string name) { return Field{"U", std::move(name), true, {}}; }
inline Field Int64(std::string name) { return Field{"l", std::move(name), true, {}}; }
inline Field Float64(std::string name) { return Field{"g", std::move(name), true, {}}; }
inline Field StructOf(std::vector<Field> fields) { return Field{"+s", "item", true, std::move(fields)}; }

// A string or large_string array as read from its ArrowArray: texts viewed
// in the array's own buffers, with its offset honoured.
class StringArrayView {
 public:
  // `format` is the array's schema format: "u" (int32 offsets) or "U"
  // (int64). Throws std::invalid_argument for another.
  StringArrayView(const ArrowArray& array, std::string_view format) : array_(array) {
    if (format == "u") {
      wide_ = false;
    } else if (format == "U") {
      wide_ = true;
    } else {
      throw std::invalid_argument("not a string array");
    }
    if (array.n_buffers != 3) throw std::invalid_argument("a string array has three buffers");
    validity_ = static_cast<const uint8_t*>(array.buffers[0]);
    offsets_ = array.buffers[1];
    data_ = static_cast<const char*>(array.buffers[2]);
    if (array.length > 0) {
      lo_ = std::max<int64_t>(0, Offset(static_cast<size_t>(array.offset)));
      hi_ = std::max(lo_, Offset(static_cast<size_t>(array.offset + array.length)));
    }
  }

  size_t size() const { return static_cast<size_t>(array_.length); }

  bool is_null(size_t i) const {
    if (validity_ == nullptr || array_.null_count == 0) return false;
    const size_t k = static_cast<size_t>(array_.offset) + i;
    return (validity_[k / 8] >> (k % 8) & 1) == 0;
  }

  // Element i. Offsets out of order or outside the span of the array's
  // first and last ones are held inside it: a damaged array gives wrong
  // texts, never a read out of its data.
  std::string_view operator[](size_t i) const {
    const size_t k = static_cast<size_t>(array_.offset) + i;
    const int64_t begin = std::clamp(Offset(k), lo_, hi_);
    const int64_t end = std::clamp(Offset(k + 1), begin, hi_);
    if (end == begin) return std::string_view();
    return std::string_view(data_ + begin, static_cast<size_t>(end - begin));
  }

 private:
  int64_t Offset(size_t k) const {
    if (wide_) return static_cast<const int64_t*>(offsets_)[k];
    return static_cast<const int32_t*>(offsets_)[k];
  }

  const ArrowArray& array_;
  int64_t lo_ = 0;  // the first and last offsets of the array's elements
  int64_t hi_ = 0;
  bool wide_ = false;
  const uint8_t* validity_ = nullptr;
  const void* offsets_ = nullptr;
  const char* data_ = nullptr;
};

// A list or large_list array of strings as read from its ArrowArray: each
// item's texts are the elements [begin, end) of `strings()`, with the
// array's offset honoured.
class StringListArrayView {
 public:
  // Throws std::invalid_argument unless `schema` is a list ("+l") or
  // large_list ("+L") of string or large_string.
  StringListArrayView(const ArrowArray& array, const ArrowSchema& schema)
      : array_(array), strings_(Child(array, schema)) {
    wide_ = std::string_view(schema.format) == "+L";
    validity_ = static_cast<const uint8_t*>(array.buffers[0]);
    offsets_ = array.buffers[1];
  }

  size_t size() const { return static_cast<size_t>(array_.length); }
  const StringArrayView& strings() const { return strings_; }

  bool is_null(size_t i) const {
    if (validity_ == nullptr || array_.null_count == 0) return false;
    const size_t k = static_cast<size_t>(array_.offset) + i;
    return (validity_[k / 8] >> (k % 8) & 1) == 0;
  }

  // The elements of item i in strings().
  std::pair<size_t, size_t> range(size_t i) const {
    const size_t k = static_cast<size_t>(array_.offset) + i;
    int64_t begin, end;
    if (wide_) {
      begin = static_cast<const int64_t*>(offsets_)[k];
      end = static_cast<const int64_t*>(offsets_)[k + 1];
    } else {
      begin = static_cast<const int32_t*>(offsets_)[k];
      end = static_cast<const int32_t*>(offsets_)[k + 1];
    }
    // Held inside the strings, as StringArrayView holds its texts.
    const int64_t last = static_cast<int64_t>(strings_.size());
    begin = std::clamp<int64_t>(begin, 0, last);
    end = std::clamp<int64_t>(end, begin, last);
    return {static_cast<size_t>(begin), static_cast<size_t>(end)};
  }

 private:
  static StringArrayView Child(const ArrowArray& array, const ArrowSchema& schema) {
    const std::string_view format = schema.format != nullptr ? schema.format : "";
    if ((format != "+l" && format != "+L") || schema.n_children != 1 || array.n_children != 1 ||
        array.n_buffers != 2) {
      throw std::invalid_argument("not a list array");
    }
    const char* child = schema.children[0]->format;
    return StringArrayView(*array.children[0], child != nullptr ? child : "");
  }

  const ArrowArray& array_;
  StringArrayView strings_;
  bool wide_ = false;
  const uint8_t* validity_ = nullptr;
  const void* offsets_ = nullptr;
};

}  // namespace lumo::typing::text::batch::arrow
