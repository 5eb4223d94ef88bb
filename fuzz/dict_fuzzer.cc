// The main dictionary loader on arbitrary file contents; a dictionary that
// loads must then cut, whatever weights it holds (zero, negative, huge or
// not-a-number frequencies give -inf and NaN weights).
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

namespace fuzz = lumo::typing::text::fuzz;
namespace jieba = lumo::typing::text::jieba;

static std::unique_ptr<jieba::HMMModel> model;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceDiagnostics();
  model.reset(new jieba::HMMModel(fuzz::WriteScratch("hmm", fuzz::FixedModel())));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::WriteScratch("dict", data, size);
  std::unique_ptr<jieba::DictTrie> dict;
  try {
    dict.reset(new jieba::DictTrie(path, "", jieba::UseMedianWeight));
  } catch (const std::runtime_error&) {
    return 0;
  }
  const jieba::MixSegment segment(dict.get(), model.get());
  const std::string contents(reinterpret_cast<const char*>(data), size < 512 ? size : 512);
  for (const std::string& sentence : {std::string("我是中国人，北京大学iPhone12"), contents}) {
    std::vector<std::string> words;
    segment.Cut(sentence, words, true);
    fuzz::CheckCover(sentence, words);
  }
  return 0;
}
