// The segmenter facade over the fixed dictionary and model, for the targets
// that cut sentences.
#pragma once

#include <memory>
#include <string>

#include "fuzz_common.h"
#include "tokenizer/jieba/Jieba.hpp"

namespace lumo::typing::text::fuzz {

// Built on first use, which also silences the diagnostics.
inline const jieba::Jieba& FixedFacade() {
  static const std::unique_ptr<jieba::Jieba> facade = [] {
    SilenceDiagnostics();
    const std::string dict = WriteScratch("dict", FixedDictionary());
    const std::string hmm = WriteScratch("hmm", FixedModel());
    const std::string user = WriteScratch("user", "云计算\n人\n");
    const std::string idf = WriteScratch("idf", "中国 2.5\n");
    const std::string stop = WriteScratch("stop", "的\n");
    return std::make_unique<jieba::Jieba>(dict, hmm, user, idf, stop);
  }();
  return *facade;
}

}  // namespace lumo::typing::text::fuzz
