// BM25::load on arbitrary model texts, then training on, encoding with and
// dumping the loaded statistics.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "search/bm25/bm25.h"

using lumo::typing::text::BM25;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  lumo::typing::text::fuzz::SilenceDiagnostics();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  BM25 model(0.75, 1.2);
  model.train(std::vector<std::string>{"a", "b", "a"});
  try {
    model.load(text);
  } catch (const std::runtime_error&) {
  } catch (const std::invalid_argument&) {
  } catch (const std::out_of_range&) {
  }
  // Training goes on from whatever counts were loaded.
  model.train(std::vector<std::string>{"a", "b"});
  model.train(std::vector<long long>{7, -1});
  std::vector<std::string> tokens{"a", "missing"};
  size_t taken = 0;
  for (const auto& entry : model.doc_token_frequency()) {
    if (taken++ == 4) break;
    tokens.push_back(entry.first);
  }
  try {
    (void)model.encode_document(tokens);
    (void)model.encode_query(tokens);
    (void)model.encode_query(std::vector<long long>{-1, 0, 7});
  } catch (const std::runtime_error&) {
    // "BM25 has not been initialized": a loaded count of 0 or a tiny average.
  }
  model.dump("/dev/null");
  return 0;
}
