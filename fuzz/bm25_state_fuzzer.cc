// BM25::set_state on arbitrary bytes (what unpickling hands it), then the
// state round trip, merging and training on from whatever was accepted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_common.h"
#include "search/bm25/bm25.h"

using lumo::typing::text::BM25;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  lumo::typing::text::fuzz::SilenceDiagnostics();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  BM25 model(0.75, 1.2);
  model.train(std::vector<std::string>{"a", "b", "a"});
  const std::string before = model.state();
  try {
    model.set_state(bytes);
  } catch (const std::invalid_argument&) {
    if (model.state() != before) std::abort();  // a refused state changes nothing
    return 0;
  }
  // Accepted bytes are exactly what state() writes back, up to key order.
  BM25 copy(0.0, 0.0);
  copy.set_state(model.state());
  if (copy.state() != model.state() || copy.doc_token_frequency() != model.doc_token_frequency()) {
    std::abort();
  }
  try {
    model.merge(copy);
  } catch (const std::invalid_argument&) {
    // A state whose average is not its total over its count is refused.
  }
  model.train(std::vector<std::string>{"a", "c"});
  model.train(std::vector<long long>{7, -1});
  try {
    (void)model.encode_document(std::vector<std::string>{"a", "missing"});
    (void)model.encode_query(std::vector<std::string>{"a", "missing"});
  } catch (const std::runtime_error&) {
  }
  return 0;
}
