// Training from views of tokens, as the Python binding hands over the UTF-8
// of str tokens, against training from copies of the same tokens: the two
// models must write the same model text.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "search/bm25/bm25.h"

using lumo::typing::text::BM25;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BM25 copies(0.75, 1.2);
  BM25 views(0.75, 1.2);
  // The input is documents of tokens: a token ends at 0x00, a document at
  // 0x01; every other byte is a token's.
  std::vector<std::string> tokens;
  std::string token;
  const auto train = [&] {
    std::vector<std::string_view> borrowed(tokens.begin(), tokens.end());
    bool copies_threw = false, views_threw = false;
    try {
      copies.train(tokens);
    } catch (const std::runtime_error&) {
      copies_threw = true;
    }
    try {
      views.train(borrowed.data(), borrowed.size());
    } catch (const std::runtime_error&) {
      views_threw = true;
    }
    if (copies_threw != views_threw) __builtin_trap();
    tokens.clear();
  };
  for (size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\0' || c == '\1') {
      tokens.push_back(token);
      token.clear();
      if (c == '\1') train();
    } else {
      token += c;
    }
  }
  if (!token.empty()) tokens.push_back(token);
  train();
  if (copies.model_text() != views.model_text()) __builtin_trap();
  return 0;
}
