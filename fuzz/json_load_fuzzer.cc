// JSON::Load and JSON::LoadDocument on arbitrary text, then the writer on whatever it made and the
// parser again on that output. Only the number conversions may throw.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "fuzz_common.h"
#include "search/bm25/_json.h"

using lumo::typing::text::json::JSON;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  lumo::typing::text::fuzz::SilenceDiagnostics();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const JSON value = JSON::Load(text);
    const std::string written = value.dump();
    (void)value.Entries().size();
    const JSON again = JSON::Load(written + " ");
    (void)again.dump();
    // As a whole document, which also looks at what follows the value.
    (void)JSON::LoadDocument(text).dump();
  } catch (const std::invalid_argument&) {
  } catch (const std::out_of_range&) {
  }
  return 0;
}
