// A data image: the loaded dictionary (entries, weights, trie) and HMM
// model of one main dictionary, user dictionary and HMM model file, written
// once so that a later load copies the built tables in place of parsing the
// text and building the trie.
//
// The image is a cache of the text files, which stay the source of truth.
// It holds the size and a hash of each file it was made from, and a
// load takes it only when the files at the paths it is given have exactly
// that content now; when the magic, the format version, the machine and
// engine it was written by, its own size or the hash of its body differ, or
// any table in it is not whole, it is refused, and the caller loads the text
// as if there were no image. Only files that load without a single log line
// are written to an image, so that a load from it is exactly the text's
// load: same entries, same trie, no lines, no failure.
//
// Layout: a header of fixed fields (ImageHeader, in that order), then the
// body: the DictTrie, then the HMMModel, as their Save methods write them.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "tokenizer/jieba/DictTrie.hpp"
#include "tokenizer/jieba/HMMModel.hpp"
#include "tokenizer/jieba/ImageIO.hpp"
#include "tokenizer/jieba/limonp/Logging.hpp"

#ifndef LUMOTEXT_VERSION
#define LUMOTEXT_VERSION ""
#endif

namespace lumo::typing::text::jieba {

// The tables an image holds. The model is read on another thread while
// the dictionary is.
struct ImageData {
  explicit ImageData(ImageReader& in) {
    ImageReader dictionary_in = in.Section();
    ImageReader model_in = in.Section();
    auto model_load =
        LoadAside([&model_in] { return std::unique_ptr<HMMModel>(new HMMModel(model_in)); });
    dictionary.reset(new DictTrie(dictionary_in));
    model = model_load.get();
  }
  std::unique_ptr<DictTrie> dictionary;
  std::unique_ptr<HMMModel> model;
};

namespace data_image {

constexpr char kMagic[8] = {'l', 'u', 'm', 'o', 'i', 'm', 'g', '\n'};
constexpr uint32_t kFormatVersion = 1;
constexpr uint32_t kByteOrder = 0x01020304;
// The sizes the tables' layout depends on.
constexpr uint32_t kSizes =
    sizeof(void*) | sizeof(size_t) << 8 | sizeof(double) << 16 | sizeof(uint32_t) << 24;
constexpr uint32_t kUnitSize = sizeof(DictUnit);
constexpr size_t kVersionBytes = 32;
constexpr size_t kSources = 3;           // main dictionary, user dictionary, HMM model
constexpr size_t kReadBytes = 64 << 10;  // a text file is hashed this much at a time (in cache)

// A file's size and content hash; `present` is false for an empty path.
struct SourceDigest {
  uint64_t present = 0, size = 0, hash = 0;
  bool operator==(const SourceDigest& o) const {
    return present == o.present && size == o.size && hash == o.hash;
  }
};

// A read-only mapping of a whole regular file.
class MappedFile {
 public:
  // Maps path; ok() is false when it cannot be opened or is no regular
  // file. An empty file maps to nothing and is ok().
  explicit MappedFile(const std::string& path) {
    if (path.find('\0') != std::string::npos) return;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0) {
      size_ = static_cast<size_t>(st.st_size);
      if (size_ == 0) {
        ok_ = true;
      } else {
        void* data = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (data != MAP_FAILED) {
          data_ = static_cast<const char*>(data);
          ok_ = true;
        }
      }
    }
    ::close(fd);
  }
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  bool ok() const { return ok_; }
  const char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  const char* data_ = nullptr;
  size_t size_ = 0;
  bool ok_ = false;
};

// The standard library's hash of the bytes: an image is read only by the
// build that wrote it (its header says which), so a hash that is the same
// within one build is all it needs, and this one is fast and 64 bits wide.
inline uint64_t Hash(const char* data, size_t size) {
  return static_cast<uint64_t>(std::hash<std::string_view>{}(std::string_view(data, size)));
}

// The digest of the file at path; false when it cannot be read. Read in
// pieces rather than mapped: a text file edited in place while it is read
// then gives a wrong digest, never a fault. Every piece but the last is
// kReadBytes long, whatever sizes the reads return, so that the same
// content always gives the same digest.
inline bool DigestOf(const std::string& path, SourceDigest& digest) {
  digest = SourceDigest();
  if (path.empty()) return true;
  if (path.find('\0') != std::string::npos) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  std::unique_ptr<char[]> buffer(ok ? new char[kReadBytes] : nullptr);
  uint64_t hash = 0;
  size_t filled = 0;
  bool end = false;
  while (ok && !end) {
    const ssize_t n = ::read(fd, buffer.get() + filled, kReadBytes - filled);
    if (n < 0) {
      ok = errno == EINTR;
      continue;
    }
    filled += static_cast<size_t>(n);
    end = n == 0;
    if (filled == kReadBytes || (end && filled > 0)) {
      hash = (hash ^ Hash(buffer.get(), filled)) * uint64_t{0x100000001B3};
      digest.size += filled;
      filled = 0;
    }
  }
  ::close(fd);
  if (!ok) return false;
  digest.present = 1;
  digest.hash = hash;
  return true;
}

// The header's fields as written, in order.
struct ImageHeader {
  char magic[8];
  uint32_t format_version;
  uint32_t byte_order;
  uint32_t sizes;
  uint32_t unit_size;
  char version[kVersionBytes];
  uint64_t image_size;
  std::array<SourceDigest, kSources> sources;
  uint64_t body_hash;

  static constexpr size_t kBytes = 8 + 4 * 4 + kVersionBytes + 8 + kSources * 3 * 8 + 8;

  void Write(ImageWriter& out) const {
    for (const char c : magic) out.Put(c);
    out.Put(format_version);
    out.Put(byte_order);
    out.Put(sizes);
    out.Put(unit_size);
    for (const char c : version) out.Put(c);
    out.Put(image_size);
    for (const SourceDigest& s : sources) {
      out.Put(s.present);
      out.Put(s.size);
      out.Put(s.hash);
    }
    out.Put(body_hash);
  }

  void Read(ImageReader& in) {
    for (char& c : magic) c = in.Get<char>();
    format_version = in.Get<uint32_t>();
    byte_order = in.Get<uint32_t>();
    sizes = in.Get<uint32_t>();
    unit_size = in.Get<uint32_t>();
    for (char& c : version) c = in.Get<char>();
    image_size = in.Get<uint64_t>();
    for (SourceDigest& s : sources) {
      s.present = in.Get<uint64_t>();
      s.size = in.Get<uint64_t>();
      s.hash = in.Get<uint64_t>();
    }
    body_hash = in.Get<uint64_t>();
  }

  // This build's header, without sizes, digests and hash.
  static ImageHeader Ours() {
    ImageHeader header{};
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.format_version = kFormatVersion;
    header.byte_order = kByteOrder;
    header.sizes = kSizes;
    header.unit_size = kUnitSize;
    std::strncpy(header.version, LUMOTEXT_VERSION, kVersionBytes - 1);
    return header;
  }
};
static_assert(ImageHeader::kBytes % 8 == 0, "the body starts on an 8-byte boundary");

}  // namespace data_image

// Writes the image of the files at the three paths (user_dict_path one
// file or empty) to image_path, through a temporary file beside it.
// Throws std::runtime_error when they fail to load, log any line while
// loading, or the image cannot be written.
inline void WriteDataImage(const std::string& image_path, const std::string& dict_path,
                           const std::string& user_dict_path, const std::string& hmm_path) {
  using namespace data_image;
  if (user_dict_path.find_first_of("|;") != std::string::npos) {
    throw std::runtime_error("a data image takes one user dictionary at most");
  }
  ImageHeader header = ImageHeader::Ours();
  const std::string* const paths[kSources] = {&dict_path, &user_dict_path, &hmm_path};
  for (size_t k = 0; k < kSources; ++k) {
    if (!DigestOf(*paths[k], header.sources[k])) {
      throw std::runtime_error("cannot read " + *paths[k]);
    }
  }
  ImageWriter body;
  {
    limonp::ScopedLogCapture capture;
    const DictTrie dictionary(dict_path, user_dict_path, UseMedianWeight);
    const HMMModel model(hmm_path);
    if (!capture.Lines().empty()) {
      throw std::runtime_error("the data logged while loading, so it gets no image: " +
                               capture.Lines().front().text);
    }
    // A file changed while it was read would give the image the content
    // of one and the digest of another.
    for (size_t k = 0; k < kSources; ++k) {
      SourceDigest after;
      if (!DigestOf(*paths[k], after) || !(after == header.sources[k])) {
        throw std::runtime_error(*paths[k] + " changed while it was read");
      }
    }
    size_t section = body.BeginSection();
    dictionary.Save(body);
    body.EndSection(section);
    section = body.BeginSection();
    model.Save(body);
    body.EndSection(section);
  }
  header.image_size = ImageHeader::kBytes + body.Bytes().size();
  header.body_hash = Hash(body.Bytes().data(), body.Bytes().size());
  ImageWriter out;
  header.Write(out);
  const std::string temporary = image_path + ".tmp";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot write " + temporary);
  const bool written =
      std::fwrite(out.Bytes().data(), 1, out.Bytes().size(), file) == out.Bytes().size() &&
      std::fwrite(body.Bytes().data(), 1, body.Bytes().size(), file) == body.Bytes().size();
  if (std::fclose(file) != 0 || !written ||
      std::rename(temporary.c_str(), image_path.c_str()) != 0) {
    std::remove(temporary.c_str());
    throw std::runtime_error("cannot write " + image_path);
  }
}

// The tables of the image at image_path when it was written by this build
// of the engine from files of exactly the content that the three paths hold
// now; null when not (no such file, another version or machine, damaged,
// truncated or stale). Never throws but std::bad_alloc.
inline std::unique_ptr<ImageData> LoadDataImage(const std::string& image_path,
                                                const std::string& dict_path,
                                                const std::string& user_dict_path,
                                                const std::string& hmm_path) {
  using namespace data_image;
  if (image_path.empty() || user_dict_path.find_first_of("|;") != std::string::npos) {
    return nullptr;
  }
  // Mapped: the writer replaces an image whole (it renames a finished file
  // over it), so a mapped one keeps its pages whatever is written later.
  const MappedFile image(image_path);
  if (!image.ok() || image.size() < ImageHeader::kBytes) return nullptr;
  try {
    ImageReader in(image.data(), image.size());
    ImageHeader header;
    header.Read(in);
    const ImageHeader ours = ImageHeader::Ours();
    if (std::memcmp(header.magic, ours.magic, sizeof header.magic) != 0 ||
        header.format_version != ours.format_version || header.byte_order != ours.byte_order ||
        header.sizes != ours.sizes || header.unit_size != ours.unit_size ||
        std::memcmp(header.version, ours.version, sizeof header.version) != 0 ||
        header.image_size != image.size()) {
      return nullptr;
    }
    const std::string* const paths[kSources] = {&dict_path, &user_dict_path, &hmm_path};
    for (size_t k = 0; k < kSources; ++k) {
      SourceDigest now;
      if (!DigestOf(*paths[k], now) || !(now == header.sources[k])) return nullptr;
    }
    const char* const body = image.data() + ImageHeader::kBytes;
    const size_t body_size = image.size() - ImageHeader::kBytes;
    if (Hash(body, body_size) != header.body_hash) return nullptr;
    ImageReader body_in(body, body_size);
    std::unique_ptr<ImageData> data(new ImageData(body_in));
    if (body_in.Left() != 0) return nullptr;
    return data;
  } catch (const BadImage&) {
    return nullptr;
  }
}

}  // namespace lumo::typing::text::jieba
