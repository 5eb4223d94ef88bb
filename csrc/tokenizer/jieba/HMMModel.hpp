// The parameters of the four-state (B, E, M, S) hidden Markov model that
// regroups runes the dictionary left single: start, transition and emission
// log-probabilities, stored exactly as read from the model file.
//
// Model file: lines are stripped of ASCII whitespace at both ends (so CRLF
// files read like LF files); empty lines and lines starting with "#" are
// skipped anywhere. The nine data lines that remain are, in order: the four
// start values; four lines of four transition values (from-states B, E, M,
// S; to-states in the same order), numbers separated by single spaces; then
// the emission lines of B, E, M and S, items "char:value" separated by ",".
// Numbers are read with atof as in the "C" locale, whatever the process
// locale. Anything after the ninth data line is ignored.
//
// A failed load check writes a FATAL line and throws std::runtime_error;
// whatever was built is released.
//
// Ownership and thread rules: not copyable (emitProbs points into the
// object itself). The model must outlive the segmenters that borrow it.
// After construction everything is const and may be read by any number of
// threads at once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <type_traits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tokenizer/jieba/ImageIO.hpp"
#include "tokenizer/jieba/Unicode.hpp"
#include "tokenizer/jieba/limonp/Logging.hpp"
#include "tokenizer/jieba/limonp/StringUtil.hpp"

namespace lumo::typing::text::jieba {

// A hash map from rune to V with the find()/end()/operator[] use of
// std::unordered_map, kept in one flat array (open addressing, linear
// probing, at most half full), so a lookup is usually a single cache line.
// Iteration order is arbitrary; iterators and references are invalidated by
// any insertion. Keys must not be changed through an iterator.
template <class V>
class RuneHashMap {
 public:
  typedef uint32_t key_type;
  typedef V mapped_type;
  typedef std::pair<uint32_t, V> value_type;

  template <bool Const>
  class Iterator {
   public:
    typedef std::forward_iterator_tag iterator_category;
    typedef typename RuneHashMap::value_type value_type;
    typedef std::ptrdiff_t difference_type;
    typedef typename std::conditional<Const, const value_type*, value_type*>::type pointer;
    typedef typename std::conditional<Const, const value_type&, value_type&>::type reference;
    typedef typename std::conditional<Const, const RuneHashMap*, RuneHashMap*>::type Owner;

    Iterator() = default;
    Iterator(Owner map, size_t index) : map_(map), index_(index) {}
    // Mutable to const conversion.
    template <bool C = Const, class = typename std::enable_if<C>::type>
    Iterator(const Iterator<false>& other) : map_(other.map_), index_(other.index_) {}

    reference operator*() const {
      return index_ < map_->slots_.size() ? map_->slots_[index_] : map_->empty_key_entry_;
    }
    pointer operator->() const { return &**this; }
    Iterator& operator++() {
      index_ = map_->NextUsed(index_ + 1);
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }
    bool operator!=(const Iterator& other) const { return index_ != other.index_; }

   private:
    friend class RuneHashMap;
    template <bool>
    friend class Iterator;
    Owner map_ = nullptr;
    size_t index_ = 0;  // a slot, slots_.size() for the kEmptyKey entry, or End()
  };

  typedef Iterator<false> iterator;
  typedef Iterator<true> const_iterator;

  RuneHashMap() = default;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  iterator begin() { return iterator(this, NextUsed(0)); }
  iterator end() { return iterator(this, End()); }
  const_iterator begin() const { return const_iterator(this, NextUsed(0)); }
  const_iterator end() const { return const_iterator(this, End()); }

  iterator find(uint32_t key) { return iterator(this, IndexOf(key)); }
  const_iterator find(uint32_t key) const { return const_iterator(this, IndexOf(key)); }
  size_t count(uint32_t key) const { return IndexOf(key) == End() ? 0 : 1; }

  // The value for key, inserted value-initialised when absent.
  V& operator[](uint32_t key) {
    if (key == kEmptyKey) {
      if (!has_empty_key_) {
        has_empty_key_ = true;
        empty_key_entry_ = value_type(key, V());
        ++size_;
      }
      return empty_key_entry_.second;
    }
    if ((slots_.size() == 0 || (used_ + 1) * 2 > slots_.size())) {
      const size_t found = IndexOf(key);
      if (found != End()) return slots_[found].second;
      Rehash(slots_.empty() ? 16 : slots_.size() * 2);
    }
    const size_t mask = slots_.size() - 1;
    size_t i = Home(key, mask);
    while (slots_[i].first != kEmptyKey) {
      if (slots_[i].first == key) return slots_[i].second;
      i = (i + 1) & mask;
    }
    slots_[i] = value_type(key, V());
    ++used_;
    ++size_;
    return slots_[i].second;
  }

  // Room for n entries without a rehash; never shrinks. A map filled from
  // another one's iteration, which visits keys in the order of their home
  // slots, must be sized first: grown as it goes, it would pile those keys
  // into one long probe run.
  void reserve(size_t n) {
    size_t capacity = 16;
    while (capacity < 2 * n) capacity *= 2;
    if (capacity > slots_.size()) Rehash(capacity);
  }

  // map[key] = value for each (key, value) of items, in order (so a later
  // pair for a key wins). The home slots of the coming keys are fetched
  // ahead: keys spread over a large map miss the cache at almost every
  // insert otherwise.
  void assign_each(const std::vector<value_type>& items) {
    constexpr size_t kAhead = 16;
    for (size_t i = 0; i < items.size(); ++i) {
      if (i + kAhead < items.size() && !slots_.empty()) {
        __builtin_prefetch(&slots_[Home(items[i + kAhead].first, slots_.size() - 1)]);
      }
      (*this)[items[i].first] = items[i].second;
    }
  }

  // The map as a data image holds it: the slot count, then each used slot
  // (index, key, value by put_value(out, value)) in slot order, so that it
  // comes back slot for slot.
  template <class PutValue>
  void Save(ImageWriter& out, PutValue put_value) const {
    out.Put(static_cast<uint64_t>(slots_.size()));
    out.Put(static_cast<uint64_t>(used_));
    for (size_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i].first == kEmptyKey) continue;
      out.Put(static_cast<uint32_t>(i));
      out.Put(slots_[i].first);
      put_value(out, slots_[i].second);
    }
    out.Put(static_cast<uint8_t>(has_empty_key_));
    if (has_empty_key_) put_value(out, empty_key_entry_.second);
  }

  // The map Save wrote, values by get_value(in), each value_bytes long;
  // throws BadImage for a map that is not whole or whose slots a lookup
  // could run through endlessly.
  template <class GetValue>
  void Load(ImageReader& in, GetValue get_value, size_t value_bytes) {
    clear();
    const uint64_t capacity = in.Get<uint64_t>();
    const uint64_t used = in.Get<uint64_t>();
    // At most half full, so every probe run ends at a free slot; and no
    // sparser than growing by doubling leaves it, so that the table is
    // never much larger than the bytes of its slots.
    if ((capacity & (capacity - 1)) != 0 || used * 2 > capacity ||
        capacity > 4 * (used + 16) ||
        used > in.Left() / (2 * sizeof(uint32_t) + value_bytes)) {
      throw BadImage("emission map size");
    }
    slots_.assign(static_cast<size_t>(capacity), value_type(kEmptyKey, V()));
    size_t next = 0;  // slots come in increasing order
    for (uint64_t k = 0; k < used; ++k) {
      const uint32_t i = in.Get<uint32_t>();
      const uint32_t key = in.Get<uint32_t>();
      if (i < next || i >= capacity || key == kEmptyKey) throw BadImage("emission map slot");
      next = static_cast<size_t>(i) + 1;
      slots_[i] = value_type(key, get_value(in));
    }
    used_ = static_cast<size_t>(used);
    size_ = used_;
    if (in.Get<uint8_t>() != 0) {
      has_empty_key_ = true;
      empty_key_entry_ = value_type(kEmptyKey, get_value(in));
      ++size_;
    }
  }

  void clear() {
    slots_.clear();
    used_ = 0;
    size_ = 0;
    has_empty_key_ = false;
  }

 private:
  // Marks a free slot; the one entry with this key is kept aside.
  static constexpr uint32_t kEmptyKey = 0xFFFFFFFFu;

  static size_t Home(uint32_t key, size_t mask) {
    const uint32_t h = key * 0x9E3779B1u;
    return static_cast<size_t>((static_cast<uint64_t>(h) * (mask + 1)) >> 32);
  }

  size_t End() const { return slots_.size() + 1; }

  size_t IndexOf(uint32_t key) const {
    if (key == kEmptyKey) return has_empty_key_ ? slots_.size() : End();
    if (slots_.empty()) return End();
    const size_t mask = slots_.size() - 1;
    size_t i = Home(key, mask);
    for (;;) {
      const uint32_t k = slots_[i].first;
      if (k == key) return i;
      if (k == kEmptyKey) return End();
      i = (i + 1) & mask;
    }
  }

  size_t NextUsed(size_t i) const {
    for (; i < slots_.size(); ++i) {
      if (slots_[i].first != kEmptyKey) return i;
    }
    if (i == slots_.size() && has_empty_key_) return i;
    return End();
  }

  void Rehash(size_t capacity) {
    std::vector<value_type> old(capacity, value_type(kEmptyKey, V()));
    old.swap(slots_);
    const size_t mask = capacity - 1;
    for (const value_type& slot : old) {
      if (slot.first == kEmptyKey) continue;
      size_t i = Home(slot.first, mask);
      while (slots_[i].first != kEmptyKey) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  std::vector<value_type> slots_;  // power-of-two size, or empty
  size_t used_ = 0;                // slots in use
  size_t size_ = 0;                // entries, the kEmptyKey one included
  bool has_empty_key_ = false;
  value_type empty_key_entry_{kEmptyKey, V()};
};

struct HMMModel {
  enum { B = 0, E = 1, M = 2, S = 3, STATUS_SUM = 4 };
  typedef RuneHashMap<double> EmitProbMap;

  // Loads the model file at hmm_path; throws std::runtime_error after a
  // FATAL line when it cannot be opened or is malformed.
  explicit HMMModel(const std::string& hmm_path) {
    stateNames[B] = 'B';
    stateNames[E] = 'E';
    stateNames[M] = 'M';
    stateNames[S] = 'S';
    for (size_t i = 0; i < STATUS_SUM; ++i) {
      initProb[i] = 0.0;
      for (size_t j = 0; j < STATUS_SUM; ++j) transitionProb[i][j] = 0.0;
    }
    emitProbs.push_back(&emitProbB);
    emitProbs.push_back(&emitProbE);
    emitProbs.push_back(&emitProbM);
    emitProbs.push_back(&emitProbS);
    LoadModel(hmm_path);
  }

  // The model that Save wrote; throws BadImage for one that is not whole.
  explicit HMMModel(ImageReader& in) {
    stateNames[B] = 'B';
    stateNames[E] = 'E';
    stateNames[M] = 'M';
    stateNames[S] = 'S';
    emitProbs.push_back(&emitProbB);
    emitProbs.push_back(&emitProbE);
    emitProbs.push_back(&emitProbM);
    emitProbs.push_back(&emitProbS);
    for (size_t i = 0; i < STATUS_SUM; ++i) initProb[i] = in.Get<double>();
    for (size_t i = 0; i < STATUS_SUM; ++i) {
      for (size_t j = 0; j < STATUS_SUM; ++j) transitionProb[i][j] = in.Get<double>();
    }
    const auto get_double = [](ImageReader& r) { return r.Get<double>(); };
    for (EmitProbMap* map : emitProbs) map->Load(in, get_double, sizeof(double));
    emitProbJoined.Load(in, [](ImageReader& r) {
      RuneEmissions emissions;
      for (size_t s = 0; s < STATUS_SUM; ++s) emissions.prob[s] = r.Get<double>();
      emissions.known = r.Get<uint32_t>();
      return emissions;
    }, STATUS_SUM * sizeof(double) + sizeof(uint32_t));
    FindEmissionSigns();
  }

  HMMModel(const HMMModel&) = delete;
  HMMModel& operator=(const HMMModel&) = delete;

  // Writes the model for the constructor above.
  void Save(ImageWriter& out) const {
    for (size_t i = 0; i < STATUS_SUM; ++i) out.Put(initProb[i]);
    for (size_t i = 0; i < STATUS_SUM; ++i) {
      for (size_t j = 0; j < STATUS_SUM; ++j) out.Put(transitionProb[i][j]);
    }
    const auto put_double = [](ImageWriter& w, double value) { w.Put(value); };
    for (const EmitProbMap* map : emitProbs) map->Save(out, put_double);
    emitProbJoined.Save(out, [](ImageWriter& w, const RuneEmissions& emissions) {
      for (size_t s = 0; s < STATUS_SUM; ++s) w.Put(emissions.prob[s]);
      w.Put(emissions.known);
    });
  }

  void LoadModel(const std::string& hmm_path) {
    limonp::DataFile ifile(hmm_path);
    XCHECK(ifile.is_open()) << "open " << hmm_path << " failed";
    std::string line;
    std::vector<std::string> tmp;

    XCHECK(GetLine(ifile, line));
    limonp::Split(line, tmp, " ");
    XCHECK(tmp.size() == STATUS_SUM);
    for (size_t j = 0; j < tmp.size(); ++j) initProb[j] = limonp::Atof(tmp[j]);

    for (size_t i = 0; i < STATUS_SUM; ++i) {
      XCHECK(GetLine(ifile, line));
      limonp::Split(line, tmp, " ");
      XCHECK(tmp.size() == STATUS_SUM);
      for (size_t j = 0; j < tmp.size(); ++j) {
        transitionProb[i][j] = limonp::Atof(tmp[j]);
      }
    }

    XCHECK(GetLine(ifile, line));
    XCHECK(LoadEmitProb(line, emitProbB));
    XCHECK(GetLine(ifile, line));
    XCHECK(LoadEmitProb(line, emitProbE));
    XCHECK(GetLine(ifile, line));
    XCHECK(LoadEmitProb(line, emitProbM));
    XCHECK(GetLine(ifile, line));
    XCHECK(LoadEmitProb(line, emitProbS));
    JoinEmitProbs();
    FindEmissionSigns();
  }

  // The emission values of one rune in all four states, for the runes that
  // B, E or M knows: bit s of `known` is set when state s has a value (the
  // others hold 0.0). Viterbi reads a rune's four values in one lookup here
  // instead of one per state map.
  struct RuneEmissions {
    double prob[STATUS_SUM] = {0.0, 0.0, 0.0, 0.0};
    uint32_t known = 0;
  };

  // The emission values of rune, one per state, default_value where a
  // state's map has none: LookupEmitProb for each state in turn.
  void LookupEmitProbs(uint32_t rune, double default_value, double (&out)[STATUS_SUM]) const {
    const auto it = emitProbJoined.find(rune);
    if (it == emitProbJoined.end()) {
      // Unknown to B, E and M.
      out[B] = out[E] = out[M] = default_value;
      out[S] = LookupEmitProb(emitProbS, rune, default_value);
      return;
    }
    for (size_t s = 0; s < STATUS_SUM; ++s) {
      out[s] = (it->second.known >> s & 1u) != 0 ? it->second.prob[s] : default_value;
    }
  }

  // The value stored for rune in mp, or default_value when there is none.
  double LookupEmitProb(const EmitProbMap& mp, uint32_t rune, double default_value) const {
    const EmitProbMap::const_iterator it = mp.find(rune);
    return it == mp.end() ? default_value : it->second;
  }

  // Fills emitProbJoined from the four state maps.
  void JoinEmitProbs() {
    emitProbJoined.clear();
    size_t largest = 0;
    for (size_t s = 0; s < STATUS_SUM; ++s) {
      if (s != S) largest = std::max(largest, emitProbs[s]->size());
    }
    emitProbJoined.reserve(largest);
    for (size_t s = 0; s < STATUS_SUM; ++s) {
      if (s == S) continue;
      for (const auto& kv : *emitProbs[s]) emitProbJoined[kv.first];
    }
    for (auto& kv : emitProbJoined) {
      for (size_t s = 0; s < STATUS_SUM; ++s) {
        const auto it = emitProbs[s]->find(kv.first);
        if (it == emitProbs[s]->end()) continue;
        kv.second.prob[s] = it->second;
        kv.second.known |= 1u << s;
      }
    }
  }

  // Sets emissions_at_most_zero from the maps.
  void FindEmissionSigns() {
    bool at_most_zero = true;
    for (const auto& kv : emitProbJoined) {
      for (size_t s = 0; s < STATUS_SUM; ++s) {
        at_most_zero = at_most_zero && ((kv.second.known >> s & 1u) == 0 || kv.second.prob[s] <= 0.0);
      }
    }
    for (const auto& kv : emitProbS) at_most_zero = at_most_zero && kv.second <= 0.0;
    emissions_at_most_zero = at_most_zero;
  }

  // The next data line, stripped; false at the end of the file.
  bool GetLine(limonp::DataFile& ifile, std::string& line) {
    while (ifile.GetLine(line)) {
      limonp::StripSpaces(line);
      if (line.empty() || limonp::HasPrefix(line, "#")) continue;
      return true;
    }
    return false;
  }

  // Parses "c:v,c:v,..." into mp; false (after an ERROR line for a bad item)
  // when the line is empty or an item is not one rune, a colon and a value.
  bool LoadEmitProb(const std::string& line, EmitProbMap& mp) {
    if (line.empty()) return false;
    // The items are read in one pass and stored at once: the inserts then
    // go through the map's batch insert, which hides its cache misses. An
    // item with its comma takes at least four bytes, which bounds the
    // reservation for a line of commas.
    std::vector<EmitProbMap::value_type> items;
    items.reserve(std::min(static_cast<size_t>(std::count(line.begin(), line.end(), ',')) + 1,
                           line.size() / 4 + 1));
    std::vector<std::string_view> fields;
    Unicode unicode;
    const std::string_view rest(line);
    for (size_t start = 0; start < rest.size();) {
      size_t end = rest.find(',', start);
      if (end == std::string_view::npos) end = rest.size();
      limonp::SplitViews(rest.substr(start, end - start), fields, ':');
      start = end + 1;
      if (fields.size() != 2) {
        XLOG(ERROR) << "emitProb illegal.";
        return false;
      }
      if (!DecodeRunesInString(fields[0].data(), fields[0].size(), unicode) ||
          unicode.size() != 1) {
        XLOG(ERROR) << "TransCode failed.";
        return false;
      }
      items.emplace_back(unicode[0], limonp::Atof(fields[1]));
    }
    mp.reserve(mp.size() + items.size());
    mp.assign_each(items);
    return true;
  }

  char stateNames[STATUS_SUM];
  double initProb[STATUS_SUM];
  double transitionProb[STATUS_SUM][STATUS_SUM];
  EmitProbMap emitProbB;
  EmitProbMap emitProbE;
  EmitProbMap emitProbM;
  EmitProbMap emitProbS;
  std::vector<EmitProbMap*> emitProbs;  // B, E, M, S
  RuneHashMap<RuneEmissions> emitProbJoined;  // built from the four maps
  // Whether every stored emission value is 0 or below (NaN is not), which
  // every segmenter over the model asks: found once at load.
  bool emissions_at_most_zero = false;
};

}  // namespace lumo::typing::text::jieba
