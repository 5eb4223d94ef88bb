// Runes, decoded sentences and words.
//
// Every text the engine touches is decoded from UTF-8 into runes first; the
// segmenters cut rune ranges, and the ranges become words again by slicing
// the input bytes at the offsets recorded while decoding, so every word is
// an exact byte slice of its sentence.
//
// The decoder is lenient: continuation bytes contribute their low six bits
// without being checked, overlong forms and surrogates are accepted, and a
// byte 0x80-0xC1 in lead position starts a two-byte sequence. Decoding fails
// only on a lead byte 0xF8-0xFF, on a sequence cut short by the end of the
// text, or on a text of 2^32 bytes or more (offsets are 32-bit). It never
// logs; callers say what failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "tokenizer/jieba/limonp/LocalVector.hpp"

namespace lumo::typing::text::jieba {

using limonp::LocalVector;
using limonp::LOCAL_VECTOR_BUFFER_SIZE;

// One decoded rune and where it came from in the decoded byte string.
struct RuneStr {
  uint32_t rune = 0;
  uint32_t byte_offset = 0;
  uint32_t byte_length = 0;  // 1 to 4
  uint32_t rune_offset = 0;  // index in the decoded sequence
  uint32_t rune_count = 0;   // runes this record stands for; 1 from the decoder
};

// A decoded rune and the offset of its first byte: all that the sentence
// cut keeps per rune. The decoded sentence ends in one more record whose
// byte_offset is the text's length, so a rune's bytes end where the next
// record's begin; its rune offset is its index.
struct RunePos {
  uint32_t rune = 0;
  uint32_t byte_offset = 0;
};

typedef LocalVector<RuneStr> RuneStrArray;  // a decoded sentence
typedef LocalVector<uint32_t> Unicode;       // a rune sequence

// A word as the first and last (inclusive) rune of a decoded sentence; valid
// only while that sentence is alive and unchanged.
struct WordRange {
  const RuneStr* first;
  const RuneStr* last;
  WordRange(const RuneStr* f, const RuneStr* l) : first(f), last(l) {}
  size_t Length() const { return static_cast<size_t>(last - first) + 1; }
};

// A word as returned to callers: its bytes, copied from the sentence.
struct Word {
  std::string text;
  uint32_t byte_offset = 0;
  uint32_t rune_offset = 0;
  uint32_t rune_count = 0;
};

// A word as the byte range of its sentence: the bytes a Word's text copies.
struct WordSpan {
  uint32_t byte_offset = 0;
  uint32_t byte_length = 0;
};

// Decodes the sequence that starts at s, with left >= 1 bytes available
// (with kChecked false, at least four, so that no sequence is cut short).
// Returns its length in bytes (1 to 4) and sets rune, or 0 when it does
// not decode.
template <bool kChecked>
inline uint32_t DecodeRune(const unsigned char* s, size_t left, uint32_t& rune) {
  const uint32_t b0 = s[0];
  if (b0 < 0x80) {
    rune = b0;
    return 1;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {  // first: most of the text this cuts
    if (kChecked && left < 3) return 0;
    rune = (b0 & 0x0F) << 12 | (s[1] & 0x3Fu) << 6 | (s[2] & 0x3Fu);
    return 3;
  }
  if (b0 <= 0xDF) {
    if (kChecked && left < 2) return 0;
    rune = (b0 & 0x1F) << 6 | (s[1] & 0x3Fu);
    return 2;
  }
  if (b0 <= 0xF7) {
    if (kChecked && left < 4) return 0;
    rune = (b0 & 0x07) << 18 | (s[1] & 0x3Fu) << 12 | (s[2] & 0x3Fu) << 6 | (s[3] & 0x3Fu);
    return 4;
  }
  return 0;
}

// The checked form, for any number of bytes left.
inline uint32_t DecodeOneRune(const unsigned char* s, size_t left, uint32_t& rune) {
  return DecodeRune<true>(s, left, rune);
}

// Writes the UTF-8 form of `rune` (below 0x110000) at `to`, which has room
// for four bytes; returns the end of what it wrote.
inline char* EncodeRune(uint32_t rune, char* to) {
  if (rune < 0x80) {
    *to++ = static_cast<char>(rune);
  } else if (rune < 0x800) {
    *to++ = static_cast<char>(0xC0 | rune >> 6);
    *to++ = static_cast<char>(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    *to++ = static_cast<char>(0xE0 | rune >> 12);
    *to++ = static_cast<char>(0x80 | (rune >> 6 & 0x3F));
    *to++ = static_cast<char>(0x80 | (rune & 0x3F));
  } else {
    *to++ = static_cast<char>(0xF0 | rune >> 18);
    *to++ = static_cast<char>(0x80 | (rune >> 12 & 0x3F));
    *to++ = static_cast<char>(0x80 | (rune >> 6 & 0x3F));
    *to++ = static_cast<char>(0x80 | (rune & 0x3F));
  }
  return to;
}

// Marks a text that does not decode, for DecodeRunesInto.
const size_t DECODE_FAILED = SIZE_MAX;

inline void PutRune(RuneStr* out, uint32_t rune, uint32_t byte_offset, uint32_t byte_length,
                    uint32_t rune_offset) {
  new (out) RuneStr{rune, byte_offset, byte_length, rune_offset, 1};
}
inline void PutRune(RunePos* out, uint32_t rune, uint32_t byte_offset, uint32_t, uint32_t) {
  new (out) RunePos{rune, byte_offset};
}

// Decodes len bytes (less than 2^32) into out, one record (RuneStr or
// RunePos) per rune, each written once in place, and calls on_rune(rune, k)
// for the k-th rune as it is decoded. out must have room for len elements,
// the most runes len bytes can hold. Returns the number of runes, or
// DECODE_FAILED (with out partly written) where DecodeRunesInString fails.
// on_rune is worked on as a local copy, which the compiler keeps in
// registers (the caller's object could be written by every store to out),
// and copied back at the end.
template <class Rune, class OnRune>
size_t DecodeRunesInto(const char* s, size_t len, Rune* out, OnRune& on_rune_out) {
  OnRune on_rune = on_rune_out;  // on failure the caller's is left as it was
  const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(s);
  size_t k = 0;
  size_t i = 0;
  // While four bytes are left, the lead byte alone decides.
  for (; i + 4 <= len; ++k) {
    uint32_t rune = 0;
    const uint32_t n = DecodeRune<false>(bytes + i, len - i, rune);
    if (n == 0) return DECODE_FAILED;
    PutRune(out + k, rune, static_cast<uint32_t>(i), n, static_cast<uint32_t>(k));
    on_rune(rune, k);
    i += n;
  }
  for (; i < len; ++k) {
    uint32_t rune = 0;
    const uint32_t n = DecodeOneRune(bytes + i, len - i, rune);
    if (n == 0) return DECODE_FAILED;
    PutRune(out + k, rune, static_cast<uint32_t>(i), n, static_cast<uint32_t>(k));
    on_rune(rune, k);
    i += n;
  }
  on_rune_out = on_rune;
  return k;
}

// The same without a call per rune.
struct IgnoreRunes {
  void operator()(uint32_t, size_t) const {}
};
template <class Rune>
size_t DecodeRunesInto(const char* s, size_t len, Rune* out) {
  IgnoreRunes nothing;
  return DecodeRunesInto(s, len, out, nothing);
}

// Decodes len bytes into one RuneStr per rune. True on success; on failure
// false with runes empty. Texts of 34 bytes or more reserve len / 2
// elements up front.
inline bool DecodeRunesInString(const char* s, size_t len, RuneStrArray& runes) {
  runes.clear();
  if (len > UINT32_MAX) return false;
  if (len / 2 > LOCAL_VECTOR_BUFFER_SIZE) runes.reserve(len / 2);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(s);
  uint32_t rune_offset = 0;
  for (size_t i = 0; i < len; ++rune_offset) {
    RuneStr rs;
    const uint32_t n = DecodeOneRune(bytes + i, len - i, rs.rune);
    if (n == 0) {
      runes.clear();
      return false;
    }
    rs.byte_offset = static_cast<uint32_t>(i);
    rs.byte_length = n;
    rs.rune_offset = rune_offset;
    rs.rune_count = 1;
    runes.push_back(rs);
    i += n;
  }
  return true;
}

// The same decoding, keeping the rune values only; same failure contract.
// Runs of more than 16 runes end with a heap block of exactly their size.
inline bool DecodeRunesInString(const char* s, size_t len, Unicode& unicode) {
  unicode.clear();
  if (len > UINT32_MAX) return false;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(s);
  for (size_t i = 0; i < len;) {
    uint32_t rune = 0;
    const uint32_t n = DecodeOneRune(bytes + i, len - i, rune);
    if (n == 0) {
      unicode.clear();
      return false;
    }
    unicode.push_back(rune);
    i += n;
  }
  if (unicode.size() > LOCAL_VECTOR_BUFFER_SIZE && unicode.capacity() != unicode.size()) {
    Unicode exact;
    exact.reserve(unicode.size());
    for (const uint32_t rune : unicode) exact.push_back(rune);
    unicode = std::move(exact);
  }
  return true;
}

inline bool DecodeRunesInString(const std::string& s, RuneStrArray& runes) {
  return DecodeRunesInString(s.data(), s.size(), runes);
}

inline bool DecodeRunesInString(const std::string& s, Unicode& unicode) {
  return DecodeRunesInString(s.data(), s.size(), unicode);
}

// Appends one Word per range, in order; words is not cleared. s must be the
// very byte string whose decoded sentence the ranges point into.
inline void GetWordsFromWordRanges(const std::string& s, const std::vector<WordRange>& wrs,
                                   std::vector<Word>& words) {
  for (const WordRange& wr : wrs) {
    const RuneStr& f = *wr.first;
    const RuneStr& l = *wr.last;
    Word w;
    w.text = s.substr(f.byte_offset, l.byte_offset + l.byte_length - f.byte_offset);
    w.byte_offset = f.byte_offset;
    w.rune_offset = f.rune_offset;
    w.rune_count = l.rune_offset + l.rune_count - f.rune_offset;
    words.push_back(std::move(w));
  }
}

// texts becomes the words' texts, one per word, in order.
inline void GetTextsFromWords(const std::vector<Word>& words, std::vector<std::string>& texts) {
  texts.resize(words.size());
  for (size_t i = 0; i < words.size(); ++i) texts[i] = words[i].text;
}

}  // namespace lumo::typing::text::jieba
