// LocalVector: a growable array that keeps its first 16 elements inside the
// object, so short rune sequences and candidate lists need no heap block.
//
// Only for trivially copyable element types (runes, RuneStr, (position,
// entry) pairs): elements are moved between storages bytewise and no element
// destructor ever runs.
//
// Ownership: the heap block, when there is one, belongs to the vector and is
// released by clear(), assignment and destruction. Copies are deep and never
// share storage; a moved-from vector is left empty, on its inline buffer.
// Growth failures throw std::bad_alloc.
//
// Thread rules: none of its own; a const LocalVector may be read by any
// number of threads.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

namespace lumo::typing::text::limonp {

const size_t LOCAL_VECTOR_BUFFER_SIZE = 16;

template <class T>
class LocalVector {
  // std::pair is not "trivially copyable" to the type system (its assignment
  // is user-provided) but copies and destroys trivially, which is all that
  // the bytewise moves below need.
  static_assert(std::is_trivially_copy_constructible<T>::value &&
                    std::is_trivially_destructible<T>::value,
                "LocalVector holds trivially copyable elements only");

 public:
  typedef T value_type;
  typedef T* iterator;
  typedef const T* const_iterator;
  typedef size_t size_type;

  LocalVector() : ptr_(buffer_), size_(0), capacity_(LOCAL_VECTOR_BUFFER_SIZE) {}

  LocalVector(const LocalVector& other)
      : ptr_(buffer_), size_(0), capacity_(LOCAL_VECTOR_BUFFER_SIZE) {
    CopyFrom(other);
  }

  LocalVector(LocalVector&& other) noexcept
      : ptr_(buffer_), size_(0), capacity_(LOCAL_VECTOR_BUFFER_SIZE) {
    StealFrom(other);
  }

  LocalVector& operator=(const LocalVector& other) {
    if (this != &other) {
      clear();
      CopyFrom(other);
    }
    return *this;
  }

  LocalVector& operator=(LocalVector&& other) noexcept {
    if (this != &other) {
      clear();
      StealFrom(other);
    }
    return *this;
  }

  ~LocalVector() { Release(); }

  void push_back(const T& t) {
    if (size_ == capacity_) {
      // t may live in the storage that reserve() releases.
      const T copy = t;
      reserve(capacity_ * 2);
      new (ptr_ + size_) T(copy);
    } else {
      new (ptr_ + size_) T(t);
    }
    ++size_;
  }

  // Exactly n elements of room; nothing when n <= capacity().
  void reserve(size_t n) {
    if (n <= capacity_) return;
    T* block = std::allocator<T>().allocate(n);
    std::uninitialized_copy(ptr_, ptr_ + size_, block);
    Release();
    ptr_ = block;
    capacity_ = n;
  }

  // Releases the heap block: back to the inline buffer, size 0, capacity 16.
  void clear() {
    Release();
    ptr_ = buffer_;
    size_ = 0;
    capacity_ = LOCAL_VECTOR_BUFFER_SIZE;
  }

  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  // True while the elements sit in the inline buffer.
  bool is_inline() const { return ptr_ == buffer_; }

  T& operator[](size_t i) { return ptr_[i]; }
  const T& operator[](size_t i) const { return ptr_[i]; }
  T& back() { return ptr_[size_ - 1]; }
  const T& back() const { return ptr_[size_ - 1]; }
  T* data() { return ptr_; }
  const T* data() const { return ptr_; }

  T* begin() { return ptr_; }
  T* end() { return ptr_ + size_; }
  const T* begin() const { return ptr_; }
  const T* end() const { return ptr_ + size_; }

 private:
  void Release() {
    if (ptr_ != buffer_) std::allocator<T>().deallocate(ptr_, capacity_);
  }

  // Precondition: *this is empty and inline.
  void CopyFrom(const LocalVector& other) {
    if (other.ptr_ != other.buffer_) {
      ptr_ = std::allocator<T>().allocate(other.capacity_);
    }
    std::uninitialized_copy(other.ptr_, other.ptr_ + other.size_, ptr_);
    size_ = other.size_;
    capacity_ = other.capacity_;
  }

  // Precondition: *this is empty and inline.
  void StealFrom(LocalVector& other) noexcept {
    if (other.ptr_ == other.buffer_) {
      std::uninitialized_copy(other.buffer_, other.buffer_ + other.size_, buffer_);
    } else {
      ptr_ = other.ptr_;
      other.ptr_ = other.buffer_;
    }
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.size_ = 0;
    other.capacity_ = LOCAL_VECTOR_BUFFER_SIZE;
  }

  T buffer_[LOCAL_VECTOR_BUFFER_SIZE]{};
  T* ptr_;           // buffer_ or the owned heap block
  size_t size_;      // elements in use
  size_t capacity_;  // elements the current storage holds
};

}  // namespace lumo::typing::text::limonp
