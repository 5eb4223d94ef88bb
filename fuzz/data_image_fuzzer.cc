// The body of a data image (what follows its header) on arbitrary bytes,
// past the hash that guards it, so that the tables' own checks meet the
// damage: the tables are refused, or they load and then cut whatever they
// hold without leaving their arrays.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "tokenizer/jieba/DataImage.hpp"
#include "tokenizer/jieba/MixSegment.hpp"
#include "tokenizer/jieba/QuerySegment.hpp"

namespace fuzz = lumo::typing::text::fuzz;
namespace jieba = lumo::typing::text::jieba;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceDiagnostics();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The body is read in place, as from a mapped image: 8-byte aligned.
  std::vector<uint64_t> aligned(size / 8 + 1);
  if (size != 0) std::memcpy(aligned.data(), data, size);
  jieba::ImageReader in(reinterpret_cast<const char*>(aligned.data()), size);
  std::unique_ptr<jieba::ImageData> image;
  try {
    image.reset(new jieba::ImageData(in));
  } catch (const jieba::BadImage&) {
    return 0;
  }
  const jieba::MixSegment mix(image->dictionary.get(), image->model.get());
  const jieba::QuerySegment query(image->dictionary.get(), image->model.get());
  const std::string contents(reinterpret_cast<const char*>(data), size < 256 ? size : 256);
  for (const std::string& sentence :
       {std::string("我是中国人，北京大学学生 iPhone 3.14"), contents}) {
    std::vector<std::string> words;
    mix.Cut(sentence, words, true);
    fuzz::CheckCover(sentence, words);
    query.Cut(sentence, words, true);
  }
  return 0;
}
