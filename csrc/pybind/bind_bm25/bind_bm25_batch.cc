#include "pybind/bind_bm25/bind_bm25_batch.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "pybind/batch.h"
#include "pybind/bind_bm25/bind_bm25_block.h"
#include "pybind/bind_bm25/model_readers.h"
#include "pybind/bind_bm25/native_bm25.h"
#include "pybind/direct_method.h"
#include "pybind/paused_gc.h"
#include "search/bm25/bm25.h"
#include "search/bm25/bm25_views.h"
#include "search/bm25/scoring.h"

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

// The UTF-8 of str `item`: its characters when ASCII, the form it keeps,
// or one made now (and kept by it); false, with no error set, for a str
// without one.
bool Utf8(PyObject* item, std::string_view& text) {
#if PY_VERSION_HEX < 0x030C0000
  if (PyUnicode_READY(item) != 0) {
    PyErr_Clear();
    return false;
  }
#endif
  if (PyUnicode_IS_COMPACT_ASCII(item)) {
    text = std::string_view(static_cast<const char*>(PyUnicode_DATA(item)),
                            static_cast<size_t>(PyUnicode_GET_LENGTH(item)));
    return true;
  }
  Py_ssize_t length = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(item, &length);
  if (utf8 == nullptr) {
    PyErr_Clear();
    return false;
  }
  text = std::string_view(utf8, static_cast<size_t>(length));
  return true;
}

// The distinct tokens of a list or tuple whose items are all exactly str,
// found by the strings' own hashes (which Python keeps in them): equal
// strings are one token, whether or not they are one object. Each token's
// text is its UTF-8 read in place, `first` the index of its first item.
// Working storage reused from one document to the next.
class StrTokens {
 public:
  // The distinct tokens of `document` in byte order, and its number of
  // items; false (nothing found) for anything but a list or tuple of exact
  // str with a UTF-8 form.
  bool Count(PyObject* document, std::vector<DistinctToken>& distinct, size_t& n) {
    distinct.clear();
    if (!PyList_CheckExact(document) && !PyTuple_CheckExact(document)) return false;
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(document);
    PyObject** items = PySequence_Fast_ITEMS(document);
    size_t capacity = 16;
    while (capacity < 2 * static_cast<size_t>(size)) capacity *= 2;
    slots_.assign(capacity, Slot{});
    const size_t mask = capacity - 1;
    for (Py_ssize_t i = 0; i < size; ++i) {
      PyObject* item = items[i];
      if (!PyUnicode_CheckExact(item)) return false;
      const Py_hash_t hash = PyObject_Hash(item);
      if (hash == -1) {
        PyErr_Clear();
        return false;
      }
      std::string_view text;
      size_t slot = static_cast<size_t>(hash) & mask;
      for (; slots_[slot].token != 0; slot = (slot + 1) & mask) {
        const Slot& seen = slots_[slot];
        if (seen.object == item) break;
        if (seen.hash != hash) continue;
        if (text.data() == nullptr && !Utf8(item, text)) return false;
        if (distinct[seen.token - 1].text == text) break;
      }
      if (slots_[slot].token != 0) {
        ++distinct[slots_[slot].token - 1].count;
        continue;
      }
      if (text.data() == nullptr && !Utf8(item, text)) return false;
      distinct.push_back(DistinctToken{text, static_cast<uint32_t>(i), 1, 0});
      slots_[slot] = Slot{hash, item, static_cast<uint32_t>(distinct.size())};
    }
    SortByText(distinct);
    n = static_cast<size_t>(size);
    return true;
  }

 private:
  struct Slot {
    Py_hash_t hash = 0;
    PyObject* object = nullptr;
    uint32_t token = 0;  // 1 + its index in the distinct tokens; 0: empty
  };

  std::vector<Slot> slots_;
};

// One distinct int token of a document: its value, its first item and how
// often it occurs.
struct DistinctInt {
  long long value;
  uint32_t first;
  uint32_t count;
};

struct Scratch {
  StrTokens tokens;
  std::vector<DistinctToken> distinct;
  std::vector<double> idfs;
  std::vector<std::pair<long long, uint32_t>> values;  // value, item
  std::vector<DistinctInt> ints;
};

// Room made in a result dict up front; larger ones grow as they fill.
constexpr size_t kPresizedEntries = 64;

// A new dict of `size` entries to come.
py::dict NewDict(size_t size) {
#if PY_VERSION_HEX < 0x030D0000
  PyObject* dict = _PyDict_NewPresized(static_cast<Py_ssize_t>(size));
#else
  (void)size;
  PyObject* dict = PyDict_New();
#endif
  if (dict == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::dict>(dict);
}

// out[key] = a new float of weight.
void SetWeight(PyObject* out, PyObject* key, double weight) {
  PyObject* value = PyFloat_FromDouble(weight);
  if (value == nullptr) throw py::error_already_set();
  const int failed = PyDict_SetItem(out, key, value);
  Py_DECREF(value);
  if (failed != 0) throw py::error_already_set();
}

// The result of encode_document (or encode_query) for `document`, a list or
// tuple of exact str, when StrTokens takes it: its own str objects become
// the keys, in the encoder's order. False (nothing done) otherwise.
bool EncodeStr(const BM25& model, PyObject* document, Encoding encoding, Scratch& scratch,
               py::object& result) {
  if (!PyList_CheckExact(document) && !PyTuple_CheckExact(document)) return false;
  // The dict is made first: it is the one allocation here that may start a
  // collection, whose finalizers may run any code, this method's included,
  // which must find `scratch` unused and `document` not yet read.
  py::dict out = NewDict(std::min<size_t>(static_cast<size_t>(PySequence_Fast_GET_SIZE(document)),
                                          kPresizedEntries));
  size_t n = 0;
  if (!scratch.tokens.Count(document, scratch.distinct, n)) return false;
  if (n == 0) {
    result = std::move(out);
    return true;
  }
  CheckEncodable(model);
  PyObject** items = PySequence_Fast_ITEMS(document);
  const auto emit = [&](const DistinctToken& token, double weight) {
    SetWeight(out.ptr(), items[token.first], weight);
  };
  if (encoding == Encoding::kDocument) {
    EmitDocumentWeights(model, n, scratch.distinct, emit);
  } else {
    EmitQueryWeights(model, scratch.distinct, scratch.idfs, emit);
  }
  result = std::move(out);
  return true;
}

// The result of encode_document (or encode_query) for `document`, a
// non-empty list or tuple of exact int within 64 bits: its own int objects
// become the keys, in ascending order, and each is weighed under its decimal
// text as BM25's integer encoders weigh it. False (nothing done) otherwise.
bool EncodeInts(const BM25& model, PyObject* document, Encoding encoding, Scratch& scratch,
                py::object& result) {
  if (!PyList_CheckExact(document) && !PyTuple_CheckExact(document)) return false;
  const Py_ssize_t size = PySequence_Fast_GET_SIZE(document);
  PyObject** items = PySequence_Fast_ITEMS(document);
  if (size == 0 || !PyLong_CheckExact(items[0])) return false;
  // Made first, as in EncodeStr.
  py::dict out = NewDict(std::min<size_t>(static_cast<size_t>(size), kPresizedEntries));
  std::vector<std::pair<long long, uint32_t>>& values = scratch.values;
  values.clear();
  for (Py_ssize_t i = 0; i < size; ++i) {
    if (!PyLong_CheckExact(items[i])) return false;
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(items[i], &overflow);
    if (overflow != 0) return false;
    values.emplace_back(value, static_cast<uint32_t>(i));
  }
  CheckEncodable(model);
  // Sorted by value, then item: each value's first item comes first.
  std::sort(values.begin(), values.end());
  std::vector<DistinctInt>& distinct = scratch.ints;
  distinct.clear();
  for (size_t k = 0; k < values.size(); ++k) {
    if (k > 0 && values[k].first == values[k - 1].first) {
      ++distinct.back().count;
    } else {
      distinct.push_back(DistinctInt{values[k].first, values[k].second, 1});
    }
  }
  const auto emit = [&](const DistinctInt& token, double weight) {
    SetWeight(out.ptr(), items[token.first], weight);
  };
  if (encoding == Encoding::kDocument) {
    const scoring::DocumentWeights weight(model.b(), model.k1(), model.doc_length_average(),
                                          static_cast<size_t>(size));
    for (const DistinctInt& token : distinct) emit(token, weight(token.count));
  } else {
    std::vector<double>& idfs = scratch.idfs;
    idfs.resize(distinct.size());
    std::string key;
    for (size_t k = 0; k < distinct.size(); ++k) {
      char digits[24];
      key.assign(digits, std::to_chars(digits, digits + sizeof digits, distinct[k].value).ptr);
      idfs[k] = model.idf(key);
    }
    const double sum = scoring::QuerySum(idfs.begin(), idfs.end(), [](double idf) { return idf; });
    for (size_t k = 0; k < distinct.size(); ++k) emit(distinct[k], idfs[k] / sum);
  }
  result = std::move(out);
  return true;
}

// The documents of a batch call, read once with the interpreter lock held:
// the tokens of every list or tuple of exact str (with their UTF-8) or of
// exact int (with their values), one strong reference each (another thread
// may change the list while the lock is let go); the result of the single
// call for anything else.
class BatchTokens {
 public:
  struct Document {
    size_t begin = 0;  // its tokens in the flat arrays
    size_t end = 0;
    bool integers = false;
    py::object result;  // set: the single call's result, made already
    size_t distinct = 0;  // its distinct tokens, once counted
    size_t size() const { return 16 * (end - begin) + 64; }  // for planning
  };

  BatchTokens() = default;
  BatchTokens(const BatchTokens&) = delete;
  BatchTokens& operator=(const BatchTokens&) = delete;
  ~BatchTokens() {
    for (const Token& token : tokens_) Py_DECREF(token.object);
  }

  // Reads `documents` as a loop of the single calls would meet them: a
  // list of tokens on a model that cannot encode raises there, and any
  // other document goes through the single call at once, its errors
  // raised in turn.
  void Read(py::handle self, const BM25& model, const py::iterable& documents, const char* single) {
    Reserve(documents.ptr());
    for (py::handle document : documents) {
      Document doc;
      doc.begin = tokens_.size();
      bool read = ReadStr(document.ptr());
      if (!read) {
        Truncate(doc.begin);
        read = doc.integers = ReadInts(document.ptr());
      }
      if (read) {
        doc.end = tokens_.size();
        if (doc.end > doc.begin) CheckEncodable(model);
      } else {
        Truncate(doc.begin);
        doc.end = doc.begin;
        doc.result = self.attr(single)(document);
      }
      documents_.push_back(std::move(doc));
    }
  }

  std::vector<Document>& documents() { return documents_; }
  size_t size() const { return tokens_.size(); }  // tokens read in all
  PyObject* object(size_t i) const { return tokens_[i].object; }
  std::string_view text(size_t i) const { return {tokens_[i].utf8, tokens_[i].length}; }
  long long value(size_t i) const { return tokens_[i].value; }

 private:
  // Appends the tokens of a list or tuple of exact str with a UTF-8 form;
  // false (some perhaps appended) for anything else.
  bool ReadStr(PyObject* document) {
    if (!PyList_CheckExact(document) && !PyTuple_CheckExact(document)) return false;
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(document);
    PyObject** items = PySequence_Fast_ITEMS(document);
    for (Py_ssize_t i = 0; i < size; ++i) {
      PyObject* item = items[i];
      if (!PyUnicode_CheckExact(item)) return false;
      std::string_view text;
      if (!Utf8(item, text)) return false;
      Py_INCREF(item);
      Token token;
      token.object = item;
      token.utf8 = text.data();
      token.length = text.size();
      tokens_.push_back(token);
    }
    return true;
  }

  // Appends the tokens of a non-empty list or tuple of exact int within 64
  // bits; false (some perhaps appended) for anything else, which the single
  // call converts (an int subclass, an __index__) or refuses.
  bool ReadInts(PyObject* document) {
    if (!PyList_CheckExact(document) && !PyTuple_CheckExact(document)) return false;
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(document);
    PyObject** items = PySequence_Fast_ITEMS(document);
    if (size == 0) return false;
    for (Py_ssize_t i = 0; i < size; ++i) {
      PyObject* item = items[i];
      if (!PyLong_CheckExact(item)) return false;
      int overflow = 0;
      const long long value = PyLong_AsLongLongAndOverflow(item, &overflow);
      if (overflow != 0) return false;
      Py_INCREF(item);
      Token token;
      token.object = item;
      token.value = value;
      tokens_.push_back(token);
    }
    return true;
  }

  // Room for the tokens of a list or tuple of lists and tuples, made at
  // once: growing by doubling would write (and fault in) twice the memory.
  void Reserve(PyObject* documents) {
    if (!PyList_CheckExact(documents) && !PyTuple_CheckExact(documents)) return;
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(documents);
    PyObject** items = PySequence_Fast_ITEMS(documents);
    size_t total = 0;
    for (Py_ssize_t i = 0; i < size; ++i) {
      if (PyList_CheckExact(items[i]) || PyTuple_CheckExact(items[i])) {
        total += static_cast<size_t>(PySequence_Fast_GET_SIZE(items[i]));
      }
    }
    tokens_.reserve(total);
    documents_.reserve(static_cast<size_t>(size));
  }

  void Truncate(size_t size) {
    for (size_t i = size; i < tokens_.size(); ++i) Py_DECREF(tokens_[i].object);
    tokens_.resize(size);
  }

  // A str token's UTF-8, or an int token's value.
  struct Token {
    PyObject* object;  // a strong reference
    const char* utf8;
    union {
      size_t length;
      long long value;
    };
  };

  std::vector<Token> tokens_;
  std::vector<Document> documents_;
};

// An open-addressing map from a non-zero 64-bit key (an object's address)
// to a value: the hot look-ups of a call, cheaper than a node per entry.
template <class Value>
class FlatMap {
 public:
  // The value of `key`, or nullptr.
  Value* Find(uint64_t key) {
    if (slots_.empty()) return nullptr;
    for (size_t slot = Slot(key);; slot = (slot + 1) & (slots_.size() - 1)) {
      if (slots_[slot].key == key) return &slots_[slot].value;
      if (slots_[slot].key == 0) return nullptr;
    }
  }

  // Adds `key`, which it does not hold, with `value`.
  void Insert(uint64_t key, Value value) {
    if (2 * (size_ + 1) > slots_.size()) Grow();
    size_t slot = Slot(key);
    while (slots_[slot].key != 0) slot = (slot + 1) & (slots_.size() - 1);
    slots_[slot] = Entry{key, value};
    ++size_;
  }

 private:
  struct Entry {
    uint64_t key = 0;  // 0: empty
    Value value{};
  };

  size_t Slot(uint64_t key) const {
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
  }

  void Grow() {
    std::vector<Entry> old(std::max<size_t>(64, 2 * slots_.size()));
    old.swap(slots_);
    shift_ = 64;
    for (size_t n = slots_.size(); n > 1; n /= 2) --shift_;
    size_ = 0;
    for (const Entry& entry : old) {
      if (entry.key != 0) Insert(entry.key, entry.value);
    }
  }

  std::vector<Entry> slots_;  // a power of two of them
  size_t size_ = 0;
  int shift_ = 64;
};

// One distinct token of a document, as the workers leave it for the
// calling thread: its first item (counted from the document's first), how
// often it occurs, and its weight.
struct Counted {
  uint32_t first;
  uint32_t count;
  double weight;
};

// A worker's working storage for the distinct tokens of one document.
class DistinctTable {
 public:
  // Writes the distinct str tokens of `doc`, in byte order, to `out` (room
  // for one per item); returns how many. Needs no interpreter lock.
  size_t Count(const BatchTokens& tokens, const BatchTokens::Document& doc, Counted* out) {
    distinct_.clear();
    const size_t size = doc.end - doc.begin;
    size_t capacity = 16;
    while (capacity < 2 * size) capacity *= 2;
    slots_.assign(capacity, 0);
    const size_t mask = capacity - 1;
    hashes_.resize(size);
    for (size_t i = doc.begin; i < doc.end; ++i) {
      const std::string_view text = tokens.text(i);
      const size_t hash = std::hash<std::string_view>()(text);
      hashes_[i - doc.begin] = hash;
      size_t slot = hash & mask;
      for (; slots_[slot] != 0; slot = (slot + 1) & mask) {
        const uint32_t seen = distinct_[slots_[slot] - 1].first;
        if (tokens.object(doc.begin + seen) == tokens.object(i) ||
            (hashes_[seen] == hash && tokens.text(doc.begin + seen) == text)) {
          break;
        }
      }
      if (slots_[slot] != 0) {
        ++distinct_[slots_[slot] - 1].count;
        continue;
      }
      distinct_.push_back(DistinctToken{tokens.text(i), static_cast<uint32_t>(i - doc.begin), 1, 0});
      slots_[slot] = static_cast<uint32_t>(distinct_.size());
    }
    SortByText(distinct_);
    for (size_t k = 0; k < distinct_.size(); ++k) {
      out[k] = Counted{distinct_[k].first, distinct_[k].count, 0.0};
    }
    return distinct_.size();
  }

  // The same for the int tokens of `doc`, in numeric order.
  size_t CountInts(const BatchTokens& tokens, const BatchTokens::Document& doc, Counted* out) {
    values_.clear();
    for (size_t i = doc.begin; i < doc.end; ++i) {
      values_.emplace_back(tokens.value(i), static_cast<uint32_t>(i - doc.begin));
    }
    std::sort(values_.begin(), values_.end());
    size_t n = 0;
    for (size_t k = 0; k < values_.size(); ++k) {
      if (k > 0 && values_[k].first == values_[k - 1].first) {
        ++out[n - 1].count;
      } else {
        out[n++] = Counted{values_[k].second, 1, 0.0};
      }
    }
    return n;
  }

  // The occurrence idf of str token `object`, whose text is `text`: the
  // tokens of a call are mostly the same few objects, and the model does
  // not change during it.
  double Idf(const BM25& model, PyObject* object, std::string_view text) {
    const uint64_t key = reinterpret_cast<uintptr_t>(object);
    if (const double* idf = idfs_.Find(key)) return *idf;
    const double idf = Idf(model, text);
    idfs_.Insert(key, idf);
    return idf;
  }

  // The occurrence idf of a token's text.
  double Idf(const BM25& model, std::string_view text) {
    key_.assign(text);
    return model.idf(key_);
  }

 private:
  std::vector<DistinctToken> distinct_;
  std::vector<uint32_t> slots_;  // 1 + an index in distinct_; 0: empty
  std::vector<size_t> hashes_;   // by item of the document
  std::vector<std::pair<long long, uint32_t>> values_;  // value, item
  std::string key_;
  FlatMap<double> idfs_;  // by str object
};

// Float objects of document weights, shared by every dict of a call: a
// document's weight depends only on its length and the token's count, and
// most documents are short and most counts small. Use with the interpreter
// lock held, destructor included.
class DocumentFloats {
 public:
  DocumentFloats() = default;
  DocumentFloats(const DocumentFloats&) = delete;
  DocumentFloats& operator=(const DocumentFloats&) = delete;
  ~DocumentFloats() {
    for (PyObject* value : values_) Py_XDECREF(value);
  }

  // A new reference to a float of `weight`, the weight of a token
  // occurring `count` times in a document of `length` tokens.
  PyObject* Take(size_t length, uint32_t count, double weight) {
    if (length >= kLengths || count >= kCounts) return PyFloat_FromDouble(weight);
    const size_t at = length * kCounts + count;
    if (at >= values_.size()) values_.resize(std::max(at + 1, 2 * values_.size()), nullptr);
    PyObject*& value = values_[at];
    if (value == nullptr) {
      value = PyFloat_FromDouble(weight);
      if (value == nullptr) return nullptr;
    }
    Py_INCREF(value);
    return value;
  }

 private:
  static constexpr size_t kLengths = 4096;
  static constexpr size_t kCounts = 8;
  std::vector<PyObject*> values_;  // by length * kCounts + count; nullptr: not made yet
};

// The runner's policy for the encoders: the Python one, with a worker even
// for one thread, as building the dicts costs the calling thread about as
// much as the counting costs the workers.
struct EncoderHost : batch::PythonHost {
  static constexpr bool kWorkerForOne = true;
};

// encode_documents / encode_queries: the documents read once with the lock
// held; counted, sorted and weighted on native threads without it; each
// dict built with it as soon as its document is done. `threads` native
// threads count and weigh while the calling thread builds the dicts (for
// one, a worker, the calling thread counting too where it would wait); no
// other call changes the model meanwhile (ModelReaders).
py::list EncodeAll(py::object self, const py::iterable& documents, Encoding encoding,
                   const py::object& thread_count) {
  const BM25& model = ReadBM25(self);
  const size_t threads = batch::ThreadCount(thread_count);
  const char* single = encoding == Encoding::kDocument ? "encode_document" : "encode_query";
  const PausedGc paused;  // the dicts hold only str, int and float
  BatchTokens tokens;
  tokens.Read(self, model, documents, single);
  std::vector<BatchTokens::Document>& docs = tokens.documents();
  const ModelReaders::Reading reading(model);
  const double b = model.b();
  const double k1 = model.k1();
  const double average = model.doc_length_average();
  // Document i's distinct tokens go to [begin, begin + distinct) of one
  // array for all: the workers allocate nothing per document.
  const std::unique_ptr<Counted[]> counted(new Counted[std::max<size_t>(tokens.size(), 1)]);
  // One more for the calling thread, which works too on one thread.
  std::vector<DistinctTable> tables(batch::Plan(docs, threads).workers + 1);
  DocumentFloats floats;
  batch::ResultList out(docs.size());
  EncoderHost host;
  text::batch::RunBatch(
      host, docs, threads,
      [&](size_t worker, size_t i) {
        BatchTokens::Document& doc = docs[i];
        if (doc.result || doc.end == doc.begin) return;
        Counted* distinct = counted.get() + doc.begin;
        DistinctTable& table = tables[worker];
        doc.distinct = doc.integers ? table.CountInts(tokens, doc, distinct)
                                    : table.Count(tokens, doc, distinct);
        if (encoding == Encoding::kDocument) {
          const scoring::DocumentWeights weight(b, k1, average, doc.end - doc.begin);
          for (size_t k = 0; k < doc.distinct; ++k) distinct[k].weight = weight(distinct[k].count);
          return;
        }
        // Integer tokens share the statistics of their decimal text.
        for (size_t k = 0; k < doc.distinct; ++k) {
          const size_t item = doc.begin + distinct[k].first;
          distinct[k].weight = doc.integers
                                   ? table.Idf(model, std::to_string(tokens.value(item)))
                                   : table.Idf(model, tokens.object(item), tokens.text(item));
        }
        scoring::NormaliseQuery(distinct, distinct + doc.distinct,
                                [](Counted& token) -> double& { return token.weight; });
      },
      [&](size_t i) {
        BatchTokens::Document& doc = docs[i];
        if (doc.result) {
          out.Set(i, std::move(doc.result));
          return;
        }
        const Counted* distinct = counted.get() + doc.begin;
        py::dict dict = NewDict(doc.distinct);
        const size_t length = doc.end - doc.begin;
        for (size_t k = 0; k < doc.distinct; ++k) {
          PyObject* value = encoding == Encoding::kDocument
                                ? floats.Take(length, distinct[k].count, distinct[k].weight)
                                : PyFloat_FromDouble(distinct[k].weight);
          if (value == nullptr) throw py::error_already_set();
          const int failed =
              PyDict_SetItem(dict.ptr(), tokens.object(doc.begin + distinct[k].first), value);
          Py_DECREF(value);
          if (failed != 0) throw py::error_already_set();
        }
        out.Set(i, std::move(dict));
      });
  return out.Finish();
}

// encode_document and encode_query as plain method descriptors
// (DirectMethod): a list or tuple of str, or of int, is encoded here at
// once; anything else goes to the registered method. One call of a short
// document costs about as much in the call as in the encoding, so the call
// is made as cheap as a built-in's.
template <Encoding encoding>
struct FastEncoder {
  static PyObject* Try(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
    if (nargs != 1 || kwnames != nullptr) return nullptr;
    // Reused from call to call of this thread (EncodeInts and EncodeStr run
    // no code that could call in again once they use the storage).
    thread_local Scratch scratch;
    py::object result;
    const BM25& model = ReadBM25(self);
    if (!EncodeInts(model, args[0], encoding, scratch, result) &&
        !EncodeStr(model, args[0], encoding, scratch, result)) {
      return nullptr;
    }
    return result.release().ptr();
  }
};

}  // namespace

bool EncodeStrTokens(const BM25& model, py::handle tokens, Encoding encoding, py::object& result) {
  Scratch scratch;
  return EncodeStr(model, tokens.ptr(), encoding, scratch, result);
}

void BindBM25Batch(py::module_& m) {
  // The class as BindBM25Impl registered it.
  auto cls = py::reinterpret_borrow<py::class_<BM25, std::shared_ptr<BM25>>>(m.attr("BM25"));
  cls.def(
         "train_batch",
         [](py::object self, const py::iterable& documents) {
           ReadBM25(self);  // refuses an instance whose __init__ never ran
           std::vector<std::string_view> views;
           for (py::handle document : documents) {
             if (ReadStrTokens(document.ptr(), views)) {
               // Taken for each document: the iteration may run Python code
               // that lets the interpreter lock go to a batch encoder.
               NativeBM25(self).train(views.data(), views.size());
             } else {
               self.attr("train")(document);
             }
           }
         },
         py::arg("documents"), R"doc(Trains on every document of documents, as a loop of train does.

:param documents: an iterable of token lists (each as train takes it).)doc")
      .def(
          "encode_documents",
          [](py::object self, const py::iterable& documents, const py::object& threads) {
            return EncodeAll(self, documents, Encoding::kDocument, threads);
          },
          py::arg("documents"), py::arg("threads") = py::none(),
          R"doc(The encode_document vector of every document, in order.

:param documents: an iterable of token lists (each as train takes it).
:param threads: native threads that count and weigh while the calling thread builds
    the dicts (None: every usable core).)doc")
      .def(
          "encode_queries",
          [](py::object self, const py::iterable& queries, const py::object& threads) {
            return EncodeAll(self, queries, Encoding::kQuery, threads);
          },
          py::arg("queries"), py::arg("threads") = py::none(),
          R"doc(The encode_query vector of every query, in order.

:param queries: an iterable of token lists (each as train takes it).
:param threads: native threads that count and weigh while the calling thread builds
    the dicts (None: every usable core).)doc");
  BindBM25Block(cls);
  DirectMethod<FastEncoder<Encoding::kDocument>>::Install(cls, "encode_document");
  DirectMethod<FastEncoder<Encoding::kQuery>>::Install(cls, "encode_query");
}

}  // namespace lumo::typing::text::pybind
