// UTF-8 decoding of arbitrary bytes, then the normal and the search cut over
// a small fixed dictionary and model. Every decodable sentence must come
// back whole, as non-empty slices; the search cut must hold the normal cut.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "tokenizer/jieba/Jieba.hpp"

namespace fuzz = lumo::typing::text::fuzz;
namespace jieba = lumo::typing::text::jieba;

static std::unique_ptr<jieba::Jieba> facade;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceDiagnostics();
  const std::string dict = fuzz::WriteScratch("dict", fuzz::FixedDictionary());
  const std::string hmm = fuzz::WriteScratch("hmm", fuzz::FixedModel());
  const std::string user = fuzz::WriteScratch("user", "云计算\n人\n");
  const std::string idf = fuzz::WriteScratch("idf", "中国 2.5\n");
  const std::string stop = fuzz::WriteScratch("stop", "的\n");
  facade.reset(new jieba::Jieba(dict, hmm, user, idf, stop));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string sentence(reinterpret_cast<const char*>(data), size);
  jieba::RuneStrArray runes;
  jieba::Unicode unicode;
  const bool decoded = jieba::DecodeRunesInString(sentence, runes);
  if (jieba::DecodeRunesInString(sentence, unicode) != decoded) __builtin_trap();
  if (decoded && unicode.size() != runes.size()) __builtin_trap();

  std::vector<std::string> cut, search;
  facade->mix_segment().Cut(sentence, cut, true);
  facade->query_segment().Cut(sentence, search, true);
  fuzz::CheckCover(sentence, cut);
  fuzz::CheckSearchHoldsCut(cut, search);

  std::vector<jieba::Word> words;
  facade->mix_segment().Cut(sentence, words, false);
  std::string joined;
  for (const jieba::Word& word : words) {
    if (sentence.compare(word.byte_offset, word.text.size(), word.text) != 0) __builtin_trap();
    joined += word.text;
  }
  if (decoded && joined != sentence) __builtin_trap();
  return 0;
}
