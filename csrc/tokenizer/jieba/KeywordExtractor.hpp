// Keyword dictionaries: the idf table with its average and the stop-word
// set, loaded from two line-oriented files, plus the mixed segmenter that
// keyword ranking cuts with.
//
// Borrowing: the dictionary and the HMM model passed in are owned by the
// caller and must outlive this object. Everything else is owned here.
// Threads: loaded once by the constructing thread, read-only afterwards.
// Failure: a file that cannot be opened fails the construction (a failed
// check throws std::runtime_error); malformed idf lines are reported and
// skipped.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tokenizer/jieba/DictTrie.hpp"
#include "tokenizer/jieba/HMMModel.hpp"
#include "tokenizer/jieba/MixSegment.hpp"
#include "tokenizer/jieba/limonp/Logging.hpp"
#include "tokenizer/jieba/limonp/StringUtil.hpp"

namespace lumo::typing::text::jieba {

class KeywordExtractor {
 public:
  KeywordExtractor(const DictTrie* dict_trie, const HMMModel* model,
                   const std::string& idf_path, const std::string& stop_word_path)
      : segmenter_(dict_trie, model) {
    LoadIdfDict(idf_path);
    LoadStopWordDict(stop_word_path);
  }

  KeywordExtractor(const KeywordExtractor&) = delete;
  KeywordExtractor& operator=(const KeywordExtractor&) = delete;

  const std::unordered_map<std::string, double>& idf_table() const { return idf_table_; }
  // Sum of the accepted idf values over the number of lines read, rejected
  // and empty lines included.
  double average_idf() const { return average_idf_; }
  const std::unordered_set<std::string>& stop_words() const { return stop_word_set_; }

 private:
  void LoadIdfDict(const std::string& path) {
    limonp::DataFile ifs(path);
    XCHECK(ifs.is_open()) << "open " << path << " failed";
    std::string line;
    std::vector<std::string> buf;
    double sum = 0.0;
    size_t lineno = 0;  // counted from 0 in the messages
    for (; ifs.GetLine(line); lineno++) {
      if (line.empty()) {
        XLOG(ERROR) << "lineno: " << lineno << " empty. skipped.";
        continue;
      }
      limonp::Split(line, buf, " ");
      if (buf.size() != 2) {
        XLOG(ERROR) << "line: " << limonp::Excerpt(line) << ", lineno: " << lineno << " empty. skipped.";
        continue;
      }
      const double idf = limonp::Atof(buf[1]);
      idf_table_[buf[0]] = idf;
      sum += idf;
    }
    average_idf_ = sum / static_cast<double>(lineno);
  }

  void LoadStopWordDict(const std::string& path) {
    limonp::DataFile ifs(path);
    XCHECK(ifs.is_open()) << "open " << path << " failed";
    std::string line;
    while (ifs.GetLine(line)) stop_word_set_.insert(line);
  }

  MixSegment segmenter_;
  std::unordered_map<std::string, double> idf_table_;
  double average_idf_ = 0.0;
  std::unordered_set<std::string> stop_word_set_;
};

}  // namespace lumo::typing::text::jieba
