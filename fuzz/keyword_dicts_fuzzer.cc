// The idf and stop-word loaders on arbitrary file contents (the same bytes
// as both files).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "fuzz_common.h"
#include "tokenizer/jieba/DictTrie.hpp"
#include "tokenizer/jieba/HMMModel.hpp"
#include "tokenizer/jieba/KeywordExtractor.hpp"

namespace fuzz = lumo::typing::text::fuzz;
namespace jieba = lumo::typing::text::jieba;

// Built once before the first input and shared by the runs; the extractor is handed plain pointers
// to both, so they have to live as long as the process.
static std::unique_ptr<jieba::DictTrie> dict;
static std::unique_ptr<jieba::HMMModel> model;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceDiagnostics();
  dict.reset(new jieba::DictTrie(fuzz::WriteScratch("dict", fuzz::FixedDictionary()), "",
                                 jieba::UseMedianWeight));
  model.reset(new jieba::HMMModel(fuzz::WriteScratch("hmm", fuzz::FixedModel())));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::WriteScratch("keywords", data, size);
  // A runtime_error counts as a normal refusal of the contents; an exception of another type
  // escapes and ends the run.
  try {
    const jieba::KeywordExtractor extractor(dict.get(), model.get(), path, path);
    size_t lines = 0;
    for (size_t i = 0; i < size; ++i) lines += data[i] == '\n';
    // The last line may lack its newline, hence the plus one: a, newline, b has one newline but
    // two lines, so up to two entries are allowed.
    if (extractor.idf_table().size() > lines + 1) __builtin_trap();
    if (extractor.stop_words().size() > lines + 1) __builtin_trap();
  } catch (const std::runtime_error&) {
  }
  return 0;
}
