// The cut as the Python binding makes it: words as spans of the sentence,
// then each span decoded as strict UTF-8. The spans must be the words of
// the string cut, in order; where the whole sentence is strict UTF-8 every
// word is, and their code points are the sentence's. With the trie's
// cells, each word's cell is the one its runes lead to.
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

  std::vector<jieba::WordSpan> spans;
  facade.mix_segment().Cut(sentence, spans, hmm);
  CutWords cut;
  cut.sentence = sentence;
  facade.mix_segment().Cut(cut.sentence, cut, hmm);
  std::vector<std::string> words;
  facade.mix_segment().Cut(sentence, words, hmm);
  if (words.size() != spans.size() || cut.size() != spans.size()) __builtin_trap();
  CutWords::Reader reader(cut);
  std::vector<CutWords::Decoded> decoded;
  for (size_t i = 0; i < words.size(); ++i) {
    const jieba::WordSpan& span = spans[i];
    if (span.byte_offset > sentence.size() ||
        span.byte_length > sentence.size() - span.byte_offset)
      __builtin_trap();
    if (sentence.compare(span.byte_offset, span.byte_length, words[i]) != 0) __builtin_trap();
    decoded.push_back(reader.Next());
    if (decoded[i].byte_offset != span.byte_offset ||
        decoded[i].byte_length != span.byte_length)
      __builtin_trap();
  }

  // With cells, from bytes: the same spans, and a word with a cell is
  // strict UTF-8 whose runes lead to that cell.
  const jieba::Trie& trie = facade.mix_segment().GetDictTrie()->GetTrie();
  CutWords celled;
  celled.UseCells(trie, data[0] & 2, false);
  celled.sentence = sentence;
  facade.mix_segment().Cut(celled.sentence, celled, hmm);
  if (celled.size() != spans.size()) __builtin_trap();
  CutWords::Reader celled_reader(celled);
  for (size_t i = 0; i < spans.size(); ++i) {
    const CutWords::Decoded word = celled_reader.Next();
    if (word.byte_offset != spans[i].byte_offset || word.byte_length != spans[i].byte_length)
      __builtin_trap();
    if (word.cell == CutWords::kNoCell) continue;
    CutWords alone;
    alone.sentence = sentence.substr(word.byte_offset, word.byte_length);
    alone.push_back(jieba::WordSpan{0, word.byte_length});
    const CutWords::Decoded checked = CutWords::Reader(alone).Next();
    if (checked.max_char == CutWords::kNotUtf8) __builtin_trap();
    std::vector<uint32_t> code_points(checked.length);
    CutWords::DecodeInto(reinterpret_cast<const unsigned char*>(alone.sentence.data()),
                         word.byte_length, code_points.data());
    uint32_t cell = jieba::Trie::kStart;
    for (const uint32_t c : code_points) cell = trie.Step(cell, c);
    if (cell != word.cell) __builtin_trap();
  }

  CutWords whole;
  whole.sentence = sentence;
  whole.push_back(jieba::WordSpan{0, static_cast<uint32_t>(sentence.size())});
  const CutWords::Decoded all = CutWords::Reader(whole).Next();
  if (all.max_char == CutWords::kNotUtf8) return 0;
  const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(sentence.data());
  std::vector<uint32_t> joined;
  for (const CutWords::Decoded& word : decoded) {
    if (word.max_char == CutWords::kNotUtf8) __builtin_trap();
    std::vector<uint32_t> code_points(word.length);
    CutWords::DecodeInto(bytes + word.byte_offset, word.byte_length, code_points.data());
    joined.insert(joined.end(), code_points.begin(), code_points.end());
  }
  std::vector<uint32_t> expected(all.length);
  CutWords::DecodeInto(bytes, sentence.size(), expected.data());
  if (joined != expected) __builtin_trap();
  return 0;
}
