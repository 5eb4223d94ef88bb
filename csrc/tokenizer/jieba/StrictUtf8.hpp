// Strict UTF-8: the rules of Python's own decoder, for the places that must
// accept exactly what it accepts.
//
// Thread rules: a pure function.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumo::typing::text::jieba {

// The sequence that starts at s with a byte of 0x80 or more, n >= 1 bytes
// being available: its length (2 to 4) with its code point in `rune`, or 0
// where a strict decoder fails (a bad lead byte, a missing or bad
// continuation byte, an overlong form, a surrogate, a value above
// U+10FFFF).
inline size_t StrictSequence(const unsigned char* s, size_t n, uint32_t& rune) {
  const uint32_t b0 = s[0];
  // Three bytes, most of the text checked, written out: no loop, the
  // continuation bytes tested together.
  if (b0 >= 0xE0 && b0 <= 0xEF && n >= 3) {
    const uint32_t b1 = s[1];
    const uint32_t b2 = s[2];
    const uint32_t lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const uint32_t hi = b0 == 0xED ? 0x9F : 0xBF;
    if (b1 < lo || b1 > hi || (b2 & 0xC0) != 0x80) return 0;
    rune = (b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F);
    return 3;
  }
  uint32_t c;
  size_t len;
  uint32_t lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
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
    return 0;
  }
  if (len > n) return 0;
  for (size_t k = 1; k < len; ++k) {
    const uint32_t b = s[k];
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
    c = c << 6 | (b & 0x3F);
  }
  rune = c;
  return len;
}

}  // namespace lumo::typing::text::jieba
