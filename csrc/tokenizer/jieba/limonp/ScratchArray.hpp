// ScratchArray: working storage of a cut that is rewritten before it is
// read. The first N elements live inside the object, so a short piece needs
// no heap block; nothing is ever initialised, so asking for room costs no
// pass over it.
//
// Only for trivial element types (codes, scores, lengths). Get(n) gives room
// for n elements; the contents are kept only while n stays within the
// current room. Growth failures throw std::bad_alloc.
//
// Ownership: the heap block, when there is one, belongs to the array. Not
// copyable. Thread rules: none of its own.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>

namespace lumo::typing::text::limonp {

template <class T, size_t N>
class ScratchArray {
  static_assert(std::is_trivial<T>::value, "ScratchArray holds trivial elements only");

 public:
  ScratchArray() {}
  ScratchArray(const ScratchArray&) = delete;
  ScratchArray& operator=(const ScratchArray&) = delete;

  // Room for n elements; grows to exactly n when there is less.
  T* Get(size_t n) {
    if (n <= N) return inline_;
    if (n > heap_size_) {
      heap_.reset(new T[n]);
      heap_size_ = n;
    }
    return heap_.get();
  }

 private:
  T inline_[N];
  std::unique_ptr<T[]> heap_;
  size_t heap_size_ = 0;
};

}  // namespace lumo::typing::text::limonp
