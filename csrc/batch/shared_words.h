// The distinct words of a batch call as small ids, shared by the worker
// threads that cut it, and the arenas that keep each worker's results until
// a sink reads them.
//
// Thread rules: a SharedWords is shared by all workers of a call; a
// WordCache and an IdArena belong to one worker each (an arena's ids are
// read by other threads once the worker has published them).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "batch/block_cache.h"

#include "tokenizer/jieba/Unicode.hpp"

namespace lumo::typing::text::batch {

// The size of a cache line: per-worker storage is aligned to it, so that
// two workers never write into one line.
constexpr size_t kCacheLine = 64;

// Doubles `slots`, an open-addressing table with linear probing (or makes
// it `first` long when empty), putting each full slot at the first empty
// place from hash_of(slot). A slot is empty when empty(slot).
template <class Slot, class Empty, class HashOf>
void GrowTable(std::vector<Slot>& slots, size_t first, Empty&& empty, HashOf&& hash_of) {
  std::vector<Slot> old = std::move(slots);
  slots.assign(old.empty() ? first : 2 * old.size(), Slot{});
  const size_t mask = slots.size() - 1;
  for (const Slot& s : old) {
    if (empty(s)) continue;
    size_t slot = static_cast<size_t>(hash_of(s)) & mask;
    while (!empty(slots[slot])) slot = (slot + 1) & mask;
    slots[slot] = s;
  }
}

// The distinct words of one batch call, shared by all its workers: each
// word gets one id for the whole call, so that the calling thread makes one
// str per distinct word, and the strs stay few and hot in its caches.
// Workers ask for ids through a WordCache of their own, which comes here
// once per word new to that worker. Thread-safe.
class SharedWords {
 public:
  SharedWords() = default;
  SharedWords(const SharedWords&) = delete;
  SharedWords& operator=(const SharedWords&) = delete;

  // The id of `word`, whose WordKey hash is `hash`; a new word is added. The
  // word is kept as a view: its bytes must outlive this table.
  uint32_t Id(std::string_view word, uint64_t hash) {
    Shard& shard = shards_[hash >> (64 - kShardBits)];
    std::lock_guard<std::mutex> lock(shard.mutex);
    if (2 * (shard.words.size() + 1) > shard.slots.size()) shard.Grow();
    const size_t mask = shard.slots.size() - 1;
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
      Slot& s = shard.slots[slot];
      if (s.index == kEmpty) {
        if (shard.words.size() >= kMaxIndex) throw std::length_error("too many distinct words");
        s = Slot{hash, static_cast<uint32_t>(shard.words.size())};
        shard.words.push_back(word);
        return IdOf(hash, s.index);
      }
      if (s.hash == hash && shard.words[s.index] == word) return IdOf(hash, s.index);
    }
  }

  // The word of `id`, an id handed out by Id.
  std::string_view Word(uint32_t id) {
    Shard& shard = shards_[id & (kShards - 1)];
    std::lock_guard<std::mutex> lock(shard.mutex);
    return shard.words[id >> kShardBits];
  }

 private:
  static constexpr unsigned kShardBits = 6;
  static constexpr size_t kShards = size_t{1} << kShardBits;
  static constexpr uint32_t kEmpty = UINT32_MAX;
  static constexpr size_t kMaxIndex = size_t{1} << (32 - kShardBits);

  struct Slot {
    uint64_t hash = 0;
    uint32_t index = kEmpty;  // in the shard's words
  };
  struct alignas(kCacheLine) Shard {
    std::mutex mutex;
    std::vector<Slot> slots;  // open addressing, a power of two long
    std::vector<std::string_view> words;

    void Grow() {
      GrowTable(slots, 256, [](const Slot& s) { return s.index == kEmpty; },
                [](const Slot& s) { return s.hash; });
    }
  };

  static uint32_t IdOf(uint64_t hash, uint32_t index) {
    return index << kShardBits | static_cast<uint32_t>(hash >> (64 - kShardBits));
  }

  Shard shards_[kShards];
};

// A word as a key of at most 16 bytes held in two words, with its hash: two
// keys of words up to 16 bytes long are equal exactly when the words are,
// without a look at their bytes. A longer word's key holds its hash; its
// bytes decide.
struct WordKey {
  static constexpr size_t kInline = 16;

  uint64_t a = 0;
  uint64_t b = 0;
  uint64_t hash = 0;

  explicit WordKey(std::string_view word) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(word.data());
    const size_t n = word.size();
    // Loads that stay inside the word and, with its length, cover all of it.
    if (n >= 8) {
      if (n <= kInline) {
        a = Load<uint64_t>(p);
        b = Load<uint64_t>(p + n - 8);
      } else {
        a = std::hash<std::string_view>()(word);
      }
    } else if (n >= 4) {
      a = uint64_t{Load<uint32_t>(p)} << 32 | Load<uint32_t>(p + n - 4);
    } else if (n > 0) {
      a = uint64_t{p[0]} << 16 | uint64_t{p[n / 2]} << 8 | p[n - 1];
    }
    hash = HashOf(a, b, n);
  }

  // The hash of a key from its two words and the word's length: a table of
  // keys can be rehashed without reading the words again.
  static uint64_t HashOf(uint64_t a, uint64_t b, size_t n) {
    uint64_t h = (a ^ (b * 0x9E3779B97F4A7C15ull) ^ n) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
    h *= 0x94D049BB133111EBull;
    return h ^ (h >> 29);
  }

 private:
  template <class T>
  static T Load(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof(v));
    return v;
  }
};

// One worker's memory of the ids it was given for its words: of the
// SharedWords ids it has asked for, so that it goes to the shared table once
// per word, or of ids of its own. Owned by one worker.
class WordCache {
 public:
  uint32_t Id(std::string_view word, SharedWords& shared) {
    return Id(word, [&](uint64_t hash) { return shared.Id(word, hash); });
  }

  // The id of `word`: what new_id(hash of its WordKey) gave when the word
  // first came. The word is kept as a view: its bytes must outlive this
  // cache.
  template <class NewId>
  uint32_t Id(std::string_view word, NewId&& new_id) {
    if (2 * (count_ + 1) > slots_.size()) Grow();
    const WordKey key(word);
    const uint32_t size = static_cast<uint32_t>(word.size());
    const size_t mask = slots_.size() - 1;
    for (size_t slot = key.hash & mask;; slot = (slot + 1) & mask) {
      Slot& s = slots_[slot];
      if (s.id == kEmpty) {
        s = Slot{key.a, key.b, word.data(), size, new_id(key.hash)};
        ++count_;
        return s.id;
      }
      if (s.a == key.a && s.b == key.b && s.size == size &&
          (size <= WordKey::kInline || std::memcmp(s.data, word.data(), size) == 0)) {
        return s.id;
      }
    }
  }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;
  struct Slot {
    uint64_t a = 0;
    uint64_t b = 0;
    const char* data = nullptr;  // the word's bytes, for a long word
    uint32_t size = 0;
    uint32_t id = kEmpty;
  };

  void Grow() {
    GrowTable(slots_, 1024, [](const Slot& s) { return s.id == kEmpty; },
              [](const Slot& s) { return WordKey::HashOf(s.a, s.b, s.size); });
  }

  std::vector<Slot> slots_;
  size_t count_ = 0;
};

// Values written by one worker for many items, in blocks that never move
// while the arena lives: an item's values stay where the worker wrote them
// until the calling thread has read them, with no allocation per item. The
// blocks come from the process's BlockCache and go back to it, mapped, for
// the next run. Written by one worker; read by others after its items are
// published.
template <class T>
class Arena {
  static_assert(std::is_trivially_destructible_v<T>);

 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  Arena(Arena&& other) noexcept
      : blocks_(std::move(other.blocks_)), next_(other.next_), room_(other.room_) {
    other.blocks_.clear();
    other.next_ = nullptr;
    other.room_ = 0;
  }
  Arena& operator=(Arena&&) = delete;
  ~Arena() {
    for (const Block& block : blocks_) BlockCache::OfProcess().Give(block.data, block.capacity);
  }

  // Room for n values, contiguous and valid as long as the arena; their
  // contents unset where T leaves them so.
  T* Take(size_t n) {
    if (n > room_) {
      const size_t values = std::max(n, kBlockValues);
      if (blocks_.size() == blocks_.capacity()) blocks_.reserve(2 * blocks_.size() + 4);
      Block block;
      block.data = BlockCache::OfProcess().Take(values * sizeof(T), block.capacity);
      blocks_.push_back(block);
      next_ = static_cast<T*>(block.data);
      room_ = block.capacity / sizeof(T);
    }
    T* values = next_;
    next_ += n;
    room_ -= n;
    if constexpr (!std::is_trivially_default_constructible_v<T>) {
      std::uninitialized_default_construct_n(values, n);
    }
    return values;
  }

 private:
  static constexpr size_t kBlockValues = 256 * 1024 / sizeof(T);
  struct Block {
    void* data = nullptr;
    size_t capacity = 0;
  };
  std::vector<Block> blocks_;
  T* next_ = nullptr;
  size_t room_ = 0;
};

// The word ids of a worker's items.
using IdArena = Arena<uint32_t>;

// The UTF-8 forms a worker makes of its texts, kept until the call ends:
// its words are views into them.
using TextArena = Arena<char>;

// The words of one item as ids of a SharedWords, in an IdArena.
struct SharedIds {
  const uint32_t* ids = nullptr;
  size_t count = 0;
};

// What each worker of a batch over shared word ids keeps from item to item.
struct alignas(kCacheLine) SharedIdsWorker {
  WordCache cache;
  IdArena arena;
  TextArena texts;
  std::vector<jieba::WordSpan> spans;

  // The ids of the words `spans` of `text`, written to the arena.
  SharedIds Put(std::string_view text, SharedWords& shared) {
    SharedIds item;
    item.count = spans.size();
    uint32_t* ids = arena.Take(spans.size());
    item.ids = ids;
    for (size_t k = 0; k < spans.size(); ++k) {
      ids[k] = cache.Id(text.substr(spans[k].byte_offset, spans[k].byte_length), shared);
    }
    return item;
  }
};

// Word texts of one worker as ids 0, 1, ... in order of first appearance.
// The texts are views, valid as long as the texts they come from. Owned by
// one worker; not for sharing.
class WordIds {
 public:
  // The id of `word`; a word seen for the first time is appended to
  // `fresh` and gets the next id.
  uint32_t Id(std::string_view word, std::vector<std::string_view>& fresh) {
    return ids_.Id(word, [&](uint64_t) {
      fresh.push_back(word);
      return count_++;
    });
  }

 private:
  WordCache ids_;
  uint32_t count_ = 0;
};

}  // namespace lumo::typing::text::batch
