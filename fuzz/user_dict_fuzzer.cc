// The user dictionary loader on arbitrary file contents, over a fixed main
// dictionary; the dictionary that results must cut.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "tokenizer/jieba/DictTrie.hpp"
#include "tokenizer/jieba/HMMModel.hpp"
#include "tokenizer/jieba/MixSegment.hpp"
#include "tokenizer/jieba/QuerySegment.hpp"

namespace fuzz = lumo::typing::text::fuzz;
namespace jieba = lumo::typing::text::jieba;

static std::unique_ptr<jieba::HMMModel> model;
// Holds the path, not a loaded dictionary: each run loads the main dictionary again together with
// its own user file, so words from one input cannot reach the next.
static std::string main_dict;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceDiagnostics();
  model.reset(new jieba::HMMModel(fuzz::WriteScratch("hmm", fuzz::FixedModel())));
  main_dict = fuzz::WriteScratch("dict", fuzz::FixedDictionary());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::WriteScratch("user", data, size);
  std::unique_ptr<jieba::DictTrie> dict;
  try {
    dict.reset(new jieba::DictTrie(main_dict, path, jieba::UseMedianWeight));
  } catch (const std::runtime_error&) {
    return 0;
  }
  const jieba::MixSegment mix(dict.get(), model.get());
  const jieba::QuerySegment query(dict.get(), model.get());
  // Caps the second sentence at 512 bytes. The cap may split a multi-byte character; the sentence
  // then fails to decode and CheckCover expects no words at all.
  const std::string contents(reinterpret_cast<const char*>(data), size < 512 ? size : 512);
  for (const std::string& sentence : {std::string("我是中国人，北京大学iPhone12"), contents}) {
    std::vector<std::string> cut, search;
    mix.Cut(sentence, cut, true);
    query.Cut(sentence, search, true);
    fuzz::CheckCover(sentence, cut);
    // Both cuts run with the same flag on the same dictionary and model, which makes them
    // comparable: the search cut may add words but must keep those of the normal cut in order.
    fuzz::CheckSearchHoldsCut(cut, search);
  }
  return 0;
}
