// The dictionary trie: every word is a path of runes from the root, and the
// node where a word ends points at its dictionary entry.
//
// Layout: a double array over rune codes. Every rune of the dictionary gets
// a code from 1 up, the most frequent rune (counted over all keys) first;
// every other rune has the code 0, which no node has a child for. Node s
// has its child for code c at cell base(s) + c, and that cell's check holds
// s; a cell whose check is not s is no child of s. Each cell also holds the
// weight of the word ending there, so one step of a walk reads one cell for
// both the move and the score. Ranking the codes by frequency keeps the
// first level, where every walk starts, small and dense at the front of the
// array. The array is padded so that base(s) + c stays inside it for every
// node and every code: a step needs no bounds check.
//
// The trie is built once from all its keys and is immutable afterwards.
//
// Ownership: the trie owns its arrays. It does not own the entries: they
// belong to the dictionary, which must keep them in place (never resize the
// list they live in) for as long as the trie and any Dag filled from it are
// used; an entry's weight is copied into the trie when it is built.
//
// Thread rules: built by one thread; afterwards every operation is const and
// may run on any number of threads at once (each writes only to the
// caller's buffers).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tokenizer/jieba/ImageIO.hpp"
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

class Trie {
 public:
  // The code of every rune that occurs in no key.
  static constexpr uint32_t NO_CODE = 0;

  // keys[i] -> entries[i] for every i (the lists are parallel). An empty key
  // or a null entry adds no word; when a key occurs more than once, the
  // entry listed last wins. Throws std::bad_alloc when out of memory and
  // std::length_error when the keys need more than 2^31 cells.
  Trie(const std::vector<Unicode>& keys, const std::vector<const DictUnit*>& entries) {
    const size_t n = keys.size() < entries.size() ? keys.size() : entries.size();
    Build(n, [&keys](size_t i) -> const Unicode& { return keys[i]; },
          [&entries](size_t i) { return entries[i]; });
  }

  // Every unit of the list, keyed by its own runes; the same rules.
  explicit Trie(const std::vector<DictUnit>& units) {
    Build(units.size(), [&units](size_t i) -> const Unicode& { return units[i].runes; },
          [&units](size_t i) { return &units[i]; });
  }

  // The trie that Save wrote, over the units [units, units + n): a list
  // equal to the one it was built from, which may still be being filled
  // (the trie only keeps their addresses). Throws BadImage for arrays that
  // are not whole or that a walk or a code could leave.
  Trie(ImageReader& in, const DictUnit* units, size_t n) { Load(in, units, n); }

  Trie(const Trie&) = delete;
  Trie& operator=(const Trie&) = delete;

  // Writes the arrays for the constructor above; every entry must be one
  // of `units`, which the image names by index.
  void Save(ImageWriter& out, const std::vector<DictUnit>& units) const;

  // Throws BadImage unless a word ends exactly at the cells that have an
  // entry and every entry has as many runes, length_of(entry), as the walk
  // to its cell takes, as in a built trie.
  template <class LengthOf>
  void CheckEntries(LengthOf length_of) const;

  // The code of rune: 1 for the rune most frequent in the keys, 2 for the
  // next, ...; NO_CODE for a rune that occurs in no key.
  uint32_t CodeOf(uint32_t rune) const {
    if (rune < page_limit_) return page_codes_[pages_[rune >> PAGE_BITS] + (rune & PAGE_MASK)];
    return FarCodeOf(rune);
  }

  // codes[k] = CodeOf(begin[k].rune) for every rune (RuneStr or RunePos)
  // of [begin, end).
  template <class Rune>
  void Encode(const Rune* begin, const Rune* end, uint32_t* codes) const {
    // The tables in locals: the stores to codes could otherwise alias
    // them, and the paged lookup is written out so that the loop needs
    // no call.
    const uint32_t limit = page_limit_;
    const uint32_t* const pages = pages_.data();
    const uint32_t* const page_codes = page_codes_.data();
    for (const Rune* it = begin; it != end; ++it) {
      const uint32_t rune = it->rune;
      *codes++ = rune < limit ? page_codes[pages[rune >> PAGE_BITS] + (rune & PAGE_MASK)]
                              : FarCodeOf(rune);
    }
  }

  // Calls f(rune, code) for every rune that has a code, in no set order.
  template <class F>
  void ForEachCode(F&& f) const {
    for (uint32_t p = 0; p < pages_.size(); ++p) {
      if (pages_[p] == 0) continue;
      for (uint32_t r = 0; r <= PAGE_MASK; ++r) {
        const uint32_t code = page_codes_[pages_[p] + r];
        if (code != NO_CODE) f(p << PAGE_BITS | r, code);
      }
    }
    for (const auto& rc : far_codes_) f(rc.first, rc.second);
  }

  // The number of distinct runes in the keys: codes run from 1 to this.
  uint32_t CodeCount() const { return code_count_; }

  // The entry of the word made of exactly the runes [begin, end), or null.
  template <class Rune>
  const DictUnit* Find(const Rune* begin, const Rune* end) const {
    if (begin == end) return nullptr;
    uint32_t s = ROOT;
    for (const Rune* it = begin; it != end; ++it) {
      const uint32_t t = Child(s, CodeOf(it->rune));
      if (t == NO_CELL) return nullptr;
      s = t;
    }
    return entries_[s];
  }

  // The walk of Find one rune at a time: from kStart, Step(s, rune) for
  // each rune gives the cell of the runes so far, or kNowhere once they
  // leave every key. A cell (below CellCount()) stands for exactly one
  // sequence of runes.
  static constexpr uint32_t kStart = 0;
  static constexpr uint32_t kNowhere = UINT32_MAX;
  uint32_t Step(uint32_t s, uint32_t rune) const {
    return s == kNowhere ? kNowhere : Child(s, CodeOf(rune));
  }

  // One Dag per rune of the piece [begin, end): the words starting there of
  // at most max_word_len runes. dags is replaced.
  void Find(const RuneStr* begin, const RuneStr* end, std::vector<Dag>& dags,
            size_t max_word_len = MAX_WORD_RUNES) const {
    const size_t n = static_cast<size_t>(end - begin);
    dags.clear();
    dags.resize(n);
    if (n == 0) return;
    std::vector<uint32_t> codes(n);
    Encode(begin, end, codes.data());
    for (size_t i = 0; i < n; ++i) {
      Dag& dag = dags[i];
      dag.rune_info = begin[i];
      uint32_t s = Child(ROOT, codes[i]);
      dag.candidates.push_back(
          std::pair<size_t, const DictUnit*>(i, s == NO_CELL ? nullptr : entries_[s]));
      if (s == NO_CELL) continue;
      for (size_t j = i + 1; j < n && j - i + 1 <= max_word_len; ++j) {
        s = Child(s, codes[j]);
        if (s == NO_CELL) break;
        if (entries_[s] != nullptr) {
          dag.candidates.push_back(std::pair<size_t, const DictUnit*>(j, entries_[s]));
        }
      }
    }
  }

  // The walk of the Dag form of Find from position i of a piece of n runes
  // given by their codes (Encode), without building a Dag: calls
  // on_word(i, is_word, weight) for rune i alone (is_word false when the
  // rune alone is no word, and weight then 0), then on_word(j, true, weight)
  // for every later j at which a word of at most max_word_len runes ends, in
  // increasing j. weight is the entry's weight as it was when the trie was
  // built.
  template <class OnWord>
  void Walk(const uint32_t* codes, size_t i, size_t n, size_t max_word_len,
            OnWord&& on_word) const {
    WalkCodes([codes](size_t j) { return codes[j]; }, i, n, max_word_len, on_word);
  }

  // The same walk over runes, coding each as it is reached; for callers
  // that walk from few positions of a piece.
  template <class OnWord>
  void Walk(const RuneStr* begin, size_t i, size_t n, size_t max_word_len,
            OnWord&& on_word) const {
    WalkCodes([this, begin](size_t j) { return CodeOf(begin[j].rune); }, i, n, max_word_len,
              on_word);
  }

  // Starts loading the cell that a walk whose first two runes have the codes
  // first and second reads at its second step; the walks of the
  // maximum-probability cut miss the cache mostly there.
  void PrefetchWalk(uint32_t first, uint32_t second) const {
    const Cell* const cells = cells_.data();
    __builtin_prefetch(&cells[(cells[first].base & BASE_MASK) + second]);
  }

  // Cells of the double array (each 16 bytes, plus 8 for its entry).
  size_t CellCount() const { return cells_.size(); }

  // The walk of both Walk forms; code_at(j) gives the code of rune j.
  template <class CodeAt, class OnWord>
  void WalkCodes(CodeAt&& code_at, size_t i, size_t n, size_t max_word_len,
                 OnWord&& on_word) const {
    WalkCells(code_at, i, n, max_word_len,
              [&on_word](size_t j, bool is_word, double weight, uint32_t) {
                on_word(j, is_word, weight);
              });
  }

  // The same walk, each call with a fourth argument: the cell of the runes
  // i .. j (the state Step reaches from kStart by them), or kNowhere for
  // rune i alone when it is in no key. A cell stands for exactly one
  // sequence of runes.
  template <class CodeAt, class OnWord>
  void WalkCells(CodeAt&& code_at, size_t i, size_t n, size_t max_word_len,
                 OnWord&& on_word) const {
    const Cell* const cells = cells_.data();
    // The root's base is 0, so its child for code c is cell c.
    uint32_t s = code_at(i);
    if (cells[s].check != ROOT) {
      on_word(i, false, 0.0, NO_CELL);
      return;
    }
    on_word(i, (cells[s].base & WORD_FLAG) != 0, cells[s].weight, s);
    const size_t stop = max_word_len < n - i ? i + max_word_len : n;
    for (size_t j = i + 1; j < stop; ++j) {
      const uint32_t t = (cells[s].base & BASE_MASK) + code_at(j);
      if (cells[t].check != s) return;
      s = t;
      if (cells[t].base & WORD_FLAG) on_word(j, true, cells[t].weight, t);
    }
  }

 private:

  struct Cell {
    uint32_t base;   // base of the children; WORD_FLAG set where a word ends
    uint32_t check;  // the parent's cell; NO_CELL in a free cell and the root
    double weight;   // the weight of the word ending here, or 0
  };
  static_assert(sizeof(Cell) == 16, "four cells to a cache line");

  static size_t Log2(size_t v) { return 63 - static_cast<size_t>(__builtin_clzll(v)); }

  static constexpr uint32_t ROOT = 0;
  static constexpr uint32_t NO_CELL = UINT32_MAX;
  static_assert(kStart == ROOT && kNowhere == NO_CELL, "the stepwise walk is Find's");
  static constexpr uint32_t WORD_FLAG = 0x80000000u;
  static constexpr uint32_t BASE_MASK = 0x7FFFFFFFu;
  static constexpr uint32_t PAGE_BITS = 8;
  static constexpr uint32_t PAGE_MASK = (1u << PAGE_BITS) - 1;
  // Runes below this are coded through pages; the few above (only the
  // lenient decoder makes them) through a sorted list.
  static constexpr uint32_t PAGED_RUNES = 0x110000;

  // CodeOf for the runes above the paged ones.
  uint32_t FarCodeOf(uint32_t rune) const {
    if (far_codes_.empty()) return NO_CODE;
    const auto it = std::lower_bound(far_codes_.begin(), far_codes_.end(),
                                     std::pair<uint32_t, uint32_t>(rune, 0));
    return it != far_codes_.end() && it->first == rune ? it->second : NO_CODE;
  }

  // The child of cell s for code, or NO_CELL.
  uint32_t Child(uint32_t s, uint32_t code) const {
    const uint32_t t = (cells_[s].base & BASE_MASK) + code;
    return cells_[t].check == s ? t : NO_CELL;
  }

  template <class KeyOf, class EntryOf>
  void Build(size_t n, KeyOf key_of, EntryOf entry_of);

  void Load(ImageReader& in, const DictUnit* units, size_t unit_count);

  // Gives every rune of the keys its code and fills the code tables.
  template <class KeyOf>
  void AssignCodes(size_t n, KeyOf key_of);

  std::vector<Cell> cells_;
  std::vector<const DictUnit*> entries_;  // per cell: the word ending there
  // Rune r < page_limit_ has the code page_codes_[pages_[r >> PAGE_BITS] +
  // (r & PAGE_MASK)]; pages without a dictionary rune share page 0, all
  // NO_CODE.
  uint32_t page_limit_ = 0;
  std::vector<uint32_t> pages_;
  std::vector<uint32_t> page_codes_;
  std::vector<std::pair<uint32_t, uint32_t>> far_codes_;  // (rune, code), by rune
  uint32_t code_count_ = 0;
};

namespace trie_build {

// The cells in use while a double array is laid out, as a bitmap with a
// second bitmap of its full words, so that the next free cell after a full
// stretch is found 4096 cells at a time. Cells beyond the bitmap are free.
class CellMap {
 public:
  bool Used(size_t cell) const {
    const size_t w = cell >> 6;
    return w < used_.size() && (used_[w] >> (cell & 63) & 1) != 0;
  }

  void Use(size_t cell) {
    Cover(cell + 1);
    const size_t w = cell >> 6;
    used_[w] |= uint64_t(1) << (cell & 63);
    if (used_[w] == ~uint64_t(0)) full_[w >> 6] |= uint64_t(1) << (w & 63);
  }

  // The first free cell at or after cell.
  size_t NextFree(size_t cell) const {
    size_t w = cell >> 6;
    if (w >= used_.size()) return cell;
    const uint64_t here = ~used_[w] & (~uint64_t(0) << (cell & 63));
    if (here != 0) return (w << 6) + Ctz(here);
    // The next word that is not full.
    ++w;
    size_t sw = w >> 6;
    if (sw >= full_.size()) return w << 6;
    uint64_t open = ~full_[sw] & (w & 63 ? ~uint64_t(0) << (w & 63) : ~uint64_t(0));
    while (open == 0) {
      if (++sw >= full_.size()) return sw << 12;
      open = ~full_[sw];
    }
    w = (sw << 6) + Ctz(open);
    if (w >= used_.size()) return w << 6;
    return (w << 6) + Ctz(~used_[w]);
  }

  // Bit k set when cell + k is free, for k = 0 ... 63.
  uint64_t FreeWindow(size_t cell) const {
    const size_t w = cell >> 6;
    const unsigned shift = cell & 63;
    uint64_t used = w < used_.size() ? used_[w] >> shift : 0;
    if (shift != 0 && w + 1 < used_.size()) used |= used_[w + 1] << (64 - shift);
    return ~used;
  }

  // Cells of the word holding cell that are in use.
  unsigned UsedInWord(size_t cell) const {
    const size_t w = cell >> 6;
    return w < used_.size() ? static_cast<unsigned>(__builtin_popcountll(used_[w])) : 0;
  }

  size_t Words() const { return used_.size(); }

 private:
  static unsigned Ctz(uint64_t v) { return static_cast<unsigned>(__builtin_ctzll(v)); }

  void Cover(size_t cells) {
    const size_t words = (cells + 63) >> 6;
    if (words <= used_.size()) return;
    used_.resize(std::max(words, used_.size() * 2), 0);
    full_.resize((used_.size() + 63) >> 6, 0);
  }

  std::vector<uint64_t> used_;
  std::vector<uint64_t> full_;
};

}  // namespace trie_build

template <class KeyOf>
void Trie::AssignCodes(size_t n, KeyOf key_of) {
  // Occurrences per rune: a table for the Basic Multilingual Plane, a
  // sorted list for the rest.
  std::vector<uint32_t> bmp(0x10000, 0);
  std::vector<uint32_t> far;
  for (size_t i = 0; i < n; ++i) {
    for (const uint32_t rune : key_of(i)) {
      if (rune < 0x10000) {
        ++bmp[rune];
      } else {
        far.push_back(rune);
      }
    }
  }
  std::sort(far.begin(), far.end());
  // (occurrences, rune), most frequent first, ties by rune.
  std::vector<std::pair<uint32_t, uint32_t>> ranked;
  for (uint32_t r = 0; r < 0x10000; ++r) {
    if (bmp[r] != 0) ranked.emplace_back(bmp[r], r);
  }
  for (size_t k = 0; k < far.size();) {
    size_t e = k;
    while (e < far.size() && far[e] == far[k]) ++e;
    ranked.emplace_back(static_cast<uint32_t>(e - k), far[k]);
    k = e;
  }
  std::vector<uint32_t>().swap(far);
  std::sort(ranked.begin(), ranked.end(),
            [](const std::pair<uint32_t, uint32_t>& a, const std::pair<uint32_t, uint32_t>& b) {
              return a.first != b.first ? a.first > b.first : a.second < b.second;
            });
  if (ranked.size() >= BASE_MASK / 2) throw std::length_error("dictionary trie too large");
  code_count_ = static_cast<uint32_t>(ranked.size());

  uint32_t max_paged = 0;
  bool any_paged = false;
  for (const auto& rc : ranked) {
    if (rc.second < PAGED_RUNES) {
      max_paged = std::max(max_paged, rc.second);
      any_paged = true;
    }
  }
  page_limit_ = any_paged ? ((max_paged >> PAGE_BITS) + 1) << PAGE_BITS : 0;
  pages_.assign(page_limit_ >> PAGE_BITS, 0);
  page_codes_.assign(PAGE_MASK + 1, NO_CODE);  // page 0: no rune coded
  for (const auto& rc : ranked) {
    if (rc.second >= PAGED_RUNES) continue;
    uint32_t& page = pages_[rc.second >> PAGE_BITS];
    if (page == 0) {
      page = static_cast<uint32_t>(page_codes_.size());
      page_codes_.resize(page_codes_.size() + PAGE_MASK + 1, NO_CODE);
    }
  }
  far_codes_.clear();
  for (size_t k = 0; k < ranked.size(); ++k) {
    const uint32_t rune = ranked[k].second;
    const uint32_t code = static_cast<uint32_t>(k + 1);
    if (rune < PAGED_RUNES) {
      page_codes_[pages_[rune >> PAGE_BITS] + (rune & PAGE_MASK)] = code;
    } else {
      far_codes_.emplace_back(rune, code);
    }
  }
  std::sort(far_codes_.begin(), far_codes_.end());
}

// Lays the trie out breadth first, level by level, so that the nodes near
// the root, which every walk passes, come first in the array, and within a
// level the children of frequent runes before those of rare ones. The root
// is laid out first, in an empty array, so its base is 0 (Walk relies on
// it). A node of one child takes the first free cell; the children of other
// nodes are tried 64 bases at a time against the bitmap of used cells,
// starting where the last node of about as many children found room, and
// skipping stretches where many such nodes failed. The key that alone goes
// on below a node is laid out as a chain of single children at once.
template <class KeyOf, class EntryOf>
void Trie::Build(size_t n, KeyOf key_of, EntryOf entry_of) {
  AssignCodes(n, key_of);

  // The non-empty keys as codes, end to end, ordered by their first code
  // (a counting sort, which keeps list order among equal first codes), so
  // that the keys below one node lie together: key p is codes[start[p] ..
  // start[p + 1]), the list's key[p] with weight[p].
  std::vector<uint32_t> bucket(static_cast<size_t>(code_count_) + 2, 0);
  size_t total = 0;
  for (size_t i = 0; i < n; ++i) {
    const Unicode& runes = key_of(i);
    if (runes.empty()) continue;
    ++bucket[CodeOf(runes[0]) + 1];
    total += runes.size();
  }
  if (total >= BASE_MASK / 2) throw std::length_error("dictionary trie too large");
  for (size_t c = 1; c < bucket.size(); ++c) bucket[c] += bucket[c - 1];
  const size_t m = bucket.back();  // keys that are not empty
  // The lists are read in their own order, each key once, and written to
  // their places.
  std::vector<uint32_t> key(m);
  std::vector<uint32_t> start(m + 1, 0);
  for (size_t i = 0; i < n; ++i) {
    const Unicode& runes = key_of(i);
    if (runes.empty()) continue;
    const uint32_t p = bucket[CodeOf(runes[0])]++;
    key[p] = static_cast<uint32_t>(i);
    start[p + 1] = static_cast<uint32_t>(runes.size());
  }
  std::vector<uint32_t>().swap(bucket);
  for (size_t p = 0; p < m; ++p) start[p + 1] += start[p];
  std::vector<uint32_t> codes(total);
  std::vector<double> weight(m, 0.0);
  std::vector<uint32_t> place_of(n, UINT32_MAX);
  for (size_t p = 0; p < m; ++p) place_of[key[p]] = static_cast<uint32_t>(p);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t p = place_of[i];
    if (p == UINT32_MAX) continue;
    uint32_t* out = codes.data() + start[p];
    for (const uint32_t rune : key_of(i)) *out++ = CodeOf(rune);
    const DictUnit* entry = entry_of(i);
    if (entry != nullptr) weight[p] = entry->weight;
  }
  std::vector<uint32_t>().swap(place_of);

  // The keys that pass through each node of the level being laid out are a
  // range of `order`; a node's range lists its keys by code at the node's
  // depth, then by p, which is list order among them.
  std::vector<uint32_t> order(m);
  for (size_t p = 0; p < m; ++p) order[p] = static_cast<uint32_t>(p);
  struct Node {
    uint32_t cell;
    uint32_t lo, hi;  // its keys: order[lo, hi)
  };
  std::vector<Node> level{Node{ROOT, 0, static_cast<uint32_t>(order.size())}};
  std::vector<Node> next;
  std::vector<Node> chains;  // children of one node that a single key passes
  std::vector<uint64_t> keyed;  // (code << 32 | key) of one node's keys
  std::vector<uint32_t> child_codes;
  trie_build::CellMap map;
  map.Use(ROOT);
  // Upper bound of the nodes (one per code of every key, and the root),
  // which the array rarely exceeds.
  cells_.reserve(total + code_count_ + 2);
  entries_.reserve(cells_.capacity());
  cells_.push_back(Cell{0, NO_CELL, 0.0});
  entries_.push_back(nullptr);
  // Cells below dense_from are not tried for nodes of several children:
  // each word of 64 cells there has failed MAX_FAILURES of them.
  const uint8_t MAX_FAILURES = 16;
  std::vector<uint8_t> failures;  // per word of cells
  size_t dense_from = 0;
  size_t resume_at[64] = {};  // by the base-2 logarithm of the child count
  size_t max_base = 0;

  // Makes cell the child of parent, ending the word of entry when that is
  // not null.
  const auto Occupy = [this, &map](uint32_t cell, uint32_t parent, const DictUnit* entry,
                                   double entry_weight) {
    if (cell + static_cast<size_t>(code_count_) >= BASE_MASK) {
      throw std::length_error("dictionary trie too large");
    }
    if (cells_.size() <= cell) {
      cells_.resize(cell + 1, Cell{0, NO_CELL, 0.0});
      entries_.resize(cell + 1, nullptr);
    }
    map.Use(cell);
    cells_[cell].check = parent;
    if (entry != nullptr) {
      cells_[cell].base = WORD_FLAG;
      cells_[cell].weight = entry_weight;
      entries_[cell] = entry;
    }
  };

  for (uint32_t depth = 0; !level.empty(); ++depth) {
    next.clear();
    for (const Node& node : level) {
      keyed.clear();
      for (uint32_t k = node.lo; k < node.hi; ++k) {
        const uint32_t p = order[k];
        if (start[p] + depth < start[p + 1]) {
          keyed.push_back(uint64_t(codes[start[p] + depth]) << 32 | p);
        }
      }
      if (keyed.empty()) continue;  // a leaf: base 0 leads nowhere
      if (!std::is_sorted(keyed.begin(), keyed.end())) std::sort(keyed.begin(), keyed.end());
      child_codes.clear();
      for (size_t k = 0; k < keyed.size(); ++k) {
        const uint32_t code = static_cast<uint32_t>(keyed[k] >> 32);
        if (child_codes.empty() || child_codes.back() != code) child_codes.push_back(code);
        order[node.lo + k] = static_cast<uint32_t>(keyed[k]);
      }

      // The base: its cell for the first child is free, then every other.
      const size_t first = child_codes.front();
      size_t base;
      if (child_codes.size() == 1) {
        base = map.NextFree(first) - first;
      } else {
        // Nodes of about as many children as this one found no room below
        // the base the last of them took: the array only fills up.
        size_t& resume = resume_at[Log2(child_codes.size())];
        base = map.NextFree(std::max(first + resume, std::max(first, dense_from))) - first;
        for (;;) {
          uint64_t fits = map.FreeWindow(base + first);
          for (size_t c = 1; c < child_codes.size() && fits != 0; ++c) {
            fits &= map.FreeWindow(base + child_codes[c]);
          }
          if (fits != 0) {
            base += static_cast<size_t>(__builtin_ctzll(fits));
            break;
          }
          // A stretch where many nodes found no room is left to nodes of
          // one child, which fill its holes one at a time.
          const size_t word = (base + first) >> 6;
          if (word >= failures.size()) failures.resize(std::max(word + 1, failures.size() * 2), 0);
          if (failures[word] < MAX_FAILURES) ++failures[word];
          while ((dense_from >> 6) < failures.size() && failures[dense_from >> 6] >= MAX_FAILURES) {
            dense_from += 64;
          }
          base = map.NextFree(base + first + 64) - first;
        }
        resume = base;
      }
      max_base = std::max(max_base, base);
      cells_[node.cell].base |= static_cast<uint32_t>(base);

      // One child per code; the last of its keys that ends there names the
      // word.
      chains.clear();
      for (size_t k = 0; k < keyed.size();) {
        const uint32_t code = static_cast<uint32_t>(keyed[k] >> 32);
        const uint32_t lo = node.lo + static_cast<uint32_t>(k);
        size_t word = SIZE_MAX;  // p of the last key ending at the child
        bool goes_on = false;
        for (; k < keyed.size() && (keyed[k] >> 32) == code; ++k) {
          const uint32_t p = static_cast<uint32_t>(keyed[k]);
          if (start[p] + depth + 1 == start[p + 1]) {
            word = p;
          } else {
            goes_on = true;
          }
        }
        const uint32_t t = static_cast<uint32_t>(base + code);
        Occupy(t, node.cell, word == SIZE_MAX ? nullptr : entry_of(key[word]),
               word == SIZE_MAX ? 0.0 : weight[word]);
        if (!goes_on) continue;
        if (node.lo + k - lo > 1) {
          next.push_back(Node{t, lo, node.lo + static_cast<uint32_t>(k)});
        } else {
          chains.push_back(Node{t, lo, lo + 1});
        }
      }
      // Where a single key goes on, the rest of it is a chain of nodes of
      // one child each, laid out at once (after all siblings took their
      // cells).
      for (const Node& chain : chains) {
        const uint32_t p = order[chain.lo];
        uint32_t parent = chain.cell;
        for (uint32_t c = start[p] + depth + 1; c < start[p + 1]; ++c) {
          const size_t chain_base = map.NextFree(codes[c]) - codes[c];
          max_base = std::max(max_base, chain_base);
          cells_[parent].base |= static_cast<uint32_t>(chain_base);
          const uint32_t child = static_cast<uint32_t>(chain_base + codes[c]);
          const bool last = c + 1 == start[p + 1];
          Occupy(child, parent, last ? entry_of(key[p]) : nullptr, last ? weight[p] : 0.0);
          parent = child;
        }
      }
    }
    level.swap(next);
  }

  // Room for base + code of every node and code, also the codes a node has
  // no child for; exact storage, the build's spare capacity released.
  const size_t size = std::max(cells_.size(), max_base + code_count_ + 1);
  std::vector<Cell> cells;
  cells.reserve(size);
  cells.assign(cells_.begin(), cells_.end());
  cells.resize(size, Cell{0, NO_CELL, 0.0});
  std::vector<Cell>().swap(cells_);
  cells_.swap(cells);
  std::vector<const DictUnit*> entries;
  entries.reserve(size);
  entries.assign(entries_.begin(), entries_.end());
  entries.resize(size, nullptr);
  entries_.swap(entries);
}

// The image: the counts, the cells as three arrays (base, check, weight),
// the entry of each cell as an index into the units (UINT32_MAX for none),
// then the code tables.
inline void Trie::Save(ImageWriter& out, const std::vector<DictUnit>& units) const {
  const size_t n = cells_.size();
  out.Put(code_count_);
  out.Put(page_limit_);
  std::vector<uint32_t> words(n);
  for (size_t i = 0; i < n; ++i) words[i] = cells_[i].base;
  out.PutArray(words);
  for (size_t i = 0; i < n; ++i) words[i] = cells_[i].check;
  out.PutArray(words);
  std::vector<double> weights(n);
  for (size_t i = 0; i < n; ++i) weights[i] = cells_[i].weight;
  out.PutArray(weights);
  for (size_t i = 0; i < n; ++i) {
    words[i] = entries_[i] == nullptr ? UINT32_MAX
                                      : static_cast<uint32_t>(entries_[i] - units.data());
  }
  out.PutArray(words);
  out.PutArray(pages_);
  out.PutArray(page_codes_);
  std::vector<uint32_t> far_runes, far_codes;
  for (const auto& rc : far_codes_) {
    far_runes.push_back(rc.first);
    far_codes.push_back(rc.second);
  }
  out.PutArray(far_runes);
  out.PutArray(far_codes);
}

inline void Trie::Load(ImageReader& in, const DictUnit* units, size_t unit_count) {
  code_count_ = in.Get<uint32_t>();
  page_limit_ = in.Get<uint32_t>();
  size_t n = 0;
  const char* bases = in.GetArray<uint32_t>(n, BASE_MASK);
  size_t count = 0;
  const char* checks = in.GetArray<uint32_t>(count, n);
  const char* weights = count == n ? in.GetArray<double>(count, n) : nullptr;
  const char* indices = count == n ? in.GetArray<uint32_t>(count, n) : nullptr;
  // Every base + code a step can form is a cell: base + code_count_ < n.
  if (count != n || n == 0 || code_count_ >= n) throw BadImage("trie cells");
  const size_t most_base = n - 1 - code_count_;
  cells_.resize(n);
  entries_.assign(n, nullptr);
  for (size_t i = 0; i < n; ++i) {
    Cell& cell = cells_[i];
    std::memcpy(&cell.base, bases + 4 * i, 4);
    std::memcpy(&cell.check, checks + 4 * i, 4);
    std::memcpy(&cell.weight, weights + 8 * i, 8);
    uint32_t index;
    std::memcpy(&index, indices + 4 * i, 4);
    if ((cell.base & BASE_MASK) > most_base) throw BadImage("trie base out of range");
    if (index != UINT32_MAX) {
      if (index >= unit_count) throw BadImage("trie entry out of range");
      entries_[i] = units + index;
    }
  }
  // The root is no cell's child: a cell then stands for one sequence of
  // codes, the one that leads to it.
  if (cells_[ROOT].base != 0 || cells_[ROOT].check != NO_CELL) throw BadImage("trie root");
  in.CopyArray(pages_, PAGED_RUNES >> PAGE_BITS);
  in.CopyArray(page_codes_);
  if (page_limit_ > PAGED_RUNES || (page_limit_ & PAGE_MASK) != 0 ||
      pages_.size() != page_limit_ >> PAGE_BITS) {
    throw BadImage("trie code pages");
  }
  for (const uint32_t page : pages_) {
    if (page > page_codes_.size() || page_codes_.size() - page < PAGE_MASK + 1) {
      throw BadImage("trie code page out of range");
    }
  }
  for (const uint32_t code : page_codes_) {
    if (code > code_count_) throw BadImage("trie code out of range");
  }
  std::vector<uint32_t> far_runes, far_codes;
  in.CopyArray(far_runes);
  in.CopyArray(far_codes);
  if (far_runes.size() != far_codes.size()) throw BadImage("trie far codes");
  far_codes_.clear();
  far_codes_.reserve(far_runes.size());
  for (size_t k = 0; k < far_runes.size(); ++k) {
    if (far_codes[k] > code_count_) throw BadImage("trie code out of range");
    if (far_runes[k] < PAGED_RUNES || (k > 0 && far_runes[k] <= far_runes[k - 1])) {
      throw BadImage("trie far codes");
    }
    far_codes_.emplace_back(far_runes[k], far_codes[k]);
  }
  // As built: the first page, which the pages without a coded rune share,
  // codes none, and no two runes share a code, so that a sequence of codes
  // stands for one sequence of runes.
  if (page_codes_.size() <= PAGE_MASK) throw BadImage("trie code pages");
  for (uint32_t r = 0; r <= PAGE_MASK; ++r) {
    if (page_codes_[r] != NO_CODE) throw BadImage("trie code pages");
  }
  std::vector<bool> coded(size_t{code_count_} + 1, false);
  ForEachCode([&coded](uint32_t, uint32_t code) {
    if (code == NO_CODE) return;
    if (coded[code]) throw BadImage("trie code given twice");
    coded[code] = true;
  });
}

template <class LengthOf>
void Trie::CheckEntries(LengthOf length_of) const {
  // The depth of each cell from its parent's (0: not known; the root's is
  // 1), in one pass over the cells in order, then passes over the few whose
  // parent comes later; no depth beyond a word's longest is taken. A walk
  // reaches a cell only from its parent, so this is the walk's length.
  const size_t n = cells_.size();
  std::vector<uint16_t> depth(n, 0);
  depth[ROOT] = 1;
  std::vector<uint32_t> pending, words;
  const auto place = [this, &depth](uint32_t s) {
    const uint32_t parent = cells_[s].check;
    if (depth[parent] == 0 || depth[parent] > MAX_WORD_RUNES) return false;
    depth[s] = static_cast<uint16_t>(depth[parent] + 1);
    return true;
  };
  for (uint32_t s = 0; s < n; ++s) {
    if (((cells_[s].base & WORD_FLAG) != 0) != (entries_[s] != nullptr)) {
      throw BadImage("trie word without entry");
    }
    if (entries_[s] != nullptr) words.push_back(s);
    if (s != ROOT && cells_[s].check < n && !place(s)) pending.push_back(s);
  }
  for (size_t before = 0; pending.size() != before;) {
    before = pending.size();
    size_t kept = 0;
    for (const uint32_t s : pending) {
      if (!place(s)) pending[kept++] = s;
    }
    pending.resize(kept);
  }
  for (const uint32_t s : words) {
    if (depth[s] != size_t{length_of(entries_[s])} + 1) throw BadImage("trie entry out of place");
  }
}

}  // namespace lumo::typing::text::jieba
