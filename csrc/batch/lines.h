// A block of lines as the items of a batch: byte ranges of whole lines,
// checked as strict UTF-8 by the worker that takes them.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

#include "tokenizer/jieba/LineWriter.hpp"

namespace lumo::typing::text::batch {

// The block as byte ranges of about 32 kB that end right after a line feed
// (the last one at the end of the block), so that every range holds whole
// lines.
inline std::vector<std::string_view> LineChunks(std::string_view block) {
  constexpr size_t kChunkBytes = 32 * 1024;
  std::vector<std::string_view> chunks;
  size_t begin = 0;
  while (begin < block.size()) {
    size_t end = block.size();
    if (block.size() - begin > kChunkBytes) {
      const void* found = std::memchr(block.data() + begin + kChunkBytes - 1, '\n',
                                      block.size() - begin - kChunkBytes + 1);
      if (found != nullptr) end = static_cast<size_t>(static_cast<const char*>(found) - block.data()) + 1;
    }
    chunks.push_back(block.substr(begin, end - begin));
    begin = end;
  }
  return chunks;
}

// Offset in `block` of the first byte of `chunk`, one of its LineChunks, at
// which strict UTF-8 decoding fails, or npos. A chunk is checked whole: it
// fails where its first bad line fails.
inline size_t FirstInvalidUtf8In(std::string_view block, std::string_view chunk) {
  const size_t invalid = jieba::FirstInvalidUtf8(chunk);
  if (invalid == std::string_view::npos) return invalid;
  return static_cast<size_t>(chunk.data() - block.data()) + invalid;
}

// Text cut at once by one call over a block of lines. A cut's working
// memory is many times its text for runs without separators, so threads on
// long lines are held to this much between them.
constexpr size_t kBlockBytesInFlight = 1024 * 1024;

}  // namespace lumo::typing::text::batch
