// UTF-8 decoding of arbitrary bytes, then the normal and the search cut over
// a small fixed dictionary and model. Every decodable sentence must come
// back whole, as non-empty slices; the search cut must hold the normal cut.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fixed_facade.h"
#include "fuzz_common.h"

namespace fuzz = lumo::typing::text::fuzz;
namespace jieba = lumo::typing::text::jieba;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const jieba::Jieba& facade = fuzz::FixedFacade();
  const std::string sentence(reinterpret_cast<const char*>(data), size);
  jieba::RuneStrArray runes;
  jieba::Unicode unicode;
  const bool decoded = jieba::DecodeRunesInString(sentence, runes);
  if (jieba::DecodeRunesInString(sentence, unicode) != decoded) __builtin_trap();
  if (decoded && unicode.size() != runes.size()) __builtin_trap();

  std::vector<std::string> cut, search;
  facade.mix_segment().Cut(sentence, cut, true);
  facade.query_segment().Cut(sentence, search, true);
  fuzz::CheckCover(sentence, cut);
  fuzz::CheckSearchHoldsCut(cut, search);

  std::vector<jieba::Word> words;
  facade.mix_segment().Cut(sentence, words, false);
  std::string joined;
  for (const jieba::Word& word : words) {
    if (sentence.compare(word.byte_offset, word.text.size(), word.text) != 0) __builtin_trap();
    joined += word.text;
  }
  if (decoded && joined != sentence) __builtin_trap();
  return 0;
}
