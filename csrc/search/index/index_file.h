// The sparse index file: the Postings layout behind a fixed header, all
// little-endian, every section starting on an 8-byte boundary.
//
//   offset  size  field
//        0     8  magic "LUMOSPIX"
//        8     4  format version, 1
//       12     4  flags, 0
//       16     8  document count D (at most 2^32 - 1)
//       24     8  term count T
//       32     8  posting count V
//       40     8  id byte count B
//       48     8  checksum of the whole file, this field read as 0
//       56     8  reserved, 0
//       64   32T  term table: per term uint32 term, uint32 count,
//                 uint32 last document id, float32 largest value,
//                 uint64 offset of its ids in the id bytes,
//                 uint64 offset of its values
//            4V   values (float32), zero-padded to a multiple of 8 bytes
//             B   ids (LEB128 gaps, see postings.h), zero-padded likewise
//
// The checksum runs over the file's 8-byte little-endian words w, its own
// field taken as 0:
// h = 0xcbf29ce484222325, then for each w: h = ((h ^ w) * 0x100000001b3),
// h ^= h >> 32.
//
// Opening checks all of it: the size, the sections, every term's entry
// against its postings (ids ascending and below D, the count, the last id,
// the largest value), finite values, zero padding and the checksum, so
// that the searcher can trust what it reads. Any failure is a
// std::invalid_argument whose message starts with "sparse index file".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "search/index/postings.h"

namespace lumo::typing::text::index {

constexpr char kIndexMagic[8] = {'L', 'U', 'M', 'O', 'S', 'P', 'I', 'X'};
constexpr uint32_t kIndexVersion = 1;
constexpr size_t kIndexHeaderSize = 64;

// The file's bytes handed to `sink` in order (a few calls).
void WriteIndex(const Postings& postings,
                const std::function<void(const void* data, size_t size)>& sink);
// The whole file in a string.
std::string IndexBytes(const Postings& postings);
// Writes the file to an open descriptor; std::runtime_error when the
// system refuses.
void WriteIndexFile(const Postings& postings, int fd);

// The checksum of the file image data[0, size) (size a multiple of 8, at
// least the header's), its checksum field read as 0.
uint64_t IndexChecksum(const uint8_t* data, size_t size);

// Postings over the file image at data[0, size), which `keep` keeps alive;
// `data` is 8-byte aligned.
Postings OpenIndex(std::shared_ptr<const void> keep, const uint8_t* data, size_t size);
// Postings over a copy of data[0, size).
Postings IndexFromBytes(const void* data, size_t size);
// Postings over the file open at `fd`, mapped (shared with the page cache)
// or read into memory; the descriptor may be closed afterwards.
Postings OpenIndexFile(int fd, bool map);

}  // namespace lumo::typing::text::index
