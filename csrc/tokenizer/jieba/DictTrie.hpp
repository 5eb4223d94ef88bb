// The segmentation dictionary: the main dictionary file, any number of user
// dictionary files, their log-probability weights, and the trie over all
// entries.
//
// Main dictionary: lines of exactly three fields separated by single spaces,
// "word frequency tag"; frequencies are read with atof, and each weight
// becomes ln(frequency / sum of all main frequencies). User dictionaries: one
// to three fields per line ("word", "word tag", "word frequency tag", the
// frequency read with atoi); numbers read as in the "C" locale, whatever the
// process locale. Words without a frequency get the weight chosen
// by UserWordWeightOption; several paths are joined by "|" or ";". Later
// entries for the same word replace earlier ones.
//
// A failed load check (unopenable file, wrong field count, empty main
// dictionary) writes a FATAL line and throws std::runtime_error; the partly
// built dictionary is released. A word that does not decode, or is longer
// than MAX_WORD_RUNES runes (no cut finds it), is skipped after an ERROR
// line. Messages quote at most limonp::kExcerptBytes bytes of a line.
// Frequencies of zero or below are not rejected: they give the weight -inf
// or NaN. A large main dictionary is parsed in pieces on a few helper
// threads, with the entries, log lines and failure of a line-by-line read.
//
// Ownership and thread rules: not copyable. The entries live in
// static_node_infos_, frozen once the trie points into it; the DictTrie must
// outlive every segmenter and every Dag that uses it. After construction
// everything is const, and any number of threads may read it at once.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tokenizer/jieba/ImageIO.hpp"
#include "tokenizer/jieba/Trie.hpp"
#include "tokenizer/jieba/Unicode.hpp"
#include "tokenizer/jieba/limonp/Logging.hpp"
#include "tokenizer/jieba/limonp/StringUtil.hpp"

namespace lumo::typing::text::jieba {

const size_t DICT_COLUMN_NUM = 3;

// The weight of user words that come without a frequency.
enum UserWordWeightOption {
  UseMinWeight = 0,
  UseMedianWeight = 1,
  UseMaxWeight = 2,  // also any value other than 0 and 1
};

class DictTrie {
 public:
  DictTrie(const std::string& dict_path, const std::string& user_dict_path = "",
           UserWordWeightOption option = UseMedianWeight) {
    Init(dict_path, user_dict_path, option);
  }

  // The dictionary that Save wrote; throws BadImage for one that is not
  // whole.
  explicit DictTrie(ImageReader& in) { Load(in); }

  DictTrie(const DictTrie&) = delete;
  DictTrie& operator=(const DictTrie&) = delete;
  // The entries' storage moves with the list, so the trie's pointers into
  // it stay valid.
  DictTrie(DictTrie&&) = default;

  // Writes the entries, the weights and the trie for the constructor above.
  void Save(ImageWriter& out) const {
    const size_t n = static_node_infos_.size();
    std::vector<uint32_t> lengths(n);
    std::vector<uint32_t> runes;
    std::vector<double> weights(n);
    std::vector<uint32_t> tag_lengths(n);
    std::vector<uint8_t> tags;
    for (size_t i = 0; i < n; ++i) {
      const DictUnit& unit = static_node_infos_[i];
      lengths[i] = static_cast<uint32_t>(unit.runes.size());
      runes.insert(runes.end(), unit.runes.begin(), unit.runes.end());
      weights[i] = unit.weight;
      tag_lengths[i] = static_cast<uint32_t>(unit.tag.size());
      tags.insert(tags.end(), unit.tag.begin(), unit.tag.end());
    }
    const size_t entries = out.BeginSection();
    out.PutArray(lengths);
    out.PutArray(runes);
    out.PutArray(weights);
    out.PutArray(tag_lengths);
    out.PutArray(tags);
    out.Put(freq_total_);
    out.Put(weight_min_);
    out.Put(weight_max_);
    out.Put(weight_median_);
    out.Put(user_word_weight_);
    std::vector<uint32_t> singles(user_single_runes_.begin(), user_single_runes_.end());
    std::sort(singles.begin(), singles.end());
    out.PutArray(singles);
    out.EndSection(entries);
    const size_t trie = out.BeginSection();
    word_trie_->Save(out, static_node_infos_);
    out.EndSection(trie);
  }

  // Members go in reverse order of declaration: the trie before the entries
  // it points into.
  ~DictTrie() = default;

  template <class Rune>
  const DictUnit* Find(const Rune* begin, const Rune* end) const {
    return word_trie_->Find(begin, end);
  }

  void Find(const RuneStr* begin, const RuneStr* end, std::vector<Dag>& dags,
            size_t max_word_len = MAX_WORD_RUNES) const {
    word_trie_->Find(begin, end, dags, max_word_len);
  }

  // The trie over every entry.
  const Trie& GetTrie() const { return *word_trie_; }

  // Whether rune forms a one-rune word of a user dictionary.
  bool IsUserSingleRune(uint32_t rune) const {
    return !user_single_runes_.empty() && user_single_runes_.count(rune) != 0;
  }

  double GetWeightMin() const { return weight_min_; }
  double GetWeightMax() const { return weight_max_; }
  double GetWeightMedian() const { return weight_median_; }
  double GetFreqTotal() const { return freq_total_; }
  double GetUserWordWeight() const { return user_word_weight_; }

  // Every entry: main dictionary lines in file order, then user lines.
  const std::vector<DictUnit>& GetEntries() const { return static_node_infos_; }

  // The order that defines the weight statistics; SetStaticWordWeights
  // selects by it without a sort, so nothing here calls it.
  static bool WeightCompare(const DictUnit& a, const DictUnit& b) { return a.weight < b.weight; }

 private:
  void Init(const std::string& dict_path, const std::string& user_dict_path,
            UserWordWeightOption option) {
    {
      // An empty main dictionary is reported as a fault of that file.
      limonp::ScopedLogSource source(dict_path);
      LoadDict(dict_path);
      freq_total_ = 0.0;
      for (const DictUnit& unit : static_node_infos_) freq_total_ += unit.weight;
      for (DictUnit& unit : static_node_infos_) unit.weight = std::log(unit.weight / freq_total_);
      SetStaticWordWeights(option);
    }
    if (!user_dict_path.empty()) LoadUserDict(user_dict_path);
    Shrink(static_node_infos_);
    CreateTrie(static_node_infos_);
  }

  // The entries are filled here while their trie is read on another
  // thread: it needs only their addresses, which are fixed once the list's
  // storage is reserved.
  void Load(ImageReader& image) {
    ImageReader in = image.Section();
    ImageReader trie_in = image.Section();
    size_t n = 0, rune_count = 0, count = 0, tag_bytes = 0;
    const char* lengths = in.GetArray<uint32_t>(n);
    const char* runes = in.GetArray<uint32_t>(rune_count);
    const char* weights = in.GetArray<double>(count, n);
    if (count != n) throw BadImage("dictionary weights");
    const char* tag_lengths = in.GetArray<uint32_t>(count, n);
    if (count != n) throw BadImage("dictionary tags");
    const char* tags = in.GetArray<uint8_t>(tag_bytes);
    static_node_infos_.reserve(n);
    const DictUnit* const units = static_node_infos_.data();
    // The trie's entries are checked there too, by the lengths the units
    // get here.
    auto trie = LoadAside([&trie_in, units, n, lengths] {
      std::unique_ptr<Trie> loaded(new Trie(trie_in, units, n));
      loaded->CheckEntries([units, lengths](const DictUnit* entry) {
        uint32_t length;
        std::memcpy(&length, lengths + 4 * static_cast<size_t>(entry - units), 4);
        return length;
      });
      return loaded;
    });
    size_t rune_at = 0, tag_at = 0;
    DictUnit unit;
    for (size_t i = 0; i < n; ++i) {
      uint32_t length, tag_length;
      std::memcpy(&length, lengths + 4 * i, 4);
      std::memcpy(&tag_length, tag_lengths + 4 * i, 4);
      if (length > MAX_WORD_RUNES || length > rune_count - rune_at ||
          tag_length > tag_bytes - tag_at) {
        throw BadImage("dictionary entry out of range");
      }
      static_node_infos_.push_back(unit);
      DictUnit& entry = static_node_infos_.back();
      entry.runes.reserve(length);
      for (uint32_t k = 0; k < length; ++k) {
        uint32_t rune;
        std::memcpy(&rune, runes + 4 * (rune_at + k), 4);
        entry.runes.push_back(rune);
      }
      rune_at += length;
      std::memcpy(&entry.weight, weights + 8 * i, 8);
      entry.tag.assign(tags + tag_at, tag_length);
      tag_at += tag_length;
    }
    freq_total_ = in.Get<double>();
    weight_min_ = in.Get<double>();
    weight_max_ = in.Get<double>();
    weight_median_ = in.Get<double>();
    user_word_weight_ = in.Get<double>();
    std::vector<uint32_t> singles;
    in.CopyArray(singles);
    user_single_runes_.insert(singles.begin(), singles.end());
    word_trie_ = trie.get();
  }

  void LoadDict(const std::string& path) {
    limonp::DataFile ifs(path);
    XCHECK(ifs.is_open()) << "open " << path << " failed.";
    const std::string& text = ifs.Text();
    // The lines, a last one without its line feed included.
    const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) +
                         (!text.empty() && text.back() != '\n' ? 1 : 0);
    // A line shorter than four bytes (three fields and its line feed) cannot
    // be valid: a file of more lines than that allows fails on one of them,
    // and the entry list is sized by the bound, not by its blank lines.
    if (text.size() >= kParallelParseBytes && lines <= text.size() / 4 + 1) {
      LoadDictLinesInParallel(path, text, lines);
      return;
    }
    // The entry list is sized from the line count, sparing the copies of a
    // growing list.
    static_node_infos_.reserve(std::min(lines, text.size() / 4 + 1));
    ParseDictLines(path, text, 1, [this](const DictUnit& unit) {
      static_node_infos_.push_back(unit);
    });
  }

  // The main dictionary's lines from first_line on, each accepted entry
  // handed to add in order; a malformed line fails the check.
  template <class Add>
  void ParseDictLines(const std::string& path, std::string_view text, size_t first_line,
                      Add add) {
    limonp::ScopedLogSource source(path);
    std::vector<std::string_view> buf;
    DictUnit node_info;
    size_t lineno = first_line;
    for (size_t start = 0; start < text.size(); ++lineno) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string_view line(text.data() + start, end - start);
      start = end + 1;
      source.SetLine(lineno);
      limonp::SplitViews(line, buf, ' ');
      XCHECK(buf.size() == DICT_COLUMN_NUM)
          << "split result illegal, line:" << limonp::Excerpt(line);
      if (MakeNodeInfo(node_info, buf[0], limonp::Atof(buf[1]), buf[2])) add(node_info);
    }
  }

  // The main dictionary's lines parsed in line-aligned pieces, one per
  // thread, with the entries, log lines and failure of a serial parse: each
  // piece fills the slots from its first line's on and holds its log lines
  // back; the pieces' lines are then written in file order up to the first
  // failure, which is rethrown, and the entries closed up. The list, one
  // slot per line, is then of its exact size unless a word was skipped.
  void LoadDictLinesInParallel(const std::string& path, const std::string& text, size_t lines) {
    struct Piece {
      std::string_view text;
      size_t first_line = 0;  // from 1
      size_t filled = 0;      // entries written from slot first_line - 1 on
      std::vector<limonp::HeldLogLine> log;
      std::exception_ptr error;
    };
    const size_t threads = std::max<size_t>(
        1, std::min<size_t>(kMostParseThreads, std::thread::hardware_concurrency()));
    std::vector<Piece> pieces;
    size_t line = 1;
    for (size_t start = 0, k = 0; start < text.size(); ++k) {
      size_t end = k + 1 == threads ? text.size() : (text.size() * (k + 1)) / threads;
      if (end < start) end = start;
      end = text.find('\n', end);
      end = end == std::string::npos ? text.size() : end + 1;
      Piece piece;
      piece.text = std::string_view(text.data() + start, end - start);
      piece.first_line = line;
      line += static_cast<size_t>(std::count(piece.text.begin(), piece.text.end(), '\n'));
      pieces.push_back(std::move(piece));
      start = end;
    }
    static_node_infos_.resize(lines);
    const auto parse = [this, &path](Piece& piece) {
      limonp::ScopedLogCapture capture;
      DictUnit* slot = &static_node_infos_[piece.first_line - 1];
      try {
        ParseDictLines(path, piece.text, piece.first_line, [&](const DictUnit& unit) {
          slot[piece.filled++] = unit;
        });
      } catch (...) {
        piece.error = std::current_exception();
      }
      piece.log = std::move(capture.Lines());
    };
    std::vector<std::thread> helpers;
    for (size_t k = 1; k < pieces.size(); ++k) {
      try {
        helpers.emplace_back(parse, std::ref(pieces[k]));
      } catch (const std::system_error&) {
        break;  // the rest are parsed here
      }
    }
    parse(pieces[0]);
    for (size_t k = helpers.size() + 1; k < pieces.size(); ++k) parse(pieces[k]);
    for (std::thread& helper : helpers) helper.join();
    size_t count = 0;
    for (Piece& piece : pieces) {
      limonp::WriteHeldLines(piece.log);
      if (piece.error) {
        static_node_infos_.clear();
        std::rethrow_exception(piece.error);
      }
      const size_t first = piece.first_line - 1;
      if (count != first) {
        for (size_t i = 0; i < piece.filled; ++i) {
          static_node_infos_[count + i] = std::move(static_node_infos_[first + i]);
        }
      }
      count += piece.filled;
    }
    static_node_infos_.resize(count);
  }

  // A main dictionary of this many bytes or more is parsed on up to
  // kMostParseThreads threads; a smaller one costs less than starting them.
  static constexpr size_t kParallelParseBytes = 256 * 1024;
  static constexpr size_t kMostParseThreads = 4;

  // Decodes word into node_info.runes; on success also sets weight and tag.
  // A word longer than MAX_WORD_RUNES, which no cut can find, is refused
  // before it costs a trie path of its length.
  bool MakeNodeInfo(DictUnit& node_info, std::string_view word, double weight,
                    std::string_view tag) {
    // A rune takes at most four bytes, so a longer word is too long unread.
    if (word.size() > 4 * MAX_WORD_RUNES) return SkipLongWord();
    if (!DecodeRunesInString(word.data(), word.size(), node_info.runes)) {
      XLOG(ERROR) << "Decode " << limonp::Excerpt(word) << " failed.";
      return false;
    }
    if (node_info.runes.size() > MAX_WORD_RUNES) return SkipLongWord();
    node_info.weight = weight;
    node_info.tag = tag;
    return true;
  }

  // Reports the word on the line being read as skipped; false.
  static bool SkipLongWord() {
    const limonp::LogSource* source = limonp::current_log_source;
    XLOG(ERROR) << (source != nullptr ? source->Path() : std::string()) << ":"
                << (source != nullptr ? source->Line() : 0) << ": word longer than "
                << MAX_WORD_RUNES << " characters, skipped.";
    return false;
  }

  // Minimum, median (index n / 2 of the ascending weights) and maximum of
  // the main dictionary, and from them the user word weight.
  void SetStaticWordWeights(UserWordWeightOption option) {
    XCHECK(!static_node_infos_.empty());
    // The n / 2-th smallest weight is what sorting the entries with
    // WeightCompare would put at index n / 2; selecting it, the minimum and
    // the maximum over the weights alone gives the same values without a
    // sort. NaN weights (negative frequencies) count as the largest, which
    // keeps the order strict and weak.
    std::vector<double> weights;
    weights.reserve(static_node_infos_.size());
    for (const DictUnit& unit : static_node_infos_) weights.push_back(unit.weight);
    const auto less = [](double a, double b) { return std::isnan(b) ? !std::isnan(a) : a < b; };
    weight_min_ = *std::min_element(weights.begin(), weights.end(), less);
    weight_max_ = *std::max_element(weights.begin(), weights.end(), less);
    std::nth_element(weights.begin(), weights.begin() + weights.size() / 2, weights.end(), less);
    weight_median_ = weights[weights.size() / 2];
    switch (option) {
      case UseMinWeight:
        user_word_weight_ = weight_min_;
        break;
      case UseMedianWeight:
        user_word_weight_ = weight_median_;
        break;
      default:
        user_word_weight_ = weight_max_;
        break;
    }
  }

  void LoadUserDict(const std::string& user_dict_path) {
    std::vector<std::string> files;
    limonp::Split(user_dict_path, files, "|;");
    std::string line;
    for (size_t i = 0; i < files.size(); ++i) {
      const std::string& file = files[i];
      limonp::DataFile ifs(file);
      // An empty entry ("a||b") names no file: say which one it is.
      XCHECK(ifs.is_open()) << "open " << file << " failed"
                            << (file.empty() ? ": entry " + std::to_string(i + 1) +
                                                   " of the user dictionary list '" +
                                                   user_dict_path + "' is empty"
                                             : std::string());
      while (ifs.GetLine(line)) {
        if (line.empty()) continue;
        InserUserDictNode(line);
      }
    }
  }

  void InserUserDictNode(const std::string& line) {
    std::vector<std::string> buf;
    limonp::Split(line, buf, " ");
    DictUnit node_info;
    bool decoded = false;
    switch (buf.size()) {
      case 1:
        decoded = MakeNodeInfo(node_info, buf[0], user_word_weight_, "");
        break;
      case 2:
        decoded = MakeNodeInfo(node_info, buf[0], user_word_weight_, buf[1]);
        break;
      case 3: {
        const int freq = limonp::Atoi(buf[1]);
        decoded = MakeNodeInfo(node_info, buf[0], std::log(freq / freq_total_), buf[2]);
        break;
      }
      default:
        return;
    }
    if (!decoded) return;
    static_node_infos_.push_back(node_info);
    if (node_info.runes.size() == 1) user_single_runes_.insert(node_info.runes[0]);
  }

  // Storage of exactly units.size() entries: no spare capacity is kept once
  // the list is frozen.
  void Shrink(std::vector<DictUnit>& units) const {
    if (units.capacity() == units.size()) return;
    std::vector<DictUnit> exact;
    exact.reserve(units.size());
    for (DictUnit& unit : units) exact.push_back(std::move(unit));
    units.swap(exact);
  }

  // The trie over every entry, the last entry for a word winning. The keys
  // are read in place rather than copied into a parallel list.
  void CreateTrie(const std::vector<DictUnit>& units) { word_trie_.reset(new Trie(units)); }

  std::vector<DictUnit> static_node_infos_;
  std::unique_ptr<Trie> word_trie_;
  double freq_total_ = 0.0;  // sum of the main dictionary frequencies
  double weight_min_ = 0.0;
  double weight_max_ = 0.0;
  double weight_median_ = 0.0;
  double user_word_weight_ = 0.0;
  std::unordered_set<uint32_t> user_single_runes_;
};

}  // namespace lumo::typing::text::jieba
