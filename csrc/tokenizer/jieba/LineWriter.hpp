// LineWriter: blocks of text lines in, blocks of cut lines out, in the form
// the command line prints them: the words of each line joined by a
// delimiter or written as a JSON array of strings, one output line per
// input line.
//
// Lines are split as a binary file is read line by line: at each '\n'; a
// line that ends in '\n' loses it and one '\r' before it; a last line
// without '\n' is a line when it is not empty. Output lines always end in
// '\n'. The JSON form is that of Python's json.dumps(words,
// ensure_ascii=False): ", " between strings, and inside them '"', '\\' and
// the characters below U+0020 escaped ("\n", "\r", "\t", "\b", "\f", others
// "\u00xx").
//
// Thread rules: the functions here are pure functions of their arguments;
// a LineOutput and its ByteBuffer belong to one thread at a time; a
// LineFormat is read-only while lines are written with it.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tokenizer/jieba/StrictUtf8.hpp"
#include "tokenizer/jieba/Unicode.hpp"

namespace lumo::typing::text::jieba {

struct LineFormat {
  std::string delimiter = " ";  // between words, unless json
  bool json = false;            // a JSON array of strings per line
  bool keep_blanks = false;     // keep the words made of whitespace only
};

// Appends the lines of `block` to `lines` (views into block).
inline void SplitLines(std::string_view block, std::vector<std::string_view>& lines) {
  size_t begin = 0;
  while (begin < block.size()) {
    const void* found = std::memchr(block.data() + begin, '\n', block.size() - begin);
    if (found == nullptr) {
      lines.push_back(block.substr(begin));
      return;
    }
    const size_t end = static_cast<size_t>(static_cast<const char*>(found) - block.data());
    size_t length = end - begin;
    if (length > 0 && block[end - 1] == '\r') --length;
    lines.push_back(block.substr(begin, length));
    begin = end + 1;
  }
}

// Offset of the first byte of `text` at which strict UTF-8 decoding fails
// (a bad lead byte, a missing or bad continuation byte, an overlong form, a
// surrogate, a value above U+10FFFF), or std::string_view::npos. Lines
// joined by line feeds fail at the first byte where their first bad line
// fails, so a block of lines may be checked whole.
inline size_t FirstInvalidUtf8(std::string_view text) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time: the common case of Latin text and markup.
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, s + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    uint32_t rune = 0;
    const size_t len = StrictSequence(s + i, n - i, rune);
    if (len == 0) return i;
    i += len;
  }
  return std::string_view::npos;
}

// Python's whitespace: what str.isspace() accepts, character by character.
inline bool IsWhitespaceRune(uint32_t c) {
  if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

namespace line_writer {

// True for a word of whitespace characters only, decoded rune by rune.
[[gnu::noinline]] inline bool AllWhitespace(const unsigned char* s, size_t size) {
  for (size_t i = 0; i < size;) {
    uint32_t rune = 0;
    const uint32_t n = DecodeOneRune(s + i, size - i, rune);
    if (n == 0 || !IsWhitespaceRune(rune)) return false;
    i += n;
  }
  return true;
}

}  // namespace line_writer

// True for a non-empty word of whitespace characters only. The word must be
// strict UTF-8. Whitespace starts with an ASCII blank or one of three lead
// bytes: almost every word is told at its first byte, inline, and only the
// others are decoded.
inline bool IsBlankWord(std::string_view word) {
  if (word.empty()) return false;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(word.data());
  if (s[0] < 0x80 ? !IsWhitespaceRune(s[0]) : s[0] != 0xC2 && (s[0] < 0xE1 || s[0] > 0xE3)) {
    return false;
  }
  return line_writer::AllWhitespace(s, word.size());
}

// Writes `word` as a JSON string at `to`, which has room for
// JsonStringBound(word.size()) bytes; returns the end of what it wrote.
inline char* WriteJsonString(std::string_view word, char* to) {
  static const char kHex[] = "0123456789abcdef";
  *to++ = '"';
  size_t plain = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < word.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(word[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    std::memcpy(to, word.data() + plain, i - plain);
    to += i - plain;
    plain = i + 1;
    *to++ = '\\';
    switch (c) {
      case '"': *to++ = '"'; break;
      case '\\': *to++ = '\\'; break;
      case '\n': *to++ = 'n'; break;
      case '\r': *to++ = 'r'; break;
      case '\t': *to++ = 't'; break;
      case '\b': *to++ = 'b'; break;
      case '\f': *to++ = 'f'; break;
      default: {
        const char escape[] = {'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        std::memcpy(to, escape, sizeof(escape));
        to += sizeof(escape);
      }
    }
  }
  std::memcpy(to, word.data() + plain, word.size() - plain);
  to += word.size() - plain;
  *to++ = '"';
  return to;
}

// The most bytes the JSON string of a word of n bytes takes: every byte
// escaped as \u00xx, and the quotes.
constexpr size_t JsonStringBound(size_t n) { return 6 * n + 2; }

// Appends `word` as a JSON string.
inline void AppendJsonString(std::string_view word, std::string& out) {
  const size_t at = out.size();
  out.resize(at + JsonStringBound(word.size()));
  out.resize(static_cast<size_t>(WriteJsonString(word, &out[at]) - out.data()));
}

// Appends `value` as Python's repr() writes a float, the form json.dumps
// gives it: the shortest digits that read back as the same double, in
// fixed notation ("0.25", "3.0") when the decimal exponent is from -4 to
// 15 and in exponent notation ("1e-05", "1.5e+16") otherwise. Infinities
// and NaN are written "null", as JSON has none.
inline void AppendFloatRepr(double value, std::string& out) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  char buffer[32];
  const double magnitude = std::fabs(value);
  if (magnitude >= 1e-4 && magnitude < 1e16) {
    // The fixed range: the shortest digits in fixed notation are Python's.
    // The plain conversion gives them unless the exponent form is shorter.
    const char* end = std::to_chars(buffer, buffer + sizeof(buffer), value).ptr;
    size_t size = static_cast<size_t>(end - buffer);
    if (std::memchr(buffer, 'e', size) != nullptr) {
      end = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed).ptr;
      size = static_cast<size_t>(end - buffer);
    }
    out.append(buffer, size);
    if (std::memchr(buffer, '.', size) == nullptr) out.append(".0");
    return;
  }
  if (magnitude == 0.0) {
    out.append(std::signbit(value) ? "-0.0" : "0.0");
    return;
  }
  // The exponent range: the shortest digits as d[.ddd]e[+-]xx, the
  // exponent written with two digits at least.
  const char* end = std::to_chars(buffer, buffer + sizeof(buffer), value,
                                  std::chars_format::scientific).ptr;
  const char* e = static_cast<const char*>(std::memchr(buffer, 'e', static_cast<size_t>(end - buffer)));
  out.append(buffer, static_cast<size_t>(e - buffer) + 2);  // through the sign
  if (end - e == 3) out.push_back('0');
  out.append(e + 2, static_cast<size_t>(end - e - 2));
}

// A growable run of bytes whose room is not written before it is used:
// lines are written into it in place, so clearing room first would cost a
// pass over every output byte.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(ByteBuffer&&) = default;
  ByteBuffer& operator=(ByteBuffer&&) = default;

  const char* data() const { return data_.get(); }
  size_t size() const { return size_; }
  void clear() { size_ = 0; }

  // Where the next bytes go, with room for n of them at least (up to
  // Limit()); End() then marks where the written ones end.
  char* Room(size_t n) {
    if (capacity_ - size_ < n) Grow(size_ + n);
    return data_.get() + size_;
  }
  char* Limit() { return data_.get() + capacity_; }
  void End(const char* end) { size_ = static_cast<size_t>(end - data_.get()); }

 private:
  void Grow(size_t need) {
    const size_t capacity = std::max(need, 2 * capacity_);
    std::unique_ptr<char[]> data(new char[capacity]);
    if (size_ > 0) std::memcpy(data.get(), data_.get(), size_);
    data_ = std::move(data);
    capacity_ = capacity;
  }

  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Output lines written as a cut hands out the words of each line, so that
// no list of the line's words is kept: an output of the segmenters'
// sentence cut (clear, reserve, push_back of a WordSpan). Between
// Begin(line) and End() every word pushed is a byte range of that line, in
// order.
class LineOutput {
 public:
  // The lines are views of bytes that may be read up to `readable_end`;
  // words that end 16 bytes or more before it are copied 16 bytes at a
  // time.
  LineOutput(const LineFormat& format, const char* readable_end, ByteBuffer buffer = ByteBuffer())
      : buffer_(std::move(buffer)),
        delimiter_(format.json ? std::string_view(", ") : std::string_view(format.delimiter)),
        readable_end_(readable_end),
        json_(format.json),
        keep_blanks_(format.keep_blanks) {}

  // Room for n bytes of lines, made at once.
  void Reserve(size_t n) { buffer_.Room(n); }

  void Begin(std::string_view line) {
    line_ = line.data();
    first_ = true;
    to_ = buffer_.Room(1 + kSlack);
    room_end_ = buffer_.Limit();
    if (json_) *to_++ = '[';
  }

  void End() {
    Need(2);
    if (json_) *to_++ = ']';
    *to_++ = '\n';
    buffer_.End(to_);
  }

  // The cut frame's calls: push_back makes room as it goes.
  void clear() {}
  void reserve(size_t) {}

  // Called for every word: the JSON form and the growth are out of line.
  void push_back(WordSpan span) {
    const char* word = line_ + span.byte_offset;
    const size_t n = span.byte_length;
    if (!keep_blanks_ && IsBlankWord(std::string_view(word, n))) return;
    if (json_) {
      PushJson(word, n);
      return;
    }
    Need(delimiter_.size() + n);
    if (!first_) {
      if (delimiter_.size() == 1) {
        *to_++ = delimiter_[0];
      } else {
        std::memcpy(to_, delimiter_.data(), delimiter_.size());
        to_ += delimiter_.size();
      }
    }
    first_ = false;
    if (n <= 16 && readable_end_ - word >= 16) {
      // Most words: one 16-byte move, its excess inside the slack.
      std::memcpy(to_, word, 16);
    } else {
      std::memcpy(to_, word, n);
    }
    to_ += n;
  }

  // The lines written, with the buffer's storage.
  ByteBuffer Take() { return std::move(buffer_); }

 private:
  // Room kept past what a write needs, for the 16-byte moves.
  static constexpr size_t kSlack = 16;

  // Makes room for n more bytes (and the slack) at to_.
  void Need(size_t n) {
    if (static_cast<size_t>(room_end_ - to_) < n + kSlack) Grow(n);
  }
  [[gnu::noinline]] void Grow(size_t n) {
    buffer_.End(to_);
    to_ = buffer_.Room(n + kSlack);
    room_end_ = buffer_.Limit();
  }

  [[gnu::noinline]] void PushJson(const char* word, size_t n) {
    Need(2 + JsonStringBound(n));
    if (!first_) {
      to_[0] = ',';
      to_[1] = ' ';
      to_ += 2;
    }
    first_ = false;
    to_ = WriteJsonString(std::string_view(word, n), to_);
  }

  ByteBuffer buffer_;
  const std::string_view delimiter_;
  const char* const readable_end_;
  const bool json_;
  const bool keep_blanks_;
  const char* line_ = nullptr;
  bool first_ = true;
  char* to_ = nullptr;        // where the line goes on
  char* room_end_ = nullptr;  // end of the room made for it
};

}  // namespace lumo::typing::text::jieba
