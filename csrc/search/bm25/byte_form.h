#pragma once

// The little-endian byte forms in which the encoder's statistics are
// pickled: writers append fixed-width fields, a reader takes them back
// front to back.

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lumo::typing::text {

inline void PutBits(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

inline void PutDouble(std::string& out, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  PutBits(out, bits, 8);
}

// Reads a byte form front to back; a read past its end throws
// std::invalid_argument with the reader's message.
class ByteReader {
 public:
  ByteReader(std::string_view bytes, const char* invalid) : rest_(bytes), invalid_(invalid) {}

  uint64_t Bits(int bytes) {
    const std::string_view raw = Take(static_cast<size_t>(bytes));
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
      value |= static_cast<uint64_t>(static_cast<unsigned char>(raw[i])) << (8 * i);
    }
    return value;
  }
  double Double() {
    const uint64_t bits = Bits(8);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  std::string_view Take(size_t n) {
    if (n > rest_.size()) throw std::invalid_argument(invalid_);
    const std::string_view taken = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return taken;
  }
  size_t left() const { return rest_.size(); }

 private:
  std::string_view rest_;
  const char* invalid_;
};

}  // namespace lumo::typing::text
