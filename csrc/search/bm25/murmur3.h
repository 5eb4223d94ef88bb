// MurmurHash3 x86_32 of a byte string: the stable 32-bit ids of hashed
// sparse vectors, equal on every machine and in every process, so that
// workers that share no vocabulary give a token the same id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lumo::typing::text {

namespace murmur3_detail {

inline uint32_t Rotl(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

inline uint32_t MixKey(uint32_t k) {
  k *= 0xcc9e2d51u;
  k = Rotl(k, 15);
  return k * 0x1b873593u;
}

}  // namespace murmur3_detail

// The blocks are read as little-endian 32-bit numbers whatever the
// machine's byte order, so that an id never depends on where it was made.
inline uint32_t Murmur3_32(std::string_view bytes, uint32_t seed = 0) {
  using murmur3_detail::MixKey;
  using murmur3_detail::Rotl;
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  const size_t blocks = n / 4;
  uint32_t h = seed;
  for (size_t i = 0; i < blocks; ++i) {
    const unsigned char* p = s + 4 * i;
    const uint32_t k = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                       static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    h ^= MixKey(k);
    h = Rotl(h, 13);
    h = h * 5 + 0xe6546b64u;
  }
  const unsigned char* tail = s + 4 * blocks;
  uint32_t k = 0;
  switch (n & 3) {
    case 3:
      k ^= static_cast<uint32_t>(tail[2]) << 16;
      [[fallthrough]];
    case 2:
      k ^= static_cast<uint32_t>(tail[1]) << 8;
      [[fallthrough]];
    case 1:
      k ^= tail[0];
      h ^= MixKey(k);
      break;
    default:
      break;
  }
  h ^= static_cast<uint32_t>(n);
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

}  // namespace lumo::typing::text
