// Builds a model from the input (parameters, documents of string and
// integer tokens, a model text to load) and checks that its model file is a
// fixed point: loaded into a fresh object and written again, it gives the
// same text, the JSON writer's layout of what it holds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_common.h"
#include "search/bm25/_json.h"
#include "search/bm25/bm25.h"

using lumo::typing::text::BM25;

namespace {

// Reads the input front to back; past the end every read gives zeros.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return offset_ >= size_; }
  uint8_t Byte() { return offset_ < size_ ? data_[offset_++] : 0; }
  template <typename T>
  T Raw() {
    T value{};
    const size_t n = std::min(sizeof value, size_ - std::min(offset_, size_));
    std::memcpy(&value, data_ + offset_, n);
    offset_ += n;
    return value;
  }
  std::string Bytes(size_t n) {
    n = std::min(n, size_ - std::min(offset_, size_));
    std::string out(reinterpret_cast<const char*>(data_ + offset_), n);
    offset_ += n;
    return out;
  }
  std::string Rest() { return Bytes(size_); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  lumo::typing::text::fuzz::SilenceDiagnostics();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input input(data, size);
  // Any bit pattern: infinities and NaNs must be refused.
  const double b = input.Raw<double>();
  const double k1 = input.Raw<double>();
  std::unique_ptr<BM25> built;
  try {
    built = std::make_unique<BM25>(b, k1);
  } catch (const std::invalid_argument&) {
    built = std::make_unique<BM25>(0.75, 1.2);
  }
  BM25& model = *built;

  while (!input.empty()) {
    const uint8_t op = input.Byte();
    const size_t count = input.Byte() % 16;
    if (op % 4 == 0 || op % 4 == 1) {
      std::vector<std::string> tokens;
      for (size_t i = 0; i < count; ++i) tokens.push_back(input.Bytes(input.Byte() % 32));
      try {
        if (op % 4 == 0) {
          model.train(tokens);
        } else {
          std::vector<std::string_view> views(tokens.begin(), tokens.end());
          model.train(views.data(), views.size());
        }
      } catch (const std::runtime_error&) {
        // An empty document.
      }
    } else if (op % 4 == 2) {
      std::vector<long long> tokens;
      for (size_t i = 0; i < count; ++i) tokens.push_back(input.Raw<long long>());
      try {
        model.train(tokens);
      } catch (const std::runtime_error&) {
      }
    } else {
      // A model text ends the input; its numbers and escapes are the
      // fuzzer's.
      try {
        model.load(input.Rest());
      } catch (const std::runtime_error&) {
      } catch (const std::invalid_argument&) {
      } catch (const std::out_of_range&) {
      }
    }
  }

  const std::string written = model.model_text();
  BM25 loaded(0.75, 1.2);
  try {
    loaded.load(written);
  } catch (...) {
    __builtin_trap();  // a model file that does not load back
  }
  if (loaded.model_text() != written) __builtin_trap();
  // The text is the JSON writer's layout of the document it holds.
  if (lumo::typing::text::json::JSON::Load(written).dump() != written) __builtin_trap();
  return 0;
}
