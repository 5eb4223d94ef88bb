/*
 * Writes posting lists as one sealed byte image and opens such an image again without converting
 * it. WriteIndex produces the bytes for any sink, and IndexBytes and WriteIndexFile only supply
 * one. On the way back, IndexFromBytes and OpenIndexFile provide aligned memory with an owner, and
 * OpenIndex checks it from the outside in: header, section sizes, checksum, padding, then every
 * posting. Each check relies on the ones before it, so their order matters.
 */
#include "search/index/index_file.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace lumo::typing::text::index {

namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the index file is read in place, which needs a little-endian machine");

// The fields fill 8 + 4 + 4 + 6 * 8 = 64 bytes without gaps, so the struct is copied to and from
// the file as it stands.
struct Header {
  char magic[8];
  uint32_t version;
  uint32_t flags;
  uint64_t doc_count;
  uint64_t term_count;
  uint64_t value_count;
  uint64_t byte_count;
  uint64_t checksum;
  uint64_t reserved;
};
static_assert(sizeof(Header) == kIndexHeaderSize, "the header is 64 bytes");

// Rounds up to a multiple of 8: 12 gives 16, while 0 and 8 stay as they are.
uint64_t Padded(uint64_t size) { return (size + 7) & ~uint64_t{7}; }

struct Checksum {
  uint64_t h = 0xcbf29ce484222325ull;
  // `size` is a multiple of 8.
  void Add(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; i += 8) {
      uint64_t w;
      std::memcpy(&w, data + i, 8);
      h = (h ^ w) * 0x100000001b3ull;
      // The multiplication carries a change only towards the high bits; this brings them back into
      // the low half.
      h ^= h >> 32;
    }
  }
  // A section of any size, zero-padded to a multiple of 8.
  void AddPadded(const uint8_t* data, size_t size) {
    const size_t whole = size & ~size_t{7};
    Add(data, whole);
    // The result equals Add over the section with its zero padding in the file, so the writer's
    // sum by sections matches the single pass of IndexChecksum. A section of 12 bytes is one whole
    // word, then a tail of 4 bytes and 4 zeros.
    if (whole != size) {
      uint8_t tail[8] = {};
      std::memcpy(tail, data + whole, size - whole);
      Add(tail, 8);
    }
  }
};

[[noreturn]] void Corrupt(const std::string& what) {
  throw std::invalid_argument("sparse index file is corrupt: " + what);
}

struct AlignedBuffer {
  std::vector<uint64_t> words;
};

}  // namespace

void WriteIndex(const Postings& postings,
                const std::function<void(const void* data, size_t size)>& sink) {
  const auto* terms = reinterpret_cast<const uint8_t*>(postings.terms());
  const auto* values = reinterpret_cast<const uint8_t*>(postings.values());
  const size_t term_bytes = postings.term_count() * sizeof(TermEntry);
  const size_t value_bytes = postings.value_count() * sizeof(float);
  Header header{};
  std::memcpy(header.magic, kIndexMagic, sizeof header.magic);
  header.version = kIndexVersion;
  header.doc_count = postings.doc_count();
  header.term_count = postings.term_count();
  header.value_count = postings.value_count();
  header.byte_count = postings.byte_count();
  // The header leaves first and carries the sum, so all sections are summed before sink is called
  // at all. The header itself is summed while its checksum field is still 0, which is how
  // IndexChecksum reads it.
  Checksum sum;
  sum.Add(reinterpret_cast<const uint8_t*>(&header), sizeof header);
  sum.Add(terms, term_bytes);
  sum.AddPadded(values, value_bytes);
  sum.AddPadded(postings.bytes(), postings.byte_count());
  header.checksum = sum.h;
  static const uint8_t zeros[8] = {};
  sink(&header, sizeof header);
  if (term_bytes) sink(terms, term_bytes);
  if (value_bytes) sink(values, value_bytes);
  if (Padded(value_bytes) != value_bytes) sink(zeros, Padded(value_bytes) - value_bytes);
  if (postings.byte_count()) sink(postings.bytes(), postings.byte_count());
  if (Padded(postings.byte_count()) != postings.byte_count())
    sink(zeros, Padded(postings.byte_count()) - postings.byte_count());
}

std::string IndexBytes(const Postings& postings) {
  std::string out;
  out.reserve(kIndexHeaderSize + postings.term_count() * sizeof(TermEntry) +
              Padded(postings.value_count() * sizeof(float)) + Padded(postings.byte_count()));
  WriteIndex(postings, [&](const void* data, size_t size) {
    out.append(static_cast<const char*>(data), size);
  });
  return out;
}

void WriteIndexFile(const Postings& postings, int fd) {
  WriteIndex(postings, [&](const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size) {
      // A call may take only part of the block, or be interrupted by a signal before it takes any;
      // the loop goes on from the first byte not yet written.
      const ssize_t n = ::write(fd, p, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw std::system_error(errno, std::generic_category(), "writing the sparse index");
      }
      p += n;
      size -= static_cast<size_t>(n);
    }
  });
}

uint64_t IndexChecksum(const uint8_t* data, size_t size) {
  // The field is cleared in a copy, since the image may be a read-only mapping.
  Header unsealed;
  std::memcpy(&unsealed, data, sizeof unsealed);
  unsealed.checksum = 0;
  Checksum sum;
  sum.Add(reinterpret_cast<const uint8_t*>(&unsealed), sizeof unsealed);
  sum.Add(data + kIndexHeaderSize, (size - kIndexHeaderSize) & ~size_t{7});
  return sum.h;
}

Postings OpenIndex(std::shared_ptr<const void> keep, const uint8_t* data, size_t size) {
  if (size < kIndexHeaderSize || std::memcmp(data, kIndexMagic, sizeof kIndexMagic) != 0)
    throw std::invalid_argument("sparse index file: not a lumotext sparse index");
  Header h;
  std::memcpy(&h, data, sizeof h);
  if (h.version != kIndexVersion)
    throw std::invalid_argument("sparse index file: unsupported format version " +
                                std::to_string(h.version));
  if (h.flags != 0 || h.reserved != 0) Corrupt("unknown flags");
  if (h.doc_count > kMaxDocuments) Corrupt("too many documents");
  // Each count is bounded by the size before it is multiplied.
  const uint64_t body = size - kIndexHeaderSize;
  // Dividing the size keeps a huge count from wrapping in the products below: 2^59 terms of 32
  // bytes would come to 0 modulo 2^64 and look like an empty table.
  if (h.term_count > body / sizeof(TermEntry) || h.value_count > body / sizeof(float) ||
      h.byte_count > body)
    throw std::invalid_argument("sparse index file is truncated");
  const uint64_t term_bytes = h.term_count * sizeof(TermEntry);
  const uint64_t value_bytes = h.value_count * sizeof(float);
  const uint64_t want = term_bytes + Padded(value_bytes) + Padded(h.byte_count);
  if (want > body) throw std::invalid_argument("sparse index file is truncated");
  if (want < body) Corrupt("bytes after the end of the index");

  const uint8_t* terms_at = data + kIndexHeaderSize;
  const uint8_t* values_at = terms_at + term_bytes;
  const uint8_t* bytes_at = values_at + Padded(value_bytes);
  if (IndexChecksum(data, size) != h.checksum) Corrupt("checksum mismatch");
  // The checksum covers the padding too, but it would match whatever bytes it was computed over,
  // so the zeros are checked on their own.
  for (const uint8_t* p = values_at + value_bytes; p != bytes_at; ++p)
    if (*p) Corrupt("padding is not zero");
  for (const uint8_t* p = bytes_at + h.byte_count; p != data + size; ++p)
    if (*p) Corrupt("padding is not zero");

  const auto* terms = reinterpret_cast<const TermEntry*>(terms_at);
  const auto* values = reinterpret_cast<const float*>(values_at);
  // This runs before the terms are walked, so the search for the largest value below never meets a
  // NaN.
  for (uint64_t v = 0; v < h.value_count; ++v)
    if (!std::isfinite(values[v])) Corrupt("a value is not finite");
  // Each entry's values must start where the previous entry's ended, so the lists neither overlap
  // nor leave holes. The sum never passes value_count, which keeps the subtraction in the check
  // below from wrapping.
  uint64_t value_offset = 0;
  for (uint64_t i = 0; i < h.term_count; ++i) {
    const TermEntry& e = terms[i];
    const std::string at = " (term entry " + std::to_string(i) + ")";
    if (i > 0 && e.term <= terms[i - 1].term) Corrupt("terms out of order" + at);
    if (e.count == 0 || e.count > h.doc_count) Corrupt("bad posting count" + at);
    if (e.value_offset != value_offset || e.count > h.value_count - value_offset)
      Corrupt("bad value offset" + at);
    value_offset += e.count;
    const uint64_t begin = e.byte_offset;
    // An entry stores no end for its ids; the next entry's offset serves as one, or byte_count for
    // the last entry.
    const uint64_t end = i + 1 < h.term_count ? terms[i + 1].byte_offset : h.byte_count;
    if ((i == 0 && begin != 0) || begin > end || end > h.byte_count)
      Corrupt("bad id offset" + at);
    // Decode the ids with every bound checked.
    const uint8_t* p = bytes_at + begin;
    const uint8_t* stop = bytes_at + end;
    uint64_t doc = 0;
    float largest = values[e.value_offset];
    for (uint32_t k = 0; k < e.count; ++k) {
      uint64_t gap = 0;
      int shift = 0;
      for (;;) {
        if (p == stop) Corrupt("ids run past their bytes" + at);
        const uint8_t byte = *p++;
        // The fifth byte supplies bits 28 to 31, so only its low 4 bits may be set. The
        // continuation bit is among the refused ones, so a sixth byte is never read and the gap
        // fits 32 bits.
        if (shift == 28 && (byte & 0xF0)) Corrupt("an id gap is too long" + at);
        // Seven bits a byte, lowest first: 0xAC 0x02 gives 44 + (2 << 7) = 300.
        gap |= uint64_t{byte & 0x7Fu} << shift;
        shift += 7;
        if (!(byte & 0x80)) break;
      }
      // The first gap is the id itself and may be 0, for document 0; a later 0 would repeat an id.
      if (k > 0 && gap == 0) Corrupt("ids not ascending" + at);
      doc += gap;
      if (doc >= h.doc_count) Corrupt("an id past the documents" + at);
      largest = std::max(largest, values[e.value_offset + k]);
    }
    if (p != stop) Corrupt("bytes after a term's ids" + at);
    if (doc != e.last_doc) Corrupt("bad last id" + at);
    if (!(largest == e.max_value)) Corrupt("bad largest value" + at);
  }
  if (value_offset != h.value_count) Corrupt("posting counts do not add up");
  return Postings::FromView(std::move(keep), h.doc_count, terms,
                            static_cast<size_t>(h.term_count), values,
                            static_cast<size_t>(h.value_count), bytes_at,
                            static_cast<size_t>(h.byte_count));
}

Postings IndexFromBytes(const void* data, size_t size) {
  auto buffer = std::make_shared<AlignedBuffer>();
  // Words of 8 bytes give the alignment OpenIndex needs to read the tables in place. The extra
  // word makes room for a partial last one.
  buffer->words.resize(size / 8 + 1);
  if (size) std::memcpy(buffer->words.data(), data, size);
  const auto* at = reinterpret_cast<const uint8_t*>(buffer->words.data());
  return OpenIndex(std::move(buffer), at, size);
}

Postings OpenIndexFile(int fd, bool map) {
  struct stat st;
  if (::fstat(fd, &st) != 0)
    throw std::system_error(errno, std::generic_category(), "reading the sparse index");
  const size_t size = static_cast<size_t>(st.st_size);
  if (size < kIndexHeaderSize)
    throw std::invalid_argument("sparse index file: not a lumotext sparse index");
  if (map) {
    void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (at == MAP_FAILED)
      throw std::system_error(errno, std::generic_category(), "mapping the sparse index");
    // From here on the mapping has an owner, so it is also unmapped when OpenIndex throws.
    std::shared_ptr<const void> keep(at, [size](const void* p) {
      ::munmap(const_cast<void*>(p), size);
    });
    return OpenIndex(std::move(keep), static_cast<const uint8_t*>(at), size);
  }
  auto buffer = std::make_shared<AlignedBuffer>();
  buffer->words.resize(size / 8 + 1);
  auto* at = reinterpret_cast<uint8_t*>(buffer->words.data());
  size_t done = 0;
  while (done < size) {
    // The explicit offset leaves the descriptor's own position alone. A call may return fewer
    // bytes than asked for, hence the loop.
    const ssize_t n = ::pread(fd, at + done, size - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "reading the sparse index");
    }
    // The file ended before the size that fstat gave.
    if (n == 0) throw std::invalid_argument("sparse index file is truncated");
    done += static_cast<size_t>(n);
  }
  return OpenIndex(std::move(buffer), at, size);
}

}  // namespace lumo::typing::text::index
