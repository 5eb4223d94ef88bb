// Arguments that the single and the batch calls of Jieba share, read with
// the interpreter lock held, and the cut each mode stands for.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "tokenizer/jieba/Jieba.hpp"

namespace lumo::typing::text::pybind {

using jieba::CutMode;

// The `mode` argument of a call: which cut's words it gives.
inline CutMode ParseMode(const std::string& name) {
  CutMode mode = CutMode::kDefault;
  if (jieba::ParseCutMode(name, mode)) return mode;
  throw pybind11::value_error("mode must be 'default', 'search' or 'full', not " +
                              pybind11::repr(pybind11::str(name)).cast<std::string>());
}

// The words of `mode`'s cut with their byte and rune offsets.
inline void CutWithOffsets(const jieba::Jieba& jieba, std::string_view sentence, CutMode mode,
                           bool hmm, std::vector<jieba::WordOffsets>& words) {
  jieba.Cut(sentence, words, mode, hmm);
}

// `top_k` of extract_keywords: None is every word, and so is any count
// beyond what a list could hold (a Python int of any size is taken).
struct TopK {
  std::optional<size_t> count;  // empty: every word
  bool negative = false;
};

inline size_t ParseTopK(const TopK& top_k) {
  if (top_k.negative) throw pybind11::value_error("top_k must be at least 0");
  return top_k.count ? *top_k.count : SIZE_MAX;
}

// `allowed_tags` of extract_keywords: None, or a collection of str.
inline std::optional<std::unordered_set<std::string>> ParseAllowedTags(
    const pybind11::object& allowed_tags) {
  if (allowed_tags.is_none()) return std::nullopt;
  if (PyUnicode_Check(allowed_tags.ptr()) || PyBytes_Check(allowed_tags.ptr())) {
    throw pybind11::type_error("allowed_tags must be a collection of tags, not one str");
  }
  std::unordered_set<std::string> tags;
  for (pybind11::handle tag : allowed_tags) {
    pybind11::detail::make_caster<std::string> text;
    if (!PyUnicode_Check(tag.ptr()) || !text.load(tag, false)) {
      throw pybind11::type_error("allowed_tags must hold str tags");
    }
    tags.insert(static_cast<std::string&>(text));
  }
  return tags;
}

// A new str of UTF-8 bytes, strictly decoded: bytes that are not UTF-8
// raise UnicodeDecodeError.
inline pybind11::str Utf8(std::string_view text) {
  PyObject* s = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
  if (s == nullptr) throw pybind11::error_already_set();
  return pybind11::reinterpret_steal<pybind11::str>(s);
}

// The list extract_keywords returns: words, or (word, weight) tuples.
inline pybind11::list KeywordList(const std::vector<jieba::KeywordExtractor::Keyword>& keywords,
                                  bool with_weights) {
  pybind11::list result(keywords.size());
  for (size_t i = 0; i < keywords.size(); ++i) {
    pybind11::object item = Utf8(keywords[i].word);
    if (with_weights) item = pybind11::make_tuple(item, keywords[i].weight);
    PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(i), item.release().ptr());
  }
  return result;
}

}  // namespace lumo::typing::text::pybind

namespace pybind11::detail {

template <>
struct type_caster<lumo::typing::text::pybind::TopK> {
  PYBIND11_TYPE_CASTER(lumo::typing::text::pybind::TopK, const_name("int | None"));

  bool load(handle src, bool convert) {
    value = {};
    if (src.is_none()) return true;
    // As the int caster: an int, or with conversions anything with
    // __index__; never a float.
    PyObject* given = src.ptr();
    if (PyFloat_Check(given) || (!PyLong_Check(given) && !(convert && PyIndex_Check(given)))) {
      return false;
    }
    object number = reinterpret_steal<object>(PyNumber_Index(src.ptr()));
    if (!number) {
      PyErr_Clear();
      return false;
    }
    int overflow = 0;
    const long long k = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (k == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      return false;
    }
    if (overflow < 0 || (overflow == 0 && k < 0)) {
      value.negative = true;
    } else if (overflow == 0) {
      value.count = static_cast<size_t>(k);
    }  // beyond 64 bits: every word
    return true;
  }
};

}  // namespace pybind11::detail
