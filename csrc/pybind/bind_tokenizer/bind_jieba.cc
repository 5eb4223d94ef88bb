#include "pybind/bind_tokenizer/bind_jieba.h"

#include <pybind11/stl.h>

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
#include "pybind/fs_path.h"
#include "tokenizer/jieba/Jieba.hpp"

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
    } else if (word.length == 1 && (word.max_char < 256 || share != nullptr)) {
      const uint32_t c = Words::FirstCodePoint(reinterpret_cast<const unsigned char*>(bytes),
                                               word.byte_length);
      if (c < 256) return Checked(PyUnicode_FromOrdinal(static_cast<int>(c)));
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

 private:
  static PyObject* Checked(PyObject* text) {
    if (text == nullptr) throw error_already_set();
    return text;
  }

  // Decodes the n bytes at s, strict UTF-8, into text.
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

namespace {

// Sentences of fewer bytes than this are cut with the interpreter lock
// held. Such a cut takes a few microseconds, and threads that give the lock
// up and take it back around that little work queue on the lock and run
// slower together than one thread alone; from about this size on, the cut
// outweighs the hand-over and threads gain by it (docs/performance-calls.md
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
  BindJiebaBatch(cls);
  BindJiebaCallsBatch(cls);
}

}  // namespace lumo::typing::text::pybind
