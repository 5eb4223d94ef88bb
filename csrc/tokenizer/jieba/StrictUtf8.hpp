// Strict UTF-8: the rules of Python's own decoder, for the places that must
// accept exactly what it accepts.
//
// Thread rules: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <tmmintrin.h>
#define LUMOTEXT_STRICT_UTF8_SSSE3 1
#endif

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

// Offset of the first byte of s[0, n) at which strict decoding fails, or
// SIZE_MAX; `start` must be where a sequence starts.
inline size_t FirstInvalidUtf8From(const unsigned char* s, size_t n, size_t start) {
  size_t i = start;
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
  return SIZE_MAX;
}

#ifdef LUMOTEXT_STRICT_UTF8_SSSE3
namespace strict_utf8 {

// What a byte pair (and the bytes before it) can break; a pair is bad when
// the tables of its first byte's high and low halves and of its second
// byte's high half share a bit. Two continuation bytes in a row are the one
// case that is only bad where no lead two or three bytes back asks for
// them, which the bit TWO_CONTS leaves to the caller.
constexpr uint8_t TOO_SHORT = 1 << 0;   // a lead not followed by a continuation
constexpr uint8_t TOO_LONG = 1 << 1;    // ASCII followed by a continuation
constexpr uint8_t OVERLONG_3 = 1 << 2;  // E0 80..9F
constexpr uint8_t TOO_LARGE = 1 << 3;   // F4 90..BF, F5..FF 90..BF
constexpr uint8_t SURROGATE = 1 << 4;   // ED A0..BF
constexpr uint8_t OVERLONG_2 = 1 << 5;  // C0, C1
constexpr uint8_t TOO_LARGE_1000 = 1 << 6;  // F5..FF 80..8F
constexpr uint8_t OVERLONG_4 = 1 << 6;      // F0 80..8F
constexpr uint8_t TWO_CONTS = 1 << 7;
constexpr uint8_t CARRY = TOO_SHORT | TOO_LONG | TWO_CONTS;

// The checked bytes end at `at` with nothing found: complete sequences,
// then at most three bytes of one that goes on. Where the next check must
// start: that sequence's lead, or `at`.
inline size_t ResumeAt(const unsigned char* s, size_t at) {
  for (size_t back = 1; back <= 3 && back <= at; ++back) {
    const unsigned char b = s[at - back];
    if (b < 0x80) return at;
    if (b >= 0xC0) {
      const size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
      return len > back ? at - back : at;
    }
  }
  return at;
}

// Checks s[0, n) 64 bytes at a time and stops before the first 64 bytes
// in which a fault shows (or the last, shorter, ones); returns where a
// byte-wise check must go on, a sequence start at or before that point.
__attribute__((target("ssse3"))) inline size_t CheckedPrefix(const unsigned char* s, size_t n) {
  const __m128i first_high = _mm_setr_epi8(
      TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG,
      static_cast<char>(TWO_CONTS), static_cast<char>(TWO_CONTS), static_cast<char>(TWO_CONTS),
      static_cast<char>(TWO_CONTS), TOO_SHORT | OVERLONG_2, TOO_SHORT,
      TOO_SHORT | OVERLONG_3 | SURROGATE, TOO_SHORT | TOO_LARGE | TOO_LARGE_1000 | OVERLONG_4);
  constexpr uint8_t LARGE = CARRY | TOO_LARGE | TOO_LARGE_1000;
  const __m128i first_low = _mm_setr_epi8(
      static_cast<char>(CARRY | OVERLONG_3 | OVERLONG_2 | OVERLONG_4),
      static_cast<char>(CARRY | OVERLONG_2), static_cast<char>(CARRY), static_cast<char>(CARRY),
      static_cast<char>(CARRY | TOO_LARGE), static_cast<char>(LARGE), static_cast<char>(LARGE),
      static_cast<char>(LARGE), static_cast<char>(LARGE), static_cast<char>(LARGE),
      static_cast<char>(LARGE), static_cast<char>(LARGE), static_cast<char>(LARGE),
      static_cast<char>(LARGE | SURROGATE), static_cast<char>(LARGE), static_cast<char>(LARGE));
  constexpr uint8_t CONT = TOO_LONG | OVERLONG_2 | TWO_CONTS;
  const __m128i second_high = _mm_setr_epi8(
      TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT,
      static_cast<char>(CONT | OVERLONG_3 | TOO_LARGE_1000 | OVERLONG_4),
      static_cast<char>(CONT | OVERLONG_3 | TOO_LARGE),
      static_cast<char>(CONT | SURROGATE | TOO_LARGE),
      static_cast<char>(CONT | SURROGATE | TOO_LARGE), TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT);
  const __m128i low_half = _mm_set1_epi8(0x0F);
  const __m128i third_lead = _mm_set1_epi8(static_cast<char>(0xE0 - 0x80));
  const __m128i fourth_lead = _mm_set1_epi8(static_cast<char>(0xF0 - 0x80));
  const __m128i high_bit = _mm_set1_epi8(static_cast<char>(0x80));
  __m128i before = _mm_setzero_si128();
  size_t at = 0;
  for (; at + 64 <= n; at += 64) {
    __m128i faults = _mm_setzero_si128();
    __m128i last = before;
    for (size_t k = 0; k < 64; k += 16) {
      const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at + k));
      const __m128i prev1 = _mm_alignr_epi8(in, last, 15);
      const __m128i prev2 = _mm_alignr_epi8(in, last, 14);
      const __m128i prev3 = _mm_alignr_epi8(in, last, 13);
      const __m128i pair = _mm_and_si128(
          _mm_and_si128(
              _mm_shuffle_epi8(first_high, _mm_and_si128(_mm_srli_epi16(prev1, 4), low_half)),
              _mm_shuffle_epi8(first_low, _mm_and_si128(prev1, low_half))),
          _mm_shuffle_epi8(second_high, _mm_and_si128(_mm_srli_epi16(in, 4), low_half)));
      // Third and fourth bytes of a sequence: two or three bytes after a
      // lead of three or four.
      const __m128i wanted = _mm_and_si128(
          _mm_or_si128(_mm_subs_epu8(prev2, third_lead), _mm_subs_epu8(prev3, fourth_lead)),
          high_bit);
      faults = _mm_or_si128(faults, _mm_xor_si128(pair, wanted));
      last = in;
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(faults, _mm_setzero_si128())) != 0xFFFF) break;
    before = last;
  }
  return ResumeAt(s, at);
}

inline bool HaveSsse3() {
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
}

}  // namespace strict_utf8
#endif

// Offset of the first byte of s[0, n) at which strict decoding fails, or
// SIZE_MAX: FirstInvalidUtf8From(s, n, 0), 16 bytes at a step where the
// processor can.
inline size_t FirstInvalidUtf8(const unsigned char* s, size_t n) {
  size_t start = 0;
#ifdef LUMOTEXT_STRICT_UTF8_SSSE3
  if (n >= 64 && strict_utf8::HaveSsse3()) start = strict_utf8::CheckedPrefix(s, n);
#endif
  return FirstInvalidUtf8From(s, n, start);
}

}  // namespace lumo::typing::text::jieba
