#include "pybind/bind_tokenizer/bind_jieba.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pybind/bind_tokenizer/bind_jieba_batch.h"
#include "pybind/bind_tokenizer/bind_jieba_calls_batch.h"
#include "pybind/bind_tokenizer/bind_jieba_source.h"
#include "pybind/bind_tokenizer/cut_words.h"
#include "pybind/bind_tokenizer/jieba_options.h"
#include "pybind/bind_tokenizer/word_strs.h"
#include "pybind/direct_method.h"
#include "pybind/fs_path.h"
#include "tokenizer/jieba/Jieba.hpp"
#include "tokenizer/jieba/Unicode.hpp"

namespace lumo::typing::text::pybind {

// A sentence and the kind of object it came from: offsets count the code
// points of a str and the bytes of a bytes or bytearray.
struct Sentence {
  std::string bytes;
  bool is_str = false;
};

// The words of a cut, made of the facade's strs where they are dictionary
// words (strs may be null: every word is then made anew).
struct WordList {
  CutWords words;
  WordStrs* strs = nullptr;
};

// The words of a cut with their [start, end) offsets in the sentence.
struct OffsetWords {
  CutWords words;
  WordStrs* strs = nullptr;
  std::vector<std::pair<uint32_t, uint32_t>> offsets;
};

// The words of a cut with their tags, which point into the facade's
// dictionary (or to the tagger's constants).
struct TaggedWords {
  CutWords words;
  WordStrs* strs = nullptr;
  std::vector<const std::string*> tags;
};

}  // namespace lumo::typing::text::pybind

namespace pybind11::detail {

// Takes what the std::string conversion takes, and notes whether it was a
// str.
template <>
struct type_caster<lumo::typing::text::pybind::Sentence> {
  PYBIND11_TYPE_CASTER(lumo::typing::text::pybind::Sentence, make_caster<std::string>::name);

  bool load(handle src, bool convert) {
    make_caster<std::string> text;
    if (!text.load(src, convert)) {
      // Said as the batch calls say it, rather than as arguments that match
      // no signature.
      if (PyUnicode_Check(src.ptr())) {
        PyErr_Clear();
        throw type_error("the sentence is a str without a UTF-8 form");
      }
      return false;
    }
    value.bytes = std::move(static_cast<std::string&>(text));
    value.is_str = PyUnicode_Check(src.ptr());
    return true;
  }
};

// Makes the list of str of a cut, under the signature of the
// std::vector<std::string> conversion it replaces.
template <>
struct type_caster<lumo::typing::text::pybind::CutWords> {
  using Words = lumo::typing::text::pybind::CutWords;
  static constexpr auto name = make_caster<std::vector<std::string>>::name;
  static constexpr size_t kShareSingleFrom = 4096;  // words

  // One-character words already made for one result, by code point; the
  // map's own references go with it, so the result's are all that remain.
  using SingleChars = std::unordered_map<uint32_t, object>;

  static handle cast(const Words& src, return_value_policy, handle) {
    return Cast(src, nullptr);
  }

  // The list, with the strs of dictionary words taken from strs.
  static handle Cast(const Words& src, lumo::typing::text::pybind::WordStrs* strs) {
    list result(src.size());
    // A long run of marks, symbols or ideographs cut one by one then costs
    // a list slot per word, not a str. Short lists, where the lookups would
    // cost more than they save, make every word.
    SingleChars single;
    SingleChars* share = src.size() >= kShareSingleFrom ? &single : nullptr;
    Words::Reader words(src);
    for (size_t i = 0; i < src.size(); ++i) {
      PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(i),
                      Word(src, words.Next(), strs, share));
    }
    return result.release();
  }

  // A new reference to the str of word, a word of src; throws when
  // Python's decoder refuses the word. A dictionary word is its str in
  // strs; a one-character word is the interpreter's own str for a Latin-1
  // character, and with `share` the one str of its character in this
  // result.
  static PyObject* Word(const Words& src, const Words::Decoded& word,
                        lumo::typing::text::pybind::WordStrs* strs,
                        SingleChars* share = nullptr) {
    const char* const bytes = src.sentence.data() + word.byte_offset;
    PyObject* text;
    if (word.cell != Words::kNoCell) {
      // Its code points were not counted: without the table, Python counts.
      if (strs != nullptr && word.cell < strs->size()) {
        return Checked(strs->Get(word.cell, bytes, word.byte_length));
      }
      text = PyUnicode_DecodeUTF8(bytes, static_cast<Py_ssize_t>(word.byte_length), nullptr);
    } else if (word.max_char == Words::kNotUtf8) {
      text = PyUnicode_DecodeUTF8(bytes, static_cast<Py_ssize_t>(word.byte_length), nullptr);
    } else if (word.length == 1 &&
               (word.max_char < 256 || share != nullptr ||
                (strs != nullptr && word.max_char <= 0xFFFF))) {
      const uint32_t c = Words::FirstCodePoint(reinterpret_cast<const unsigned char*>(bytes),
                                               word.byte_length);
      if (c < 256) return Checked(PyUnicode_FromOrdinal(static_cast<int>(c)));
      if (strs != nullptr && c < 0x10000) return Checked(strs->Char(c));
      object& made = (*share)[c];
      if (!made) {
        made = reinterpret_steal<object>(
            PyUnicode_New(1, static_cast<Py_UCS4>(word.max_char)));
        if (!made) throw error_already_set();
        Fill(made.ptr(), bytes, word.byte_length);
      }
      text = made.inc_ref().ptr();
    } else {
      text = PyUnicode_New(static_cast<Py_ssize_t>(word.length),
                           static_cast<Py_UCS4>(word.max_char));
      if (text != nullptr) Fill(text, bytes, word.byte_length);
    }
    return Checked(text);
  }

  // Decodes the n bytes at s, strict UTF-8, into text, a str made by
  // PyUnicode_New for their code points.
  static void Fill(PyObject* text, const char* s, size_t n) {
    const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(s);
    void* data = PyUnicode_DATA(text);
    switch (PyUnicode_KIND(text)) {
      case PyUnicode_1BYTE_KIND:
        if (PyUnicode_IS_ASCII(text)) {
          std::memcpy(data, bytes, n);
        } else {
          Words::DecodeInto(bytes, n, static_cast<Py_UCS1*>(data));
        }
        break;
      case PyUnicode_2BYTE_KIND:
        Words::DecodeInto(bytes, n, static_cast<Py_UCS2*>(data));
        break;
      default:
        Words::DecodeInto(bytes, n, static_cast<Py_UCS4*>(data));
        break;
    }
  }

 private:
  static PyObject* Checked(PyObject* text) {
    if (text == nullptr) throw error_already_set();
    return text;
  }
};

// The list of str of a cut.
template <>
struct type_caster<lumo::typing::text::pybind::WordList> {
  static constexpr auto name = make_caster<std::vector<std::string>>::name;

  static handle cast(const lumo::typing::text::pybind::WordList& src, return_value_policy,
                     handle) {
    return type_caster<lumo::typing::text::pybind::CutWords>::Cast(src.words, src.strs);
  }
};

// A list of (word, start, end) tuples.
template <>
struct type_caster<lumo::typing::text::pybind::OffsetWords> {
  using Words = lumo::typing::text::pybind::CutWords;
  static constexpr auto name = const_name("list[tuple[str, int, int]]");

  static handle cast(const lumo::typing::text::pybind::OffsetWords& src, return_value_policy,
                     handle) {
    list result(src.offsets.size());
    Words::Reader words(src.words);
    for (size_t i = 0; i < src.offsets.size(); ++i) {
      object word =
          reinterpret_steal<object>(type_caster<Words>::Word(src.words, words.Next(), src.strs));
      object start = reinterpret_steal<object>(PyLong_FromUnsignedLong(src.offsets[i].first));
      object end = reinterpret_steal<object>(PyLong_FromUnsignedLong(src.offsets[i].second));
      if (!start || !end) throw error_already_set();
      PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(i),
                      make_tuple(std::move(word), std::move(start), std::move(end)).release().ptr());
    }
    return result.release();
  }
};

// A list of (word, tag) tuples; each distinct tag text becomes one str.
template <>
struct type_caster<lumo::typing::text::pybind::TaggedWords> {
  using Words = lumo::typing::text::pybind::CutWords;
  static constexpr auto name = const_name("list[tuple[str, str]]");

  static handle cast(const lumo::typing::text::pybind::TaggedWords& src, return_value_policy,
                     handle) {
    std::unordered_map<std::string_view, object> tags;
    list result(src.tags.size());
    Words::Reader words(src.words);
    for (size_t i = 0; i < src.tags.size(); ++i) {
      object word =
          reinterpret_steal<object>(type_caster<Words>::Word(src.words, words.Next(), src.strs));
      object& tag = tags[*src.tags[i]];
      if (!tag) {
        tag = reinterpret_steal<object>(PyUnicode_DecodeUTF8(
            src.tags[i]->data(), static_cast<Py_ssize_t>(src.tags[i]->size()), nullptr));
        if (!tag) throw error_already_set();
      }
      PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(i),
                      make_tuple(std::move(word), tag).release().ptr());
    }
    return result.release();
  }
};

}  // namespace pybind11::detail

namespace lumo::typing::text::pybind {

namespace py = pybind11;
using jieba::Jieba;

const Jieba& Initialized(py::handle self) {
  if (!py::isinstance<Jieba>(self)) throw py::type_error("the object is not a Jieba");
  const py::detail::value_and_holder v_h =
      reinterpret_cast<py::detail::instance*>(self.ptr())
          ->get_value_and_holder(py::detail::get_type_info(typeid(Jieba)));
  if (!v_h.holder_constructed()) {
    throw py::type_error("Jieba.__init__() was not called on this object");
  }
  return *v_h.value_ptr<Jieba>();
}

std::function<PyObject*(std::string_view)> WordStrMaker(py::handle self) {
  WordStrs* const strs = WordStrsOf(self);
  if (strs == nullptr) return nullptr;
  const jieba::Trie* const trie = &Initialized(self).mix_segment().GetDictTrie()->GetTrie();
  return [strs, trie](std::string_view word) { return strs->Of(*trie, word); };
}

namespace {

// Sentences of fewer bytes than this are cut with the interpreter lock
// held. Such a cut takes a few microseconds, and threads that give the lock
// up and take it back around that little work queue on the lock and run
// slower together than one thread alone; from about this size on, the cut
// outweighs the hand-over and threads gain by it (docs/performance.md
// gives the measurement).
constexpr size_t kReleaseLockFrom = 3072;

// Gives the interpreter lock up for its scope when a sentence of `bytes` is
// long enough for that to pay, and takes it back on every way out.
class LockReleasedFor {
 public:
  explicit LockReleasedFor(size_t bytes) {
    if (bytes >= kReleaseLockFrom) release_.emplace();
  }

 private:
  std::optional<py::gil_scoped_release> release_;
};

// Has the words of a cut keep their cells of the facade's trie, so that
// the result can be made of the facade's strs: the cells the segmenter
// gives for its dictionary words and, with `look_up`, those of every other
// word looked up. A normal cut gives the cells of all its words but the
// HMM's, which are left to be new strs.
void UseCells(const Jieba& self, const WordStrs* strs, const Sentence& sentence, bool look_up,
              CutWords& words) {
  if (strs == nullptr) return;
  words.UseCells(self.mix_segment().GetDictTrie()->GetTrie(), look_up, sentence.is_str);
}

// Runs one cut, without the interpreter lock for a long sentence. The
// sentence is already a native copy and the facade is read-only, so nothing
// Python is touched until the lock is back; the words become str objects
// only then, in the result's conversion.
template <typename CutSpans>
WordList CutWithoutLock(py::handle self, Sentence sentence, bool look_up, CutSpans&& cut) {
  const Jieba& jieba = Initialized(self);
  WordList out;
  out.strs = WordStrsOf(self);
  UseCells(jieba, out.strs, sentence, look_up, out.words);
  out.words.sentence = std::move(sentence.bytes);
  {
    LockReleasedFor release(out.words.sentence.size());
    cut(jieba, out.words.sentence, out.words);
  }
  return out;
}

OffsetWords TokenizeWithoutLock(py::handle self, Sentence sentence, CutMode mode, bool hmm) {
  const Jieba& jieba = Initialized(self);
  OffsetWords out;
  out.strs = WordStrsOf(self);
  CutWords& words = out.words;
  UseCells(jieba, out.strs, sentence, true, words);
  words.sentence = std::move(sentence.bytes);
  {
    LockReleasedFor release(words.sentence.size());
    std::vector<jieba::WordOffsets> cut;
    CutWithOffsets(jieba, words.sentence, mode, hmm, cut);
    words.reserve(cut.size());
    out.offsets.resize(cut.size());
    for (size_t i = 0; i < cut.size(); ++i) {
      const jieba::WordOffsets& w = cut[i];
      words.push_back(jieba::WordSpan{w.byte_offset, w.byte_length});
      out.offsets[i] = sentence.is_str
                           ? std::make_pair(w.rune_offset, w.rune_offset + w.rune_length)
                           : std::make_pair(w.byte_offset, w.byte_offset + w.byte_length);
    }
  }
  return out;
}

TaggedWords TagWithoutLock(py::handle self, Sentence sentence, bool hmm) {
  const Jieba& jieba = Initialized(self);
  TaggedWords out;
  out.strs = WordStrsOf(self);
  UseCells(jieba, out.strs, sentence, true, out.words);
  out.words.sentence = std::move(sentence.bytes);
  {
    LockReleasedFor release(out.words.sentence.size());
    jieba.mix_segment().Tag(out.words.sentence, out.words, out.tags, hmm);
  }
  return out;
}

py::list ExtractKeywords(const Jieba& self, std::string sentence, TopK top_k,
                         bool with_weights, const py::object& allowed_tags) {
  const size_t k = ParseTopK(top_k);
  const std::optional<std::unordered_set<std::string>> tags = ParseAllowedTags(allowed_tags);
  std::vector<jieba::KeywordExtractor::Keyword> keywords;
  {
    LockReleasedFor release(sentence.size());
    self.keyword_extractor().Extract(sentence, k, keywords, tags ? &*tags : nullptr);
  }
  return KeywordList(keywords, with_weights);
}

// The UTF-8 of `o`, a str or a bytes, borrowed from it (a str keeps its
// UTF-8 form once made); false, with no error set, for anything else and
// for a str that has no UTF-8 form.
bool BorrowText(PyObject* o, std::string_view& text, bool& is_str) {
  if (PyUnicode_Check(o)) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(o, &size);
    if (data == nullptr) {
      PyErr_Clear();
      return false;
    }
    text = std::string_view(data, static_cast<size_t>(size));
    is_str = true;
    return true;
  }
  if (PyBytes_Check(o)) {
    text = std::string_view(PyBytes_AS_STRING(o), static_cast<size_t>(PyBytes_GET_SIZE(o)));
    is_str = false;
    return true;
  }
  return false;
}

// True or False for a bool argument (null: its default), or -1 for
// anything else.
int FlagOf(PyObject* o, bool default_value) {
  if (o == nullptr) return default_value ? 1 : 0;
  if (o == Py_True) return 1;
  if (o == Py_False) return 0;
  return -1;
}

// The arguments of a call placed by name: `values[k]` is the argument of
// `names[k]`, or null when it was not given. False when they do not fit the
// names (too many, an unknown or repeated name).
template <size_t kCount>
bool PlaceArgs(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
               const std::array<const char*, kCount>& names,
               std::array<PyObject*, kCount>& values) {
  if (nargs < 0 || static_cast<size_t>(nargs) > kCount) return false;
  for (size_t k = 0; k < static_cast<size_t>(nargs); ++k) values[k] = args[k];
  if (kwnames == nullptr) return true;
  const Py_ssize_t named = PyTuple_GET_SIZE(kwnames);
  for (Py_ssize_t j = 0; j < named; ++j) {
    PyObject* name = PyTuple_GET_ITEM(kwnames, j);
    size_t k = static_cast<size_t>(nargs);
    while (k < kCount && PyUnicode_CompareWithASCIIString(name, names[k]) != 0) ++k;
    if (k == kCount || values[k] != nullptr) return false;
    values[k] = args[nargs + j];
  }
  return true;
}

// Jieba's hot single calls as plain method descriptors (DirectMethod):
// arguments of the usual kinds (a str or bytes sentence, bool flags, a mode
// str, by position or by name) are placed by `Call::kNames` and read by
// `Call::Run(self, values)`, which gives the result, or null (no error set)
// to leave the call to the registered method.
template <class Call>
struct ByName {
  static PyObject* Try(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
    std::array<PyObject*, Call::kNames.size()> values{};
    if (!PlaceArgs(args, nargs, kwnames, Call::kNames, values)) return nullptr;
    return Call::Run(self, values);
  }
};

// The Jieba of self, or null when its __init__ has not run.
const Jieba* JiebaOf(PyObject* self) {
  static const py::detail::type_info* const type = py::detail::get_type_info(typeid(Jieba));
  const py::detail::value_and_holder v_h =
      reinterpret_cast<py::detail::instance*>(self)->get_value_and_holder(type);
  return v_h.holder_constructed() ? v_h.value_ptr<Jieba>() : nullptr;
}

// Storage of type T for one call, the calling thread's own kept from call
// to call (so that a short call allocates none of it) where `reuse`, and
// that one is free; else (a call that comes in again while it is in use,
// from a finaliser run while a result is made) one of its own. A reused T
// is handed over as the last call left it.
template <class T>
class ScratchOf {
 public:
  explicit ScratchOf(bool reuse) {
    thread_local Reused reused;
    if (reuse && !reused.busy) {
      reused.busy = true;
      value_ = &reused.value;
      busy_ = &reused.busy;
    } else {
      value_ = &own_.emplace();
    }
  }
  ScratchOf(const ScratchOf&) = delete;
  ScratchOf& operator=(const ScratchOf&) = delete;
  ~ScratchOf() {
    if (busy_ != nullptr) *busy_ = false;
  }

  T& operator*() { return *value_; }

 private:
  struct Reused {
    T value;
    bool busy = false;
  };

  std::optional<T> own_;
  T* value_;
  bool* busy_ = nullptr;
};

// The words of a short cut of a str, as the segmenters hand them over:
// spans of the sentence with the trie cells of those they took from the
// dictionary. Its list is made straight from them (ShortList).
struct ShortWords {
  static constexpr bool kTakesCells = true;
  static constexpr uint32_t kNoCell = jieba::Trie::kNowhere;

  struct Word {
    uint32_t byte_offset;
    uint32_t byte_length;
    uint32_t cell;  // kNoCell: not given
  };
  std::vector<Word> words;

  void clear() { words.clear(); }
  void reserve(size_t n) { words.reserve(n); }
  void push_back(const jieba::WordSpan& span, uint32_t cell = kNoCell) {
    words.push_back(Word{span.byte_offset, span.byte_length, cell});
  }
};

// The list of str of the words of `sentence`, the UTF-8 of a str, with
// every word that has a cell of trie (given, or with `look_up` looked up;
// one-character words are always looked up) as its str in strs: the words
// of CutWords made into a list, without the trip through its stream,
// for a short sentence whose whole call holds the interpreter lock.
PyObject* ShortList(std::string_view sentence, const ShortWords& cut, const jieba::Trie& trie,
                    bool look_up, WordStrs& strs) {
  using Words = CutWords;
  const std::vector<ShortWords::Word>& words = cut.words;
  const size_t n = words.size();
  const size_t cells = strs.size();
  // The slots of a result's strs lie all over the table, and the strs all
  // over the heap: their loads are started well before they are needed.
  for (const ShortWords::Word& word : words) {
    if (word.cell < cells) strs.Prefetch(word.cell);
  }
  constexpr size_t kAhead = 8;
  PyObject* const result = PyList_New(static_cast<Py_ssize_t>(n));
  if (result == nullptr) return nullptr;
  const unsigned char* const text = reinterpret_cast<const unsigned char*>(sentence.data());
  for (size_t i = 0; i < n; ++i) {
    if (i + kAhead < n && words[i + kAhead].cell < cells) {
      if (PyObject* ahead = strs.Made(words[i + kAhead].cell)) __builtin_prefetch(ahead, 1);
    }
    const ShortWords::Word& word = words[i];
    const char* const bytes = sentence.data() + word.byte_offset;
    uint32_t cell = word.cell;
    PyObject* str = nullptr;
    if (cell >= cells) {
      // Strict UTF-8 (the str's own), so only its code points are counted.
      const unsigned char* const s = text + word.byte_offset;
      uint32_t length = 0;
      uint32_t max_char = 0;
      uint32_t walk = jieba::Trie::kStart;
      for (size_t k = 0; k < word.byte_length;) {
        uint32_t c = 0;
        const uint32_t used = jieba::DecodeOneRune(s + k, word.byte_length - k, c);
        k += used != 0 ? used : 1;  // never 0 on strict UTF-8; a guard all the same
        if (look_up) walk = trie.Step(walk, c);
        if (c > max_char) max_char = c;
        ++length;
      }
      if (length == 1 && !look_up) {
        walk = trie.Step(jieba::Trie::kStart, max_char);
      }
      if ((look_up || length == 1) && word.byte_length != 0) cell = walk;
      if (cell >= cells) {
        if (length == 1) {
          str = strs.Char(max_char);
        } else {
          str = PyUnicode_New(static_cast<Py_ssize_t>(length), static_cast<Py_UCS4>(max_char));
          if (str != nullptr) {
            py::detail::type_caster<Words>::Fill(str, bytes, word.byte_length);
          }
        }
      }
    }
    if (str == nullptr && cell < cells) str = strs.Get(cell, bytes, word.byte_length);
    if (str == nullptr) {
      Py_DECREF(result);
      return nullptr;
    }
    PyList_SET_ITEM(result, static_cast<Py_ssize_t>(i), str);
  }
  return result;
}

// Sentences of up to this many bytes that are cut without the lock have
// their words' strs found before the lock is taken back (Resolve). That
// costs 8 bytes a word, and 20 more for a word without a str yet, which
// for longer ones would outgrow the words themselves.
constexpr size_t kResolveUpTo = size_t{1} << 20;

// The words of a cut with the strs they have in a WordStrs, found with the
// lock released, so that with the lock held only references are taken and
// the few strs still missing are made.
struct ResolvedWords {
  std::vector<PyObject*> made;          // by word: its str (borrowed), or null
  std::vector<CutWords::Decoded> rest;  // the words without one, in order
};

// Finds the strs of `words` in strs; the lock need not be held (no str is
// touched, bar a hint to the processor to load it).
void Resolve(const CutWords& words, const WordStrs& strs, ResolvedWords& out) {
  out.made.resize(words.size());
  out.rest.clear();
  CutWords::Reader reader(words);
  for (size_t i = 0; i < words.size(); ++i) {
    const CutWords::Decoded word = reader.Next();
    PyObject* const str = word.cell < strs.size() ? strs.Made(word.cell) : nullptr;
    if (str != nullptr) {
      __builtin_prefetch(str, 1);
    } else {
      out.rest.push_back(word);
    }
    out.made[i] = str;
  }
}

// The list of `words` resolved into `resolved`; the lock must be held.
PyObject* ResolvedList(const CutWords& words, const ResolvedWords& resolved, WordStrs* strs) {
  using Caster = py::detail::type_caster<CutWords>;
  const size_t n = words.size();
  py::list result(n);
  Caster::SingleChars single;
  Caster::SingleChars* share = n >= Caster::kShareSingleFrom ? &single : nullptr;
  PyObject** const slots = &PyList_GET_ITEM(result.ptr(), 0);
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    PyObject* str = resolved.made[i];
    if (str != nullptr) {
      Py_INCREF(str);
    } else {
      str = Caster::Word(words, resolved.rest[k++], strs, share);
    }
    slots[i] = str;
  }
  return result.release().ptr();
}

// cut, cut_for_search and cut_all (`kind`).
enum class ListCut { kCut, kSearch, kFull };

template <ListCut kind>
struct DirectCut {
  static constexpr auto kNames = [] {
    if constexpr (kind == ListCut::kFull) {
      return std::array<const char*, 1>{"sentence"};
    } else {
      return std::array<const char*, 2>{"sentence", "hmm"};
    }
  }();

  template <class Out>
  static void CutWith(const Jieba& jieba, std::string_view sentence, Out& words, bool hmm) {
    if constexpr (kind == ListCut::kCut) {
      jieba.mix_segment().Cut(sentence, words, hmm);
    } else if constexpr (kind == ListCut::kSearch) {
      jieba.query_segment().Cut(sentence, words, hmm);
    } else {
      jieba.full_segment().Cut(sentence, words);
    }
  }

  static PyObject* Run(PyObject* self, const std::array<PyObject*, kNames.size()>& values) {
    const Jieba* jieba = JiebaOf(self);
    std::string_view text;
    bool is_str = false;
    if (values[0] == nullptr || jieba == nullptr || !BorrowText(values[0], text, is_str)) {
      return nullptr;
    }
    const int hmm = kind == ListCut::kFull ? 1 : FlagOf(values[kNames.size() - 1], true);
    if (hmm < 0) return nullptr;
    WordStrs* const strs = WordStrsOf(self);
    const jieba::Trie& trie = jieba->mix_segment().GetDictTrie()->GetTrie();
    constexpr bool look_up = kind != ListCut::kCut;
    const bool released = text.size() >= kReleaseLockFrom;
    if (is_str && strs != nullptr && !released) {
      ScratchOf<ShortWords> scratch(true);
      CutWith(*jieba, text, *scratch, hmm != 0);
      PyObject* result = ShortList(text, *scratch, trie, look_up, *strs);
      if (result == nullptr) throw py::error_already_set();
      return result;
    }
    ScratchOf<CutWords> scratch(!released);
    CutWords& words = *scratch;
    words.Reuse();
    if (strs != nullptr) words.UseCells(trie, look_up, is_str);
    const bool resolve = released && strs != nullptr && text.size() <= kResolveUpTo;
    ResolvedWords resolved;
    {
      LockReleasedFor release(text.size());
      // The text is the str's or the bytes' own, which never change and
      // live as long as the call: it is read (and copied, for the words)
      // without the lock.
      words.sentence.assign(text.data(), text.size());
      CutWith(*jieba, words.sentence, words, hmm != 0);
      if (resolve) Resolve(words, *strs, resolved);
    }
    if (resolve) return ResolvedList(words, resolved, strs);
    return py::detail::type_caster<CutWords>::Cast(words, strs).ptr();
  }
};

struct DirectTokenize {
  static constexpr std::array<const char*, 3> kNames{"sentence", "mode", "hmm"};

  static PyObject* Run(PyObject* self, const std::array<PyObject*, 3>& values) {
    Sentence sentence;
    std::string_view text;
    if (values[0] == nullptr || JiebaOf(self) == nullptr ||
        !BorrowText(values[0], text, sentence.is_str)) {
      return nullptr;
    }
    sentence.bytes.assign(text.data(), text.size());
    CutMode mode = CutMode::kDefault;
    if (values[1] != nullptr) {
      if (!PyUnicode_Check(values[1])) return nullptr;
      Py_ssize_t size = 0;
      const char* name = PyUnicode_AsUTF8AndSize(values[1], &size);
      if (name == nullptr ||
          !jieba::ParseCutMode(std::string_view(name, static_cast<size_t>(size)), mode)) {
        PyErr_Clear();
        return nullptr;
      }
    }
    const int hmm = FlagOf(values[2], true);
    if (hmm < 0) return nullptr;
    OffsetWords words = TokenizeWithoutLock(self, std::move(sentence), mode, hmm != 0);
    return py::detail::type_caster<OffsetWords>::cast(words, py::return_value_policy::move,
                                                      py::handle())
        .ptr();
  }
};

}  // namespace

void BindJieba(py::module_& m) {
  py::class_<Jieba, std::shared_ptr<Jieba>> cls(m, "Jieba", R"doc(A Chinese word segmenter over five data files: a dictionary trie, the most
probable path through it, and an HMM for the runs of single characters. Read-only
once built; any number of threads may cut with one at once.)doc");
  cls
      .def(py::init([](const FsPath& dict_path, const FsPath& hmm_path,
                       const FsPath& user_dict_path, const FsPath& idf_path,
                       const FsPath& stop_word_path) {
             return MakeJieba(dict_path.bytes, hmm_path.bytes, user_dict_path.bytes,
                              idf_path.bytes, stop_word_path.bytes);
           }),
           py::arg("dict_path"), py::arg("hmm_path"), py::arg("user_dict_path"),
           py::arg("idf_path"), py::arg("stop_word_path"), R"doc(Loads the five data files, in the order dictionary, user dictionaries, HMM,
idf table, stop words.

:param dict_path: the main dictionary (word frequency tag).
:param hmm_path: the HMM model.
:param user_dict_path: user dictionaries joined by "|" or ";", or "".
:param idf_path: the idf table (word idf).
:param stop_word_path: the stop words, one per line.
:raises DataFileNotFoundError: (a RuntimeError and a FileNotFoundError) for a missing file.
:raises RuntimeError: for a file that fails another load check.)doc")
      .def(
          "cut",
          [](py::handle self, Sentence sentence, bool hmm) {
            return CutWithoutLock(self, std::move(sentence), false,
                                  [&](const Jieba& jieba, const std::string& s, auto& words) {
                                    jieba.mix_segment().Cut(s, words, hmm);
                                  });
          },
          py::arg("sentence"), py::arg("hmm") = true, R"doc(The words of the normal cut, each an exact slice of the sentence; the
interpreter lock is released while a long sentence is cut.

:param sentence: str, bytes or bytearray (UTF-8).
:param hmm: regroup runs of single characters with the HMM.)doc")
      .def(
          "cut_for_search",
          [](py::handle self, Sentence sentence, bool hmm) {
            return CutWithoutLock(self, std::move(sentence), true,
                                  [&](const Jieba& jieba, const std::string& s, auto& words) {
                                    jieba.query_segment().Cut(s, words, hmm);
                                  });
          },
          py::arg("sentence"), py::arg("hmm") = true, R"doc(The words of cut, each word of three or more characters preceded by its
two- and three-character dictionary words.

:param sentence: str, bytes or bytearray (UTF-8).
:param hmm: regroup runs of single characters with the HMM.)doc")
      .def(
          "cut_all",
          [](py::handle self, Sentence sentence) {
            return CutWithoutLock(self, std::move(sentence), true,
                                  [&](const Jieba& jieba, const std::string& s, auto& words) {
                                    jieba.full_segment().Cut(s, words);
                                  });
          },
          py::arg("sentence"), R"doc(Every dictionary word of two or more characters at every position, ordered by
start and end, and the characters no word covers.

:param sentence: str, bytes or bytearray (UTF-8).)doc")
      .def(
          "tokenize",
          [](py::handle self, Sentence sentence, const std::string& mode, bool hmm) {
            return TokenizeWithoutLock(self, std::move(sentence), ParseMode(mode), hmm);
          },
          py::arg("sentence"), py::arg("mode") = "default", py::arg("hmm") = true, R"doc(The words with their (word, start, end) offsets: characters of a str, bytes
of bytes or bytearray.

:param sentence: str, bytes or bytearray (UTF-8).
:param mode: "default" (cut), "search" (cut_for_search) or "full" (cut_all).
:param hmm: regroup runs of single characters with the HMM (not for "full").)doc")
      .def(
          "tag",
          [](py::handle self, Sentence sentence, bool hmm) {
            return TagWithoutLock(self, std::move(sentence), hmm);
          },
          py::arg("sentence"), py::arg("hmm") = true, R"doc(The words of cut with their part-of-speech tags: the dictionary's, or m
(numbers), eng (other ASCII words) and x.

:param sentence: str, bytes or bytearray (UTF-8).
:param hmm: regroup runs of single characters with the HMM.)doc")
      .def(
          "extract_keywords",
          [](py::handle self, Sentence sentence, TopK top_k, bool with_weights,
             const py::object& allowed_tags) {
            return ExtractKeywords(Initialized(self), std::move(sentence.bytes), top_k,
                                   with_weights, allowed_tags);
          },
          py::arg("sentence"), py::arg("top_k") = 20, py::arg("with_weights") = false,
          py::arg("allowed_tags") = py::none(), R"doc(TF-IDF keywords, best first (ties in byte order).

:param sentence: str, bytes or bytearray (UTF-8).
:param top_k: how many (None: all).
:param with_weights: give (word, weight) pairs.
:param allowed_tags: count only the words with one of these tags (None: all).)doc");
  DirectMethod<ByName<DirectCut<ListCut::kCut>>>::Install(cls, "cut");
  DirectMethod<ByName<DirectCut<ListCut::kSearch>>>::Install(cls, "cut_for_search");
  DirectMethod<ByName<DirectCut<ListCut::kFull>>>::Install(cls, "cut_all");
  DirectMethod<ByName<DirectTokenize>>::Install(cls, "tokenize");
  BindJiebaBatch(cls);
  BindJiebaCallsBatch(cls);
}

}  // namespace lumo::typing::text::pybind
