// The dictionary trie: every word is a path of runes from the root, and the
// node where a word ends points at its dictionary entry.
//
// Ownership: the trie owns its root node and every child table below it,
// in which all other nodes live (freed by DeleteNode from the destructor).
// It does not own the entries: they belong to the dictionary, which must
// keep them in place (never resize the list they live in) for as long as the
// trie and any Dag filled from it are used.
//
// Thread rules: built by one thread; afterwards both forms of Find are const
// and may run on any number of threads at once (each writes only to the
// caller's dags).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "tokenizer/jieba/Unicode.hpp"
#include "tokenizer/jieba/limonp/LocalVector.hpp"

namespace lumo::typing::text::jieba {

// The word length bound every segmenter passes to Find.
const size_t MAX_WORD_RUNES = 512;

// One dictionary entry; a value type with deep copies.
struct DictUnit {
  Unicode runes;        // the word
  double weight = 0.0;  // ln(probability) once the dictionary is loaded
  std::string tag;      // part-of-speech tag, may be empty
};

// The dictionary candidates starting at one rune of a sentence piece.
struct Dag {
  RuneStr rune_info;
  // (position of the word's last rune in the piece, entry); the first pair is
  // always (own position, one-rune entry or null), later ones strictly
  // increase in position and have an entry.
  LocalVector<std::pair<size_t, const DictUnit*>> candidates;
  const DictUnit* best_entry = nullptr;  // set by the caller's scoring pass
  double best_weight = 0.0;              // likewise
};

class TrieNodeMap;

struct TrieNode {
  TrieNodeMap* children = nullptr;  // null until the first child; leaves have none
  const DictUnit* entry = nullptr;  // the word ending here, or null
  // entry->weight as it was on insertion (0 without an entry), kept here so
  // that scoring a walk reads no entry: the entries lie far apart in memory.
  double weight = 0.0;
};

// The children of one node: an open-addressing table (linear probing,
// power-of-two capacity) from rune to child node, laid out with its header
// in one heap block. The child nodes live in the table's slots, so one probe
// yields the child's entry and its own table at once: a step of a walk
// costs one cache miss, not two. Tables of capacity 1 and 2 may be full;
// larger ones are kept at most three quarters full. Iteration order is
// arbitrary. Child addresses change when Add grows the table, which only
// happens while the trie is built.
class alignas(8) TrieNodeMap {
 public:
  TrieNodeMap(const TrieNodeMap&) = delete;
  TrieNodeMap& operator=(const TrieNodeMap&) = delete;

  // An empty table of capacity 1.
  static TrieNodeMap* Create() { return Allocate(1); }

  static void Free(TrieNodeMap* map) noexcept {
    if (map != nullptr) ::operator delete(map);
  }

  TrieNode* Find(uint32_t rune) { return const_cast<TrieNode*>(FindSlot(rune)); }
  const TrieNode* Find(uint32_t rune) const { return FindSlot(rune); }

  // Adds a child for rune, which must not be present yet, and returns it
  // (both fields null). map may be replaced by a larger copy (the old one is
  // then freed). On allocation failure throws and leaves map unchanged.
  static TrieNode* Add(TrieNodeMap*& map, uint32_t rune) {
    if (map->size_ + 1 > MaxLoad(map->mask_ + 1)) {
      TrieNodeMap* grown = Allocate((map->mask_ + 1) * 2);
      const Slot* slots = map->Slots();
      for (uint32_t i = 0; i <= map->mask_; ++i) {
        if (slots[i].used) *grown->Put(slots[i].rune) = slots[i].node;
      }
      Free(map);
      map = grown;
    }
    return map->Put(rune);
  }

  template <class F>
  void ForEachChild(F&& f) const {
    const Slot* slots = Slots();
    for (uint32_t i = 0; i <= mask_; ++i) {
      if (slots[i].used) f(slots[i].rune, slots[i].node);
    }
  }

  uint32_t size() const { return size_; }
  uint32_t capacity() const { return mask_ + 1; }
  // Bytes of the heap block.
  size_t BlockBytes() const { return BlockBytes(mask_ + 1); }

 private:
  struct Slot {
    uint32_t rune;
    uint32_t used;  // 0 marks an empty slot
    TrieNode node;
  };

  static uint32_t MaxLoad(uint32_t capacity) {
    return capacity <= 2 ? capacity : capacity - capacity / 4;
  }

  static size_t BlockBytes(uint32_t capacity) {
    return sizeof(TrieNodeMap) + sizeof(Slot) * capacity;
  }

  static TrieNodeMap* Allocate(uint32_t capacity) {
    void* block = ::operator new(BlockBytes(capacity));
    TrieNodeMap* map = new (block) TrieNodeMap(capacity);
    Slot* slots = map->Slots();
    for (uint32_t i = 0; i < capacity; ++i) new (slots + i) Slot{0, 0, TrieNode()};
    return map;
  }

  explicit TrieNodeMap(uint32_t capacity) : mask_(capacity - 1), size_(0) {}

  // Multiplicative hashing, scaled to the capacity from the high bits, so
  // that runs of neighbouring code points spread over the table.
  uint32_t Home(uint32_t rune) const {
    const uint32_t h = rune * 0x9E3779B1u;
    return static_cast<uint32_t>((static_cast<uint64_t>(h) * (mask_ + 1)) >> 32);
  }

  const TrieNode* FindSlot(uint32_t rune) const {
    const Slot* slots = Slots();
    uint32_t i = Home(rune);
    for (uint32_t probes = mask_;; --probes) {
      const Slot& slot = slots[i];
      if (!slot.used) return nullptr;
      if (slot.rune == rune) return &slot.node;
      if (probes == 0) return nullptr;
      i = (i + 1) & mask_;
    }
  }

  // Claims a free slot for rune; there is one, by the load bound.
  TrieNode* Put(uint32_t rune) {
    Slot* slots = Slots();
    uint32_t i = Home(rune);
    while (slots[i].used) i = (i + 1) & mask_;
    slots[i].rune = rune;
    slots[i].used = 1;
    ++size_;
    return &slots[i].node;
  }

  Slot* Slots() { return reinterpret_cast<Slot*>(this + 1); }
  const Slot* Slots() const { return reinterpret_cast<const Slot*>(this + 1); }

  uint32_t mask_;  // capacity - 1
  uint32_t size_;  // children stored
};

static_assert(sizeof(TrieNodeMap) == 8, "slots follow an 8-byte header");

class Trie {
 public:
  // Inserts keys[i] -> entries[i] in list order (the lists are parallel).
  // On failure (out of memory) releases what it built and throws.
  Trie(const std::vector<Unicode>& keys, const std::vector<const DictUnit*>& entries)
      : root_(new TrieNode) {
    try {
      const size_t n = keys.size() < entries.size() ? keys.size() : entries.size();
      for (size_t i = 0; i < n; ++i) InsertNode(keys[i], entries[i]);
    } catch (...) {
      DeleteNode(root_);
      throw;
    }
  }

  ~Trie() { DeleteNode(root_); }

  Trie(const Trie&) = delete;
  Trie& operator=(const Trie&) = delete;

  // The entry of the word made of exactly the runes [begin, end), or null.
  const DictUnit* Find(const RuneStr* begin, const RuneStr* end) const {
    if (begin == end) return nullptr;
    const TrieNode* node = root_;
    for (const RuneStr* it = begin; it != end; ++it) {
      if (node->children == nullptr) return nullptr;
      node = node->children->Find(it->rune);
      if (node == nullptr) return nullptr;
    }
    return node->entry;
  }

  // One Dag per rune of the piece [begin, end): the words starting there of
  // at most max_word_len runes. dags is replaced.
  void Find(const RuneStr* begin, const RuneStr* end, std::vector<Dag>& dags,
            size_t max_word_len = MAX_WORD_RUNES) const {
    const size_t n = static_cast<size_t>(end - begin);
    dags.clear();
    dags.resize(n);
    const TrieNodeMap* top = root_->children;
    for (size_t i = 0; i < n; ++i) {
      Dag& dag = dags[i];
      dag.rune_info = begin[i];
      const TrieNode* node = top == nullptr ? nullptr : top->Find(begin[i].rune);
      dag.candidates.push_back(
          std::pair<size_t, const DictUnit*>(i, node == nullptr ? nullptr : node->entry));
      for (size_t j = i + 1; j < n; ++j) {
        if (j - i + 1 > max_word_len || node == nullptr || node->children == nullptr) break;
        node = node->children->Find(begin[j].rune);
        if (node == nullptr) break;
        if (node->entry != nullptr) {
          dag.candidates.push_back(std::pair<size_t, const DictUnit*>(j, node->entry));
        }
      }
    }
  }

  // The walk of the Dag form of Find from position i of the piece of n runes
  // at begin, without building a Dag: calls on_word(i, node) for the trie
  // node of rune i alone (null when the rune is not in the trie, and the
  // node's entry may be null), then on_word(j, node) for every later j at
  // which a word of at most max_word_len runes ends, in increasing j.
  template <class OnWord>
  void Walk(const RuneStr* begin, size_t i, size_t n, size_t max_word_len,
            OnWord&& on_word) const {
    const TrieNodeMap* top = root_->children;
    const TrieNode* node = top == nullptr ? nullptr : top->Find(begin[i].rune);
    on_word(i, node);
    for (size_t j = i + 1; j < n; ++j) {
      if (j - i + 1 > max_word_len || node == nullptr || node->children == nullptr) break;
      node = node->children->Find(begin[j].rune);
      if (node == nullptr) break;
      if (node->entry != nullptr) on_word(j, node);
    }
  }

  // Inserts one word; an empty key changes nothing, and inserting a word
  // again replaces its entry. The entry's weight is copied into the node, so
  // it must not change afterwards.
  void InsertNode(const Unicode& key, const DictUnit* entry) {
    if (key.empty()) return;
    TrieNode* node = root_;
    for (const uint32_t rune : key) {
      TrieNode* child = node->children == nullptr ? nullptr : node->children->Find(rune);
      if (child == nullptr) {
        if (node->children == nullptr) node->children = TrieNodeMap::Create();
        child = TrieNodeMap::Add(node->children, rune);
      }
      node = child;
    }
    node->entry = entry;
    node->weight = entry == nullptr ? 0.0 : entry->weight;
  }

  // Frees every table below node, then node itself, which must have been
  // allocated with new (the root; other nodes live inside their parent's
  // table). Iterative, so that a very long word cannot exhaust the stack.
  static void DeleteNode(TrieNode* node) {
    if (node == nullptr) return;
    std::vector<TrieNodeMap*> pending;
    if (node->children != nullptr) pending.push_back(node->children);
    while (!pending.empty()) {
      TrieNodeMap* map = pending.back();
      pending.pop_back();
      map->ForEachChild([&pending](uint32_t, const TrieNode& child) {
        if (child.children != nullptr) pending.push_back(child.children);
      });
      TrieNodeMap::Free(map);
    }
    delete node;
  }

  // The root stands for the empty prefix and never carries an entry.
  const TrieNode* GetRoot() const { return root_; }

 private:
  TrieNode* root_;
};

}  // namespace lumo::typing::text::jieba
