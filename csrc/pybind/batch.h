// The Python side of the batch calls: the texts of a Python iterable, the
// policy under which the batch runner (batch/runner.h) works for Python,
// and the builders that turn finished items into Python results.
//
//   - ThreadCount: the `threads` argument of a call.
//   - Texts: the texts of a Python iterable, gathered (and type-checked)
//     with the interpreter lock held before any work starts, as UTF-8 bytes
//     that stay valid and unchanged for the whole call; a worker makes those
//     of a non-ASCII str (TextArena).
//   - RunBatch: the runner with the interpreter lock released while items
//     are worked on, and a KeyboardInterrupt (any pending signal whose
//     handler raises) stopping the run within about 100 ms plus the time of
//     the items in progress.
//   - SharedObjects: one str per distinct word of a call (SharedWords).
//   - IntObjects: one int object per small value, shared by the results.
//   - PausedGc (pybind/paused_gc.h): the cyclic collector held off while
//     results are built.
#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "batch/arrow.h"
#include "batch/lines.h"
#include "batch/runner.h"
#include "batch/shared_words.h"
#include "pybind/paused_gc.h"
#include "tokenizer/jieba/LineWriter.hpp"

namespace lumo::typing::text::pybind::batch {

namespace py = pybind11;
using pybind::PausedGc;
// The engine's batch parts, named here as the binding always named them.
using namespace text::batch;

// The `threads` argument of a batch call: None means the usable cores; a
// number below 1 raises ValueError.
inline size_t ThreadCount(const py::object& threads) {
  if (threads.is_none()) return UsableCores();
  if (!PyLong_Check(threads.ptr())) {
    throw py::type_error(std::string("threads must be None or an int, not ") +
                         Py_TYPE(threads.ptr())->tp_name);
  }
  int overflow = 0;
  const long long n = PyLong_AsLongLongAndOverflow(threads.ptr(), &overflow);
  if (overflow > 0) return SIZE_MAX;
  if (overflow < 0 || n < 1) throw py::value_error("threads must be at least 1");
  return static_cast<size_t>(n);
}

// The UTF-8 form of a str made from its code points. Workers make it
// without the interpreter lock, which is sound as a str never changes and
// the batch keeps it alive. Asking Python for it instead would cost the
// calling thread a pass over every text before any cutting, and would leave
// a second copy of each text in the caller's strs, which keep that form.
namespace str_utf8 {

// The size of the UTF-8 form of the n code points at s; false when one of
// them is a surrogate, which UTF-8 cannot hold. The calling thread runs this
// over every text, so it is kept to 32-bit sums the compiler vectorizes.
template <class Unit>
bool Size(const Unit* s, size_t n, size_t& size) {
  constexpr size_t kStep = 1 << 16;  // code points summed before a 32-bit sum could wrap
  size_t total = n;
  uint32_t surrogates = 0;
  for (size_t begin = 0; begin < n; begin += kStep) {
    const size_t end = n - begin < kStep ? n : begin + kStep;
    uint32_t extra = 0;
    for (size_t i = begin; i < end; ++i) {
      const uint32_t c = s[i];
      extra += uint32_t{c >= 0x80} + uint32_t{c >= 0x800} + uint32_t{c >= 0x10000};
      surrogates |= uint32_t{c - 0xD800u < 0x800u};
    }
    total += extra;
  }
  size = total;
  return surrogates == 0;
}

// Writes the UTF-8 form of the n code points at s (no surrogates) at `to`.
template <class Unit>
void Write(const Unit* s, size_t n, char* to) {
  for (size_t i = 0; i < n; ++i) to = jieba::EncodeRune(s[i], to);
}

// f(code points, their number) for the code points of str `o` (ready), in
// the width it holds them.
template <class F>
auto WithCodePoints(PyObject* o, F&& f) {
  const void* data = PyUnicode_DATA(o);
  const size_t n = static_cast<size_t>(PyUnicode_GET_LENGTH(o));
  switch (PyUnicode_KIND(o)) {
    case PyUnicode_1BYTE_KIND:
      return f(static_cast<const Py_UCS1*>(data), n);
    case PyUnicode_2BYTE_KIND:
      return f(static_cast<const Py_UCS2*>(data), n);
    default:
      return f(static_cast<const Py_UCS4*>(data), n);
  }
}

}  // namespace str_utf8

// The texts of an iterable of str, bytes or bytearray: bytes viewed in
// place, a bytearray (which other threads may change) through a copy, an
// ASCII str through its own characters (which are its UTF-8 form), and any
// other str as its code points, whose UTF-8 form the worker that takes it
// makes (Utf8). Every size is known up front, in bytes of UTF-8 (or, for a
// str that its worker sizes, as a bound of them).
//
// An Arrow string or large_string array (anything with __arrow_c_array__),
// or a chunked array of them, is read in place: its texts are views of the
// array's buffers, at the array's offset, each checked as strict UTF-8 by
// the worker that takes it. Its nulls are kept (is_null) for the calls that
// give a null for them; the others refuse an array with nulls.
class Texts {
 public:
  // One text: its bytes, or the str a worker encodes.
  struct Text {
    const char* data = nullptr;  // null for a str not yet encoded
    size_t bytes = 0;            // of UTF-8
    PyObject* str = nullptr;     // the str to encode, when data is null
    bool unchecked = false;      // Arrow bytes not yet known to be UTF-8
    bool sized = true;           // else `bytes` is at least its UTF-8 size, and
                                 // the worker sizes (and checks) the str
    size_t size() const { return bytes; }
  };

  Texts() = default;
  Texts(const Texts&) = delete;
  Texts& operator=(const Texts&) = delete;

  // Throws TypeError for an element of another type or a str without a
  // UTF-8 form, naming the element and `what` (the method's name); nothing
  // is cut before every element has been read. A plain str or bytes as the
  // iterable is refused too: its items are characters, not texts.
  //
  // With `sized_by_workers` and only strs in the iterable, the UTF-8 size
  // of each str (and whether it has one) is worked out by the worker that
  // encodes it, not by the calling thread as it reads the texts. For calls
  // that change nothing until they return, run with RunBatch(texts, ...),
  // which raises the error of the first str without a UTF-8 form, in input
  // order, when the run fails: the error this would have raised.
  Texts(py::handle iterable, const char* what, bool nulls = false, bool sized_by_workers = false)
      : what_(what), sized_by_workers_(sized_by_workers) {
    if (AddArrow(iterable, what, nulls)) return;
    if (PyUnicode_Check(iterable.ptr()) || PyBytes_Check(iterable.ptr()) ||
        PyByteArray_Check(iterable.ptr())) {
      throw py::type_error(std::string(what) +
                           "() takes an iterable of texts, not a single text");
    }
    // Room for every text at once when the iterable knows its length: the
    // vectors would otherwise be copied as they grow, on the calling thread.
    // A hint that fails is no hint.
    const Py_ssize_t hint = PyObject_LengthHint(iterable.ptr(), 0);
    if (hint < 0) {
      PyErr_Clear();
    } else {
      Reserve(std::min<size_t>(static_cast<size_t>(hint), kMaxReserve));
    }
    size_t index = 0;
    for (py::handle item : py::iter(py::reinterpret_borrow<py::object>(iterable))) {
      Add(item, what, index++);
    }
  }

  // Appends one text; throws TypeError as above.
  void Add(py::handle item, const char* what, size_t index) {
    PyObject* o = item.ptr();
    Text text;
    if (PyUnicode_Check(o)) {
      if (!StrText(o, text, sized_by_workers_)) {
        throw py::type_error(std::string(what) + "(): element " + std::to_string(index) +
                             " is a str without a UTF-8 form");
      }
      keep_.push_back(py::reinterpret_borrow<py::object>(item));
      texts_.push_back(text);
      is_str_.push_back(true);
      return;
    }
    // Other elements are checked here; so are the strs from now on (and
    // those read so far, first): bytes that are not UTF-8 show when cut
    // (the cut logs them), and none is cut before a bad str is refused.
    if (sized_by_workers_) {
      sized_by_workers_ = false;
      SizeStrs();
    }
    if (PyBytes_Check(o)) {
      keep_.push_back(py::reinterpret_borrow<py::object>(item));
      text.data = PyBytes_AS_STRING(o);
      text.bytes = static_cast<size_t>(PyBytes_GET_SIZE(o));
    } else if (PyByteArray_Check(o)) {
      copies_.emplace_back(PyByteArray_AS_STRING(o),
                           static_cast<size_t>(PyByteArray_GET_SIZE(o)));
      text.data = copies_.back().data();
      text.bytes = copies_.back().size();
    } else {
      throw py::type_error(std::string(what) + "(): element " + std::to_string(index) +
                           " must be str, bytes or bytearray, not " +
                           std::string(Py_TYPE(o)->tp_name));
    }
    texts_.push_back(text);
    is_str_.push_back(false);
  }

  // Room for n texts. A length hint is only a hint: a larger one than
  // kMaxReserve is not taken at its word.
  static constexpr size_t kMaxReserve = size_t{1} << 22;
  void Reserve(size_t n) {
    keep_.reserve(n);
    texts_.reserve(n);
    is_str_.reserve(n);
  }

  // The texts, for planning a batch over them by their sizes.
  const std::vector<Text>& items() const { return texts_; }
  size_t size() const { return texts_.size(); }
  // Whether text i came as a str (its offsets count code points; those of
  // bytes and bytearray count bytes).
  bool is_str(size_t i) const { return is_str_[i]; }
  // Whether text i is a null of an Arrow array (an empty text).
  bool is_null(size_t i) const { return !nulls_.empty() && nulls_[i]; }

  // The UTF-8 bytes of text i, made in `arena` for a str that needs it
  // (each time it is asked for). Needs no interpreter lock.
  std::string_view Utf8(size_t i, TextArena& arena) const {
    Check(i);
    const Text& text = texts_[i];
    if (text.data != nullptr) return std::string_view(text.data, text.bytes);
    size_t bytes = text.bytes;
    if (!text.sized && !StrSize(text.str, bytes)) throw NoUtf8(i);
    return Encode(text.str, arena.Take(bytes), bytes);
  }

  // Throws the TypeError of the first text, in input order, that Utf8
  // refuses; returns when there is none. With the interpreter lock held.
  void RaiseFirstInvalid() const {
    for (size_t i = 0; i < texts_.size(); ++i) {
      const Text& text = texts_[i];
      size_t bytes = 0;
      if (!text.sized && !StrSize(text.str, bytes)) throw NoUtf8(i);
      Check(i);
    }
  }

 private:
  // Reads an Arrow array or chunked array of strings; false for anything
  // else.
  bool AddArrow(py::handle object, const char* what, bool nulls) {
    PyObject* o = object.ptr();
    if (PyObject_HasAttrString(o, "__arrow_c_array__")) {
      AddArrowArray(object, what, nulls);
      return true;
    }
    if (PyObject_HasAttrString(o, "__arrow_c_stream__") && PyObject_HasAttrString(o, "chunks")) {
      for (py::handle chunk : object.attr("chunks")) AddArrowArray(chunk, what, nulls);
      return true;
    }
    return false;
  }

  void AddArrowArray(py::handle array, const char* what, bool nulls) {
    // pyarrow's cheap check: the first and last offsets lie in the data,
    // and the view keeps every text between them.
    if (PyObject_HasAttrString(array.ptr(), "validate")) array.attr("validate")();
    py::tuple capsules = array.attr("__arrow_c_array__")();
    if (capsules.size() != 2) throw py::type_error(std::string(what) + "(): not an Arrow array");
    auto* schema = static_cast<ArrowSchema*>(PyCapsule_GetPointer(capsules[0].ptr(), "arrow_schema"));
    if (schema == nullptr) throw py::error_already_set();
    auto* c_array = static_cast<ArrowArray*>(PyCapsule_GetPointer(capsules[1].ptr(), "arrow_array"));
    if (c_array == nullptr) throw py::error_already_set();
    const std::string format = schema->format != nullptr ? schema->format : "";
    std::optional<arrow::StringArrayView> view;
    try {
      view.emplace(*c_array, format);
    } catch (const std::invalid_argument&) {
      throw py::type_error(std::string(what) +
                           "() takes an Arrow array of string or large_string, not of format '" +
                           format + "'");
    }
    keep_.push_back(std::move(capsules));  // the capsules release the array
    const size_t base = texts_.size();
    for (size_t k = 0; k < view->size(); ++k) {
      Text text;
      if (view->is_null(k)) {
        if (!nulls) {
          throw py::type_error(std::string(what) + "(): element " + std::to_string(base + k) +
                               " is null");
        }
        if (nulls_.size() < base + k + 1) nulls_.resize(base + k + 1, false);
        nulls_[base + k] = true;
        text.data = "";
      } else {
        const std::string_view bytes = (*view)[k];
        text.data = bytes.data() != nullptr ? bytes.data() : "";
        text.bytes = bytes.size();
        text.unchecked = true;
      }
      texts_.push_back(text);
      is_str_.push_back(true);
    }
    if (!nulls_.empty()) nulls_.resize(texts_.size(), false);
  }

  // The text of str `o`: its characters when ASCII, the UTF-8 form it
  // keeps, or else the size of its UTF-8 form, which Utf8 makes (with
  // `sized_by_workers`, a bound of it, and Utf8 sizes it). False for a str
  // with a surrogate, which has no UTF-8 form.
  static bool StrText(PyObject* o, Text& text, bool sized_by_workers) {
#if PY_VERSION_HEX < 0x030C0000
    if (PyUnicode_READY(o) != 0) {
      PyErr_Clear();
      return false;
    }
#endif
    if (PyUnicode_IS_ASCII(o)) {
      text.data = static_cast<const char*>(PyUnicode_DATA(o));
      text.bytes = static_cast<size_t>(PyUnicode_GET_LENGTH(o));
      return true;
    }
    // A UTF-8 form Python already keeps in the str is used as it is.
    const auto* compact = reinterpret_cast<const PyCompactUnicodeObject*>(o);
    if (compact->utf8 != nullptr) {
      text.data = compact->utf8;
      text.bytes = static_cast<size_t>(compact->utf8_length);
      return true;
    }
    text.str = o;
    if (sized_by_workers) {
      // At most this many bytes a code point of the width it is held in.
      constexpr size_t kMostBytes[] = {0, 2, 3, 0, 4};
      text.bytes = static_cast<size_t>(PyUnicode_GET_LENGTH(o)) * kMostBytes[PyUnicode_KIND(o)];
      text.sized = false;
      return true;
    }
    return StrSize(o, text.bytes);
  }

  // Sizes the strs that a worker was to size, in order; throws for the
  // first without a UTF-8 form.
  void SizeStrs() {
    for (size_t i = 0; i < texts_.size(); ++i) {
      Text& text = texts_[i];
      if (text.sized) continue;
      if (!StrSize(text.str, text.bytes)) throw NoUtf8(i);
      text.sized = true;
    }
  }

  // Throws for Arrow text i when it is not UTF-8.
  void Check(size_t i) const {
    const Text& text = texts_[i];
    if (text.unchecked && jieba::FirstInvalidUtf8(std::string_view(text.data, text.bytes)) !=
                              std::string_view::npos) {
      throw NoUtf8(i);
    }
  }

  // The error for text i, which has no UTF-8 form.
  py::type_error NoUtf8(size_t i) const {
    return py::type_error(std::string(what_) + "(): element " + std::to_string(i) +
                          " is a str without a UTF-8 form");
  }

  // The size of the UTF-8 form of str `o` in `bytes`; false when it has
  // none.
  static bool StrSize(PyObject* o, size_t& bytes) {
    return str_utf8::WithCodePoints(
        o, [&bytes](const auto* s, size_t n) { return str_utf8::Size(s, n, bytes); });
  }

  // Writes the UTF-8 form of str `o`, `bytes` long, at `to`.
  static std::string_view Encode(PyObject* o, char* to, size_t bytes) {
    str_utf8::WithCodePoints(o, [to](const auto* s, size_t n) { str_utf8::Write(s, n, to); });
    return std::string_view(to, bytes);
  }

  std::vector<py::object> keep_;     // the str and bytes objects read
  std::list<std::string> copies_;    // bytearray contents; stable addresses
  std::vector<Text> texts_;
  std::vector<bool> is_str_;
  std::vector<bool> nulls_;  // empty when no text is null
  const char* what_ = "";
  bool sized_by_workers_ = false;
};

// The runner's policy in a call from Python: items are worked on with the
// interpreter lock released, and a pending signal whose handler raises
// (KeyboardInterrupt) stops the run.
struct PythonHost {
  using Unlocked = py::gil_scoped_release;
  void Poll() {
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
};

// text::batch::RunBatch under PythonHost; to be called with the lock held.
template <class Items, class Work, class Deliver>
void RunBatch(const Items& texts, size_t threads, Work&& work, Deliver&& deliver,
              size_t max_bytes_in_flight = SIZE_MAX) {
  PythonHost host;
  text::batch::RunBatch(host, texts, threads, std::forward<Work>(work),
                        std::forward<Deliver>(deliver), max_bytes_in_flight);
}

// RunBatch over `texts`: a run that fails (but for a KeyboardInterrupt)
// raises instead the TypeError of the first text without a UTF-8 form, in
// input order, when there is one: the error the texts would have given
// before any work, had the calling thread checked them all.
template <class Work, class Deliver>
void RunBatch(const Texts& texts, size_t threads, Work&& work, Deliver&& deliver) {
  try {
    RunBatch(texts.items(), threads, std::forward<Work>(work), std::forward<Deliver>(deliver));
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_KeyboardInterrupt)) throw;
    texts.RaiseFirstInvalid();
    throw;
  } catch (...) {
    texts.RaiseFirstInvalid();
    throw;
  }
}

// Raises the UnicodeDecodeError that Python's decoder gives for `block`,
// whose first byte that is not strict UTF-8 is at `offset`: the fault is
// named in Python's own words, its start a byte offset in the block.
[[noreturn]] inline void RaiseInvalidUtf8(std::string_view block, size_t offset) {
  PyObject* text = PyUnicode_DecodeUTF8(block.data(), static_cast<Py_ssize_t>(block.size()), nullptr);
  if (text == nullptr) throw py::error_already_set();
  Py_DECREF(text);
  throw py::value_error("invalid UTF-8 at byte " + std::to_string(offset));
}

// The output of a call over a block, made on the calling thread as the
// pieces come in order while the workers go on: one bytes object that grows
// in place (large ones by remapping, not copying) and is cut to its size at
// the end, so that no copy of the whole output is left for after the last
// piece; or, given a bytearray, that bytearray, its contents replaced, so
// that a caller cutting block after block writes into the same memory each
// time instead of new mappings. The pieces' storage goes back to the
// workers for their next ones.
class JoinedOutput {
 public:
  // `expected`: a guess of the final size, for the first allocation.
  // `into`: None, or the bytearray to write in. Its storage is held
  // (exported) for the call, so that no other thread resizes it while the
  // lock is let go; one exported elsewhere cannot be resized and raises
  // BufferError.
  explicit JoinedOutput(size_t expected, py::object into = py::none())
      : capacity_(std::max<size_t>(expected, 64)) {
    if (into.is_none()) {
      bytes_ = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(capacity_));
      if (bytes_ == nullptr) throw py::error_already_set();
    } else {
      into_ = std::move(into);
      Resize(capacity_);
    }
  }
  JoinedOutput(const JoinedOutput&) = delete;
  JoinedOutput& operator=(const JoinedOutput&) = delete;
  ~JoinedOutput() {
    Release();
    Py_XDECREF(bytes_);
  }

  // Appends a copy of `piece`. Lock held.
  void Append(std::string_view piece) {
    if (size_ + piece.size() > capacity_) {
      const size_t capacity = std::max(size_ + piece.size(), 2 * capacity_);
      Resize(capacity);
      capacity_ = capacity;
    }
    if (piece.size() > 0) std::memcpy(Data() + size_, piece.data(), piece.size());
    size_ += piece.size();
  }

  // Appends `piece` and keeps its storage for Buffer. Lock held.
  void Append(jieba::ByteBuffer& piece) {
    Append(std::string_view(piece.data(), piece.size()));
    piece.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    spare_.push_back(std::move(piece));
  }

  // Empty storage for a piece, reused where some is spare. Thread-safe.
  jieba::ByteBuffer Buffer() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (spare_.empty()) return jieba::ByteBuffer();
    jieba::ByteBuffer buffer = std::move(spare_.back());
    spare_.pop_back();
    return buffer;
  }

  // The bytes appended: the bytes object, or the bytearray. Lock held.
  py::object Finish() {
    Resize(size_);
    if (into_) {
      Release();
      return std::move(into_);
    }
    PyObject* bytes = bytes_;
    bytes_ = nullptr;
    return py::reinterpret_steal<py::bytes>(bytes);
  }

 private:
  char* Data() { return into_ ? static_cast<char*>(view_.buf) : PyBytes_AS_STRING(bytes_); }

  // Makes the output n bytes long, its first size_ kept. A bytearray keeps
  // its storage when n is within it (and not under half of it).
  void Resize(size_t n) {
    if (!into_) {
      if (_PyBytes_Resize(&bytes_, static_cast<Py_ssize_t>(n)) != 0) throw py::error_already_set();
      return;
    }
    Release();
    if (PyByteArray_Resize(into_.ptr(), static_cast<Py_ssize_t>(n)) != 0) {
      throw py::error_already_set();
    }
    if (PyObject_GetBuffer(into_.ptr(), &view_, PyBUF_WRITABLE) != 0) throw py::error_already_set();
    held_ = true;
  }

  void Release() {
    if (held_) PyBuffer_Release(&view_);
    held_ = false;
  }

  PyObject* bytes_ = nullptr;  // capacity_ bytes long, the first size_ of them written
  py::object into_;            // or this bytearray, held through view_
  Py_buffer view_{};
  bool held_ = false;
  size_t size_ = 0;
  size_t capacity_;
  std::mutex mutex_;
  std::vector<jieba::ByteBuffer> spare_;  // cleared pieces; under mutex_
};

// A bytes-like object's contiguous bytes, held for as long as this lives
// (a bytearray so held cannot be resized). Use with the lock held.
class HeldBytes {
 public:
  explicit HeldBytes(py::handle object) {
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
  }
  HeldBytes(const HeldBytes&) = delete;
  HeldBytes& operator=(const HeldBytes&) = delete;
  ~HeldBytes() { PyBuffer_Release(&view_); }

  std::string_view bytes() const {
    return std::string_view(static_cast<const char*>(view_.buf), static_cast<size_t>(view_.len));
  }

 private:
  Py_buffer view_;
};

// The list of a batch's results, filled item by item while other Python
// threads get turns: kept out of the cyclic collector's lists until every
// slot is set, as gc.get_objects() would otherwise hand it, empty slots and
// all, to any of them. Use with the interpreter lock held.
class ResultList {
 public:
  explicit ResultList(size_t n) : list_(n) { PyObject_GC_UnTrack(list_.ptr()); }

  // Sets slot i, empty until now, to `item` (a reference taken over).
  void Set(size_t i, py::object item) {
    PyList_SET_ITEM(list_.ptr(), static_cast<Py_ssize_t>(i), item.release().ptr());
  }

  // The list, every slot set, tracked again. Call once.
  py::list Finish() {
    PyObject_GC_Track(list_.ptr());
    return std::move(list_);
  }

 private:
  py::list list_;
};

// The Python side of a SharedWords: one str per id, made the first time the
// calling thread needs it (strict UTF-8; a word that is not raises the
// UnicodeDecodeError a single cut raises). Every reference a list takes is
// counted at once: the lists are tracked by the cyclic collector and other
// Python threads run while the call goes on (the interpreter lock is let go
// from time to time), so they can reach a list through gc.get_objects() and
// drop its items at any moment.
//
// Use with the interpreter lock held, destructor included.
class SharedObjects {
 public:
  // Makes the str of a word: a new reference, or null with the Python
  // error set.
  using MakeStr = std::function<PyObject*(std::string_view)>;

  // With `make`, each word's str is made by it (a segmenter's own strs,
  // kept from call to call); else a str is decoded for each.
  explicit SharedObjects(SharedWords& words, MakeStr make = nullptr)
      : words_(words), make_(std::move(make)) {}
  SharedObjects(const SharedObjects&) = delete;
  SharedObjects& operator=(const SharedObjects&) = delete;
  ~SharedObjects() {
    for (PyObject* text : texts_) Py_XDECREF(text);
  }

  // A new list of the str of `item`'s words.
  py::list List(const SharedIds& item) {
    py::list result(item.count);
    PyObject** slots = &PyList_GET_ITEM(result.ptr(), 0);
    for (size_t k = 0; k < item.count; ++k) slots[k] = Take(item.ids[k]);
    return result;
  }

  // A new reference to the str of word `id`.
  PyObject* Take(uint32_t id) {
    if (id >= texts_.size()) texts_.resize(std::max<size_t>(id + 1, 2 * texts_.size()));
    PyObject*& text = texts_[id];
    if (text == nullptr) {
      const std::string_view word = words_.Word(id);
      const auto size = static_cast<Py_ssize_t>(word.size());
      text = make_ ? make_(word) : PyUnicode_DecodeUTF8(word.data(), size, nullptr);
      if (text == nullptr) throw py::error_already_set();
    }
    Py_INCREF(text);
    return text;
  }

 private:
  SharedWords& words_;
  MakeStr make_;
  std::vector<PyObject*> texts_;  // by id; nullptr: not made yet
};

// Python ints for the numbers of a batch's results (offsets), one object
// per value below 65,536 shared by every result that holds it: offsets
// repeat from item to item, and a fresh int for each would make the calling
// thread allocate two objects more per word. Use with the interpreter lock
// held, destructor included.
class IntObjects {
 public:
  IntObjects() = default;
  IntObjects(const IntObjects&) = delete;
  IntObjects& operator=(const IntObjects&) = delete;
  ~IntObjects() {
    for (PyObject* value : ints_) Py_XDECREF(value);
  }

  // A new reference to an int of `value`.
  PyObject* Take(uint32_t value) {
    if (value >= kShared) return Make(value);
    if (value >= ints_.size()) {
      ints_.resize(std::max<size_t>(value + 1, std::min<size_t>(kShared, 2 * ints_.size())));
    }
    PyObject*& object = ints_[value];
    if (object == nullptr) object = Make(value);
    Py_INCREF(object);
    return object;
  }

 private:
  static constexpr uint32_t kShared = 1u << 16;

  static PyObject* Make(uint32_t value) {
    PyObject* object = PyLong_FromUnsignedLong(value);
    if (object == nullptr) throw py::error_already_set();
    return object;
  }

  std::vector<PyObject*> ints_;  // by value; nullptr: not made yet
};

}  // namespace lumo::typing::text::pybind::batch
