// The HMM model loader on arbitrary file contents; a model that loads must
// then cut, whatever values it holds (atof gives 0 for non-numbers, and
// inf or NaN can be written out).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "tokenizer/jieba/DictTrie.hpp"
#include "tokenizer/jieba/HMMModel.hpp"
#include "tokenizer/jieba/HMMSegment.hpp"
#include "tokenizer/jieba/MixSegment.hpp"

namespace fuzz = lumo::typing::text::fuzz;
namespace jieba = lumo::typing::text::jieba;

static std::unique_ptr<jieba::DictTrie> dict;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceDiagnostics();
  dict.reset(new jieba::DictTrie(fuzz::WriteScratch("dict", fuzz::FixedDictionary()), "",
                                 jieba::UseMedianWeight));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::WriteScratch("hmm", data, size);
  std::unique_ptr<jieba::HMMModel> model;
  try {
    model.reset(new jieba::HMMModel(path));
  } catch (const std::runtime_error&) {
    return 0;
  }
  const jieba::HMMSegment hmm(model.get());
  const jieba::MixSegment mix(dict.get(), model.get());
  const std::string contents(reinterpret_cast<const char*>(data), size < 512 ? size : 512);
  for (const std::string& sentence : {std::string("我去云南看天气，iPhone12 3.14"), contents}) {
    std::vector<std::string> words;
    hmm.Cut(sentence, words);
    fuzz::CheckCover(sentence, words);
    mix.Cut(sentence, words, true);
    fuzz::CheckCover(sentence, words);
  }
  return 0;
}
