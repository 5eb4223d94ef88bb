// The words of a cut as spans of its sentence, decoded as strict UTF-8
// with the rules of Python's bytes.decode("utf-8"), so that the binding
// fills str objects without asking the interpreter to decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tokenizer/jieba/StrictUtf8.hpp"
#include "tokenizer/jieba/Unicode.hpp"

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
      uint32_t c = s[i];
      size_t len = 1;
      if (c >= 0x80) {
        len = jieba::StrictSequence(s + i, n - i, c);
        if (len == 0) return kNotUtf8;
      }
      code_points.push_back(c);
      if (c > max_char) max_char = c;
      i += len;
    }
    return max_char;
  }
};

}  // namespace lumo::typing::text::pybind
