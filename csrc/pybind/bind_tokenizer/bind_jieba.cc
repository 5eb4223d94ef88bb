#include "pybind/bind_tokenizer/bind_jieba.h"

#include <pybind11/stl.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <typeinfo>
#include <string>
#include <utility>
#include <vector>

#include "pybind/bind_tokenizer/bind_jieba_batch.h"
#include "pybind/bind_tokenizer/bind_jieba_source.h"
#include "tokenizer/jieba/Jieba.hpp"

namespace lumo::typing::text::pybind {

// The words of one cut, ready to become Python strings: each word is
// decoded as strict UTF-8 while the interpreter lock is released, so that
// with the lock held only the str objects are made and filled.
struct CutWords {
  // Marks a word that is not strict UTF-8; Python's own decoder then
  // raises the UnicodeDecodeError it always raised for it.
  static constexpr uint32_t kNotUtf8 = UINT32_MAX;

  struct Decoded {
    uint32_t first = 0;     // index of its first code point in code_points
    uint32_t length = 0;    // code points
    uint32_t max_char = 0;  // largest code point, or kNotUtf8
  };

  std::string sentence;
  std::vector<jieba::WordSpan> spans;
  std::vector<Decoded> words;  // one per span
  std::vector<uint32_t> code_points;

  void Decode() {
    words.resize(spans.size());
    code_points.clear();
    code_points.reserve(sentence.size());
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(sentence.data());
    for (size_t i = 0; i < spans.size(); ++i) {
      Decoded& word = words[i];
      word.first = static_cast<uint32_t>(code_points.size());
      word.max_char = DecodeStrict(bytes + spans[i].byte_offset, spans[i].byte_length);
      word.length = static_cast<uint32_t>(code_points.size()) - word.first;
    }
  }

 private:
  // Appends the code points of the n bytes at s and returns the largest,
  // or kNotUtf8 (leaving what it appended) where Python's strict decoder
  // would fail: a bad lead byte, a missing or bad continuation byte, an
  // overlong form, a surrogate, or a value above U+10FFFF.
  uint32_t DecodeStrict(const unsigned char* s, size_t n) {
    uint32_t max_char = 0;
    size_t i = 0;
    while (i < n) {
      const uint32_t b0 = s[i];
      uint32_t c;
      size_t len;
      uint32_t lo = 0x80, hi = 0xBF;  // range of the second byte
      if (b0 < 0x80) {
        c = b0;
        len = 1;
      } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        c = b0 & 0x1F;
        len = 2;
      } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        c = b0 & 0x0F;
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
      } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        c = b0 & 0x07;
        len = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
      } else {
        return kNotUtf8;
      }
      if (len > n - i) return kNotUtf8;
      for (size_t k = 1; k < len; ++k) {
        const uint32_t b = s[i + k];
        if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return kNotUtf8;
        c = c << 6 | (b & 0x3F);
      }
      code_points.push_back(c);
      if (c > max_char) max_char = c;
      i += len;
    }
    return max_char;
  }
};

}  // namespace lumo::typing::text::pybind

namespace lumo::typing::text::pybind {

// A path argument: a str (its UTF-8 bytes), bytes or bytearray (as they
// are), or an os.PathLike (its os.fspath, encoded as os.fsencode does).
struct PathArg {
  std::string bytes;
};

}  // namespace lumo::typing::text::pybind

namespace pybind11::detail {

template <>
struct type_caster<lumo::typing::text::pybind::PathArg> {
  PYBIND11_TYPE_CASTER(lumo::typing::text::pybind::PathArg,
                       const_name("Union[str, bytes, os.PathLike]"));

  bool load(handle src, bool convert) {
    object text = reinterpret_borrow<object>(src);
    const bool plain =
        PyUnicode_Check(src.ptr()) || PyBytes_Check(src.ptr()) || PyByteArray_Check(src.ptr());
    if (!plain) {
      if (!hasattr(src, "__fspath__")) return false;
      object path = reinterpret_steal<object>(PyOS_FSPath(src.ptr()));
      if (!path) {
        PyErr_Clear();
        return false;
      }
      if (PyUnicode_Check(path.ptr())) {
        text = reinterpret_steal<object>(PyUnicode_EncodeFSDefault(path.ptr()));
        if (!text) {
          PyErr_Clear();
          return false;
        }
      } else {
        text = path;
      }
    }
    make_caster<std::string> bytes;
    if (!bytes.load(text, convert)) return false;
    value.bytes = cast_op<std::string&&>(std::move(bytes));
    return true;
  }
};

// Makes the list of str of a cut, under the signature of the
// std::vector<std::string> conversion it replaces.
template <>
struct type_caster<lumo::typing::text::pybind::CutWords> {
  using Words = lumo::typing::text::pybind::CutWords;
  static constexpr auto name = make_caster<std::vector<std::string>>::name;

  static handle cast(const Words& src, return_value_policy, handle) {
    list result(src.words.size());
    for (size_t i = 0; i < src.words.size(); ++i) {
      const Words::Decoded& word = src.words[i];
      PyObject* text;
      if (word.max_char == Words::kNotUtf8) {
        text = PyUnicode_DecodeUTF8(src.sentence.data() + src.spans[i].byte_offset,
                                    static_cast<Py_ssize_t>(src.spans[i].byte_length), nullptr);
      } else {
        text = PyUnicode_New(static_cast<Py_ssize_t>(word.length),
                             static_cast<Py_UCS4>(word.max_char));
        if (text != nullptr) Fill(text, src.code_points.data() + word.first, word.length);
      }
      if (text == nullptr) throw error_already_set();
      PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(i), text);
    }
    return result.release();
  }

 private:
  static void Fill(PyObject* text, const uint32_t* code_points, size_t n) {
    void* data = PyUnicode_DATA(text);
    switch (PyUnicode_KIND(text)) {
      case PyUnicode_1BYTE_KIND: {
        Py_UCS1* out = static_cast<Py_UCS1*>(data);
        for (size_t k = 0; k < n; ++k) out[k] = static_cast<Py_UCS1>(code_points[k]);
        break;
      }
      case PyUnicode_2BYTE_KIND: {
        Py_UCS2* out = static_cast<Py_UCS2*>(data);
        for (size_t k = 0; k < n; ++k) out[k] = static_cast<Py_UCS2>(code_points[k]);
        break;
      }
      default:
        std::memcpy(data, code_points, n * sizeof(Py_UCS4));
        break;
    }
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

// Runs one cut without the interpreter lock. The sentence is already a
// native copy and the facade is read-only, so nothing Python is touched
// until the lock is back (the guard takes it back on every way out); the
// words become str objects only then, in the result's conversion.
template <typename Segment>
CutWords CutWithoutLock(const Segment& segment, std::string sentence) {
  CutWords words;
  words.sentence = std::move(sentence);
  {
    py::gil_scoped_release release;
    segment.Cut(words.sentence, words.spans, true);
    words.Decode();
  }
  return words;
}

}  // namespace

void BindJieba(py::module_& m) {
  py::class_<Jieba, std::shared_ptr<Jieba>> cls(m, "Jieba");
  cls
      .def(py::init([](const PathArg& dict_path, const PathArg& hmm_path,
                       const PathArg& user_dict_path, const PathArg& idf_path,
                       const PathArg& stop_word_path) {
             return MakeJieba(dict_path.bytes, hmm_path.bytes, user_dict_path.bytes,
                              idf_path.bytes, stop_word_path.bytes);
           }),
           py::arg("dict_path"), py::arg("hmm_path"), py::arg("user_dict_path"),
           py::arg("idf_path"), py::arg("stop_word_path"))
      .def(
          "cut",
          [](py::handle self, std::string sentence) {
            return CutWithoutLock(Initialized(self).mix_segment(), std::move(sentence));
          },
          py::arg("sentence"))
      .def(
          "cut_for_search",
          [](py::handle self, std::string sentence) {
            return CutWithoutLock(Initialized(self).query_segment(), std::move(sentence));
          },
          py::arg("sentence"));
  BindJiebaBatch(cls);
}

}  // namespace lumo::typing::text::pybind
