// Keyword dictionaries: the idf table with its average and the stop-word
// set, loaded from two line-oriented files, plus the mixed segmenter that
// keyword ranking cuts with, and the ranking itself.
//
// Borrowing: the dictionary and the HMM model passed in are owned by the
// caller and must outlive this object. Everything else is owned here.
// Threads: loaded once by the constructing thread, read-only afterwards;
// the idf table's hash map is built from the loaded lines at its first use
// (idf_table() or Extract), once, whichever thread comes first, so that a
// user who only cuts never pays for it.
// Failure: a file that cannot be opened fails the construction (a failed
// check throws std::runtime_error); malformed idf lines are reported and
// skipped at construction (or where KeywordFiles are read).
#pragma once

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tokenizer/jieba/DictTrie.hpp"
#include "tokenizer/jieba/HMMModel.hpp"
#include "tokenizer/jieba/MixSegment.hpp"
#include "tokenizer/jieba/limonp/Logging.hpp"
#include "tokenizer/jieba/limonp/StringUtil.hpp"

namespace lumo::typing::text::jieba {

// The idf file and the stop-word file as read, before a KeywordExtractor
// takes them: they need no dictionary, so they can be read while it is.
struct KeywordFiles {
  KeywordFiles(const std::string& idf_path, const std::string& stop_word_path) {
    LoadIdfDict(idf_path);
    LoadStopWordDict(stop_word_path);
  }

  KeywordFiles(const KeywordFiles&) = delete;
  KeywordFiles& operator=(const KeywordFiles&) = delete;

  // The idf file's text and its accepted lines (word, idf) in file order,
  // viewing the text.
  std::string idf_text;
  std::vector<std::pair<std::string_view, double>> idf_lines;
  double average_idf = 0.0;
  std::unordered_set<std::string> stop_words;

 private:
  void LoadIdfDict(const std::string& path) {
    limonp::DataFile ifs(path);
    XCHECK(ifs.is_open()) << "open " << path << " failed";
    // Lines are read in place; the accepted ones are kept as views of the
    // file's text until the table is built. A line shorter than four bytes
    // (two fields and its line feed) adds no entry, which bounds the
    // reservation for a file of blank lines.
    idf_text = ifs.TakeText();
    const std::string& text = idf_text;
    const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    idf_lines.reserve(std::min(lines, text.size() / 4 + 1));
    std::vector<std::string_view> buf;
    double sum = 0.0;
    size_t lineno = 0;  // counted from 0 in the messages
    for (size_t start = 0; start < text.size(); lineno++) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string_view line(text.data() + start, end - start);
      start = end + 1;
      ifs.SetLine(lineno + 1);
      if (line.empty()) {
        XLOG(ERROR) << "lineno: " << lineno << " empty. skipped.";
        continue;
      }
      limonp::SplitViews(line, buf, ' ');
      if (buf.size() != 2) {
        XLOG(ERROR) << "line: " << limonp::Excerpt(line) << ", lineno: " << lineno << " empty. skipped.";
        continue;
      }
      const double idf = limonp::Atof(buf[1]);
      idf_lines.emplace_back(buf[0], idf);
      sum += idf;
    }
    average_idf = sum / static_cast<double>(lineno);
  }

  void LoadStopWordDict(const std::string& path) {
    limonp::DataFile ifs(path);
    XCHECK(ifs.is_open()) << "open " << path << " failed";
    std::string line;
    while (ifs.GetLine(line)) stop_words.insert(line);
  }
};

class KeywordExtractor {
 public:
  KeywordExtractor(const DictTrie* dict_trie, const HMMModel* model,
                   const std::string& idf_path, const std::string& stop_word_path)
      : KeywordExtractor(dict_trie, model, KeywordFiles(idf_path, stop_word_path)) {}

  // Takes files read beforehand.
  KeywordExtractor(const DictTrie* dict_trie, const HMMModel* model, KeywordFiles&& files)
      : segmenter_(dict_trie, model),
        average_idf_(files.average_idf),
        stop_word_set_(std::move(files.stop_words)) {
    const char* const read_at = files.idf_text.data();
    idf_text_ = std::move(files.idf_text);
    idf_lines_ = std::move(files.idf_lines);
    // A short text moves by copy: its lines then view the copy.
    if (idf_text_.data() != read_at) {
      for (auto& line : idf_lines_) {
        line.first = std::string_view(idf_text_.data() + (line.first.data() - read_at),
                                      line.first.size());
      }
    }
  }

  KeywordExtractor(const KeywordExtractor&) = delete;
  KeywordExtractor& operator=(const KeywordExtractor&) = delete;

  const std::unordered_map<std::string, double>& idf_table() const {
    std::call_once(idf_table_built_, [this] { BuildIdfTable(); });
    return idf_table_;
  }
  // Sum of the accepted idf values over the number of lines read, rejected
  // and empty lines included.
  double average_idf() const { return average_idf_; }
  const std::unordered_set<std::string>& stop_words() const { return stop_word_set_; }

  struct Keyword {
    std::string word;
    double weight;
  };

  // The `top_k` words of `sentence` by TF-IDF, best first: a word's share of
  // the counted words times its idf (average_idf() for a word the table
  // lacks). Words of one rune and stop words are not counted, nor, when
  // `allowed_tags` is given, words whose tag (PosTagger::LookupTag) it lacks.
  // Equal weights go in the byte order of the words and a NaN weight (from
  // an idf file without lines, for instance) after every number, so the
  // result never depends on hashing. `keywords` is replaced.
  void Extract(std::string_view sentence, size_t top_k, std::vector<Keyword>& keywords,
               const std::unordered_set<std::string>* allowed_tags = nullptr) const {
    keywords.clear();
    std::vector<WordOffsets> words;
    std::vector<const std::string*> tags;
    if (allowed_tags != nullptr) {
      segmenter_.Tag(sentence, words, tags, true);
    } else {
      segmenter_.Cut(sentence, words, true);
    }
    std::unordered_map<std::string_view, size_t> counts;
    size_t total = 0;
    std::string key;
    for (size_t i = 0; i < words.size(); ++i) {
      const WordOffsets& w = words[i];
      if (w.rune_length < 2) continue;
      if (allowed_tags != nullptr && allowed_tags->count(*tags[i]) == 0) continue;
      const std::string_view text(sentence.data() + w.byte_offset, w.byte_length);
      key.assign(text);
      if (stop_word_set_.count(key) != 0) continue;
      ++counts[text];
      ++total;
    }
    std::vector<std::pair<std::string_view, double>> ranked;
    ranked.reserve(counts.size());
    const std::unordered_map<std::string, double>& table = idf_table();
    for (const auto& [word, count] : counts) {
      key.assign(word);
      const auto found = table.find(key);
      const double idf = found != table.end() ? found->second : average_idf_;
      ranked.emplace_back(word, static_cast<double>(count) / static_cast<double>(total) * idf);
    }
    const auto better = [](const std::pair<std::string_view, double>& a,
                           const std::pair<std::string_view, double>& b) {
      const bool a_nan = std::isnan(a.second), b_nan = std::isnan(b.second);
      if (a_nan != b_nan) return b_nan;
      if (!a_nan && a.second != b.second) return a.second > b.second;
      return a.first < b.first;
    };
    const size_t n = std::min(top_k, ranked.size());
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(n),
                      ranked.end(), better);
    keywords.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      keywords.push_back(Keyword{std::string(ranked[i].first), ranked[i].second});
    }
  }

 private:
  // The table of the accepted idf lines, a later line for a word winning;
  // the lines and the text they view are released.
  void BuildIdfTable() const {
    // Sized for every line at once: a growing table rehashes every entry
    // again at each doubling.
    idf_table_.reserve(idf_lines_.size());
    std::string word;
    for (const auto& [text, idf] : idf_lines_) {
      word.assign(text);
      idf_table_[word] = idf;
    }
    std::vector<std::pair<std::string_view, double>>().swap(idf_lines_);
    std::string().swap(idf_text_);
  }

  MixSegment segmenter_;
  // The idf file's text and its accepted lines (word, idf) in file order,
  // until idf_table_ is built from them.
  mutable std::string idf_text_;
  mutable std::vector<std::pair<std::string_view, double>> idf_lines_;
  mutable std::once_flag idf_table_built_;
  mutable std::unordered_map<std::string, double> idf_table_;
  double average_idf_ = 0.0;
  std::unordered_set<std::string> stop_word_set_;
};

}  // namespace lumo::typing::text::jieba
