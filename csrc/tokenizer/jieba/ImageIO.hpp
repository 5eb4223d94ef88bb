// The byte stream of a data image (DataImage.hpp): what the loaders write
// of their built tables and read back in place of parsing the text files.
//
// Values are written as the machine holds them (the image records the
// machine it was made on, and a reader on another one refuses it), each
// array preceded by its length. Arrays start on 8-byte boundaries.
//
// ImageReader checks every length against what is left before it reads,
// and a loader checks every value that could lead a later lookup out of
// its tables; either throws BadImage, and the caller then loads the text
// files instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <future>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

namespace lumo::typing::text::jieba {

// An image that cannot be used; what() says why.
class BadImage : public std::runtime_error {
 public:
  explicit BadImage(const std::string& what) : std::runtime_error(what) {}
};

class ImageWriter {
 public:
  template <class T>
  void Put(const T& value) {
    static_assert(std::is_arithmetic<T>::value, "plain numbers only");
    bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
  }

  // The length, then the n values from the next 8-byte boundary on.
  template <class T>
  void PutArray(const T* values, size_t n) {
    static_assert(std::is_arithmetic<T>::value, "plain numbers only");
    Put(static_cast<uint64_t>(n));
    Align();
    bytes_.append(reinterpret_cast<const char*>(values), n * sizeof(T));
  }

  template <class T>
  void PutArray(const std::vector<T>& values) {
    PutArray(values.data(), values.size());
  }

  void Align() { bytes_.resize((bytes_.size() + 7) & ~size_t(7), '\0'); }

  // A section: what is written between BeginSection and EndSection, after
  // its length, so that a reader can hand it to another thread whole.
  size_t BeginSection() {
    Put(uint64_t(0));
    Align();
    return bytes_.size();
  }
  void EndSection(size_t begun) {
    Align();
    const uint64_t length = bytes_.size() - begun;
    std::memcpy(&bytes_[begun - sizeof length], &length, sizeof length);
  }

  std::string& Bytes() { return bytes_; }

 private:
  std::string bytes_;
};

class ImageReader {
 public:
  ImageReader(const char* begin, size_t size) : begin_(begin), at_(begin), end_(begin + size) {}

  template <class T>
  T Get() {
    static_assert(std::is_arithmetic<T>::value, "plain numbers only");
    Need(sizeof(T));
    T value;
    std::memcpy(&value, at_, sizeof value);
    at_ += sizeof value;
    return value;
  }

  // An array written by PutArray: its length, checked against `most`
  // elements and against the bytes left, and where its values are (not
  // necessarily aligned for T: read them with memcpy or CopyArray).
  template <class T>
  const char* GetArray(size_t& n, size_t most = SIZE_MAX) {
    const uint64_t length = Get<uint64_t>();
    Align();
    if (length > most || length > Left() / sizeof(T)) throw BadImage("array length out of range");
    n = static_cast<size_t>(length);
    const char* values = at_;
    at_ += n * sizeof(T);
    return values;
  }

  // An array written by PutArray into out (replaced, of exactly its size).
  template <class T>
  void CopyArray(std::vector<T>& out, size_t most = SIZE_MAX) {
    size_t n = 0;
    const char* values = GetArray<T>(n, most);
    std::vector<T> exact(n);
    if (n != 0) std::memcpy(exact.data(), values, n * sizeof(T));
    out.swap(exact);
  }

  // The next section, which the reader then skips.
  ImageReader Section() {
    const uint64_t length = Get<uint64_t>();
    Align();
    if (length > Left()) throw BadImage("image ends early");
    const ImageReader section(at_, static_cast<size_t>(length));
    at_ += length;
    return section;
  }

  void Align() {
    const size_t pad = (8 - static_cast<size_t>(at_ - begin_) % 8) % 8;
    Need(pad);
    at_ += pad;
  }

  size_t Left() const { return static_cast<size_t>(end_ - at_); }

 private:
  void Need(size_t bytes) const {
    if (bytes > Left()) throw BadImage("image ends early");
  }

  const char* begin_;  // where the writer's bytes began: alignment counts from here
  const char* at_;
  const char* end_;
};

// The result of make() computed on a thread of its own, for a loader that
// reads two sections of an image at once; computed by get() on the calling
// thread where no thread can be started. The future's destructor waits for
// the thread, so a caller that fails first never leaves it running.
template <class Make>
auto LoadAside(Make make) -> std::future<decltype(make())> {
  try {
    return std::async(std::launch::async, make);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, make);
  }
}

}  // namespace lumo::typing::text::jieba
