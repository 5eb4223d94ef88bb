#include "pybind/bind_tokenizer/bind_jieba.h"

#include <pybind11/stl.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pybind/bind_tokenizer/bind_jieba_batch.h"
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

namespace pybind11::detail {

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
      .def(py::init<const std::string&, const std::string&, const std::string&,
                    const std::string&, const std::string&>(),
           py::arg("dict_path"), py::arg("hmm_path"), py::arg("user_dict_path"),
           py::arg("idf_path"), py::arg("stop_word_path"))
      .def(
          "cut",
          [](const Jieba& self, std::string sentence) {
            return CutWithoutLock(self.mix_segment(), std::move(sentence));
          },
          py::arg("sentence"))
      .def(
          "cut_for_search",
          [](const Jieba& self, std::string sentence) {
            return CutWithoutLock(self.query_segment(), std::move(sentence));
          },
          py::arg("sentence"));
  BindJiebaBatch(cls);
}

}  // namespace lumo::typing::text::pybind
