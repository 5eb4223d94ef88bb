// The segmenter facade: one object built from five file paths that owns the
// dictionary, the HMM model, one segmenter of every kind and the keyword
// dictionaries.
//
// Construction reads the files as if in a fixed order, each completely
// before the next: main dictionary, user dictionaries, HMM model, idf file,
// stop words. (The HMM model and the last two files are read on helper
// threads meanwhile, but their log lines and failures come in their turn:
// none after an earlier failure.) Given a data image of the main
// dictionary, the user dictionary and the HMM model (DataImage.hpp) that
// matches them, it copies their tables from it instead, with the same
// result.
// A failed load throws std::runtime_error; the members already built are
// destroyed in reverse order, so a Jieba either exists fully loaded or not
// at all.
//
// Borrowing: the segmenters hold plain pointers to dictionary_ and
// *hmm_model_, which are declared first and so outlive them.
// Threads: read-only after construction; any number of threads may cut with
// one facade at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "tokenizer/jieba/BackgroundLoad.hpp"
#include "tokenizer/jieba/DataImage.hpp"
#include "tokenizer/jieba/DictTrie.hpp"
#include "tokenizer/jieba/FullSegment.hpp"
#include "tokenizer/jieba/HMMModel.hpp"
#include "tokenizer/jieba/HMMSegment.hpp"
#include "tokenizer/jieba/KeywordExtractor.hpp"
#include "tokenizer/jieba/MPSegment.hpp"
#include "tokenizer/jieba/MixSegment.hpp"
#include "tokenizer/jieba/QuerySegment.hpp"

namespace lumo::typing::text::jieba {

// Which cut a call makes: the normal one, the search cut or the full cut.
enum class CutMode { kDefault, kSearch, kFull };

// The mode named "default", "search" or "full"; false for any other name.
inline bool ParseCutMode(std::string_view name, CutMode& mode) {
  if (name == "default") {
    mode = CutMode::kDefault;
  } else if (name == "search") {
    mode = CutMode::kSearch;
  } else if (name == "full") {
    mode = CutMode::kFull;
  } else {
    return false;
  }
  return true;
}

class Jieba {
 public:
  Jieba(const std::string& dict_path, const std::string& hmm_path,
        const std::string& user_dict_path, const std::string& idf_path,
        const std::string& stop_word_path)
      : Jieba(dict_path, hmm_path, user_dict_path, idf_path, stop_word_path, std::string()) {}

  // The same facade, the dictionary and the HMM model taken from the data
  // image at image_path (DataImage.hpp) when it was made from exactly the
  // files at these paths; otherwise, and for an empty image_path, read from
  // the text. Either way the words, log lines and failures are the same.
  Jieba(const std::string& dict_path, const std::string& hmm_path,
        const std::string& user_dict_path, const std::string& idf_path,
        const std::string& stop_word_path, const std::string& image_path)
      : keyword_files_load_(idf_path, stop_word_path),
        image_(LoadDataImage(image_path, dict_path, user_dict_path, hmm_path)),
        hmm_load_(image_ ? nullptr : std::make_unique<BackgroundLoad<HMMModel>>(hmm_path)),
        dictionary_(image_ ? std::move(*image_->dictionary)
                           : DictTrie(dict_path, user_dict_path, UseMedianWeight)),
        hmm_model_(image_ ? std::move(image_->model) : hmm_load_->Take()),
        mp_segment_(&dictionary_),
        hmm_segment_(hmm_model_.get()),
        mix_segment_(&dictionary_, hmm_model_.get()),
        full_segment_(&dictionary_),
        query_segment_(&dictionary_, hmm_model_.get()),
        keyword_extractor_(&dictionary_, hmm_model_.get(),
                           std::move(*keyword_files_load_.Take())) {
    image_.reset();
  }

  Jieba(const Jieba&) = delete;
  Jieba& operator=(const Jieba&) = delete;

  // The normal cut.
  const MixSegment& mix_segment() const { return mix_segment_; }
  // The search cut: the normal cut with short dictionary words placed
  // before each long word.
  const QuerySegment& query_segment() const { return query_segment_; }
  // Every dictionary word at every position.
  const FullSegment& full_segment() const { return full_segment_; }
  // The words of `mode`'s cut of `sentence` into `words`, any output the
  // segmenters take (the full cut has no HMM and ignores `hmm`).
  template <class Out>
  void Cut(std::string_view sentence, Out& words, CutMode mode, bool hmm) const {
    switch (mode) {
      case CutMode::kSearch:
        query_segment_.Cut(sentence, words, hmm);
        break;
      case CutMode::kFull:
        full_segment_.Cut(sentence, words);
        break;
      default:
        mix_segment_.Cut(sentence, words, hmm);
        break;
    }
  }

  // The idf table, the stop words and the keyword ranking.
  const KeywordExtractor& keyword_extractor() const { return keyword_extractor_; }

 private:
  // The keyword files and, without an image, the HMM model are read on
  // threads of their own while the dictionary is read and its trie built.
  BackgroundLoad<KeywordFiles> keyword_files_load_;
  std::unique_ptr<ImageData> image_;  // until its tables are moved out
  std::unique_ptr<BackgroundLoad<HMMModel>> hmm_load_;
  DictTrie dictionary_;
  std::unique_ptr<const HMMModel> hmm_model_;
  MPSegment mp_segment_;
  HMMSegment hmm_segment_;
  MixSegment mix_segment_;
  FullSegment full_segment_;
  QuerySegment query_segment_;
  KeywordExtractor keyword_extractor_;
};

}  // namespace lumo::typing::text::jieba
