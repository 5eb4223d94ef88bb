// The cut as the Python binding makes it: words as spans of the sentence,
// then each span decoded as strict UTF-8. The spans must be the words of
// the string cut, in order; where the whole sentence is strict UTF-8 every
// word is, and their code points are the sentence's.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fixed_facade.h"
#include "fuzz_common.h"
#include "pybind/bind_tokenizer/cut_words.h"

namespace fuzz = lumo::typing::text::fuzz;
namespace jieba = lumo::typing::text::jieba;
using lumo::typing::text::pybind::CutWords;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const jieba::Jieba& facade = fuzz::FixedFacade();
  if (size == 0) return 0;
  const bool hmm = data[0] & 1;
  const std::string sentence(reinterpret_cast<const char*>(data + 1), size - 1);

  CutWords cut;
  cut.sentence = sentence;
  facade.mix_segment().Cut(cut.sentence, cut.spans, hmm);
  cut.Decode();
  std::vector<std::string> words;
  facade.mix_segment().Cut(sentence, words, hmm);
  if (words.size() != cut.spans.size()) __builtin_trap();
  for (size_t i = 0; i < words.size(); ++i) {
    const jieba::WordSpan& span = cut.spans[i];
    if (span.byte_offset > sentence.size() ||
        span.byte_length > sentence.size() - span.byte_offset)
      __builtin_trap();
    if (sentence.compare(span.byte_offset, span.byte_length, words[i]) != 0) __builtin_trap();
  }

  CutWords whole;
  whole.sentence = sentence;
  whole.spans.push_back(jieba::WordSpan{0, static_cast<uint32_t>(sentence.size())});
  whole.Decode();
  if (whole.words[0].max_char == CutWords::kNotUtf8) return 0;
  std::vector<uint32_t> joined;
  for (const CutWords::Decoded& word : cut.words) {
    if (word.max_char == CutWords::kNotUtf8) __builtin_trap();
    joined.insert(joined.end(), cut.code_points.begin() + word.first,
                  cut.code_points.begin() + word.first + word.length);
  }
  if (joined != whole.code_points) __builtin_trap();
  return 0;
}
