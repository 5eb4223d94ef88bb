#include "search/bm25/model_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace lumo::typing::text {

namespace {

constexpr const char* kUnableToOpen = "Failed to dump: Unable to open file";

[[noreturn]] void DumpFailed(const char* what, int error) {
  throw std::runtime_error(std::string("Failed to dump: ") + what + ": " +
                           std::generic_category().message(error));
}

// Closes the descriptor it holds when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now, reporting the result.
  int close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd);
  }

 private:
  int fd_;
};

void WriteAll(int fd, const std::string& contents) {
  const char* data = contents.data();
  size_t left = contents.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      DumpFailed("Unable to write file", errno);
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
}

// "Failed to dump: Unable to flush <what>" unless the file system has no
// flushing for this kind of file (EINVAL).
void Flush(int fd, const char* what) {
  if (::fsync(fd) != 0 && errno != EINVAL) DumpFailed(what, errno);
}

// Devices, FIFOs and the file a dangling symbolic link names are written
// where they are. A regular file is never truncated here: one that holds
// data (it appeared since the caller looked) is refused.
void WriteInPlace(const std::string& path, const std::string& contents) {
  Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
  if (file.get() < 0) throw std::runtime_error(kUnableToOpen);
  struct stat info;
  if (::fstat(file.get(), &info) != 0 || (S_ISREG(info.st_mode) && info.st_size > 0)) {
    throw std::runtime_error(kUnableToOpen);
  }
  WriteAll(file.get(), contents);
  if (file.close() != 0) DumpFailed("Unable to close file", errno);
}

// The first part of the temporary names of the target named `base` in its
// directory: ".lumotext-" and eight hex digits of a hash of the name.
std::string TemporaryPrefix(const std::string& base) {
  uint32_t hash = 2166136261u;  // 32-bit FNV-1a
  for (const char c : base) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  static const char kHex[] = "0123456789abcdef";
  std::string prefix = ".lumotext-";
  for (int shift = 28; shift >= 0; shift -= 4) prefix += kHex[(hash >> shift) & 0xf];
  return prefix + "-";
}

// Removes the temporary files of `prefix` in `dir` that a killed write left:
// those whose process is gone and that nobody holds locked (a live write
// locks its file, which also covers processes this one cannot see). Best
// effort: whatever cannot be read or removed stays.
void RemoveStaleTemporaries(const std::string& dir, const std::string& prefix) {
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return;
  const int dir_fd = ::dirfd(listing);
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0 || name.size() < prefix.size() + 4 ||
        name.compare(name.size() - 4, 4, ".tmp") != 0) {
      continue;
    }
    char* end = nullptr;
    const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
    if (end == name.c_str() + prefix.size() || *end != '-' || pid <= 0 || pid == self) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    Descriptor file(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info;
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
      continue;
    }
    ::unlinkat(dir_fd, name.c_str(), 0);
  }
  ::closedir(listing);
}

// Replaces the regular file `target` (absent when `old` is null) through a
// temporary file beside it.
void Replace(const std::string& target, const struct stat* old, const std::string& contents) {
  // Replace only a file that a plain write could open.
  if (old != nullptr) {
    Descriptor probe(::open(target.c_str(), O_WRONLY | O_CLOEXEC));
    if (probe.get() < 0) throw std::runtime_error(kUnableToOpen);
  }

  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  const std::string prefix =
      TemporaryPrefix(slash == std::string::npos ? target : target.substr(slash + 1));
  RemoveStaleTemporaries(dir, prefix);

  static std::atomic<unsigned> serial{0};
  const std::string stem = (slash == std::string::npos ? std::string() : dir) + prefix +
                           std::to_string(::getpid()) + "-";
  std::string temporary;
  Descriptor file;
  int error = 0;
  for (int attempt = 0; attempt < 100 && file.get() < 0; ++attempt) {
    temporary = stem + std::to_string(serial++) + ".tmp";
    // 0666 under the umask, as a plain write would create it.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    error = errno;
    file.reset(fd);
    if (file.get() < 0 && error != EEXIST) break;
  }
  if (file.get() < 0) {
    // Where no file can be created, a new target cannot be either.
    if (old == nullptr) throw std::runtime_error(kUnableToOpen);
    DumpFailed("Unable to create temporary file", error);
  }
  // Until the rename, a failure removes the temporary file.
  struct Cleanup {
    const std::string* path;
    ~Cleanup() {
      if (path != nullptr) ::unlink(path->c_str());
    }
  } cleanup{&temporary};
  // Held until the descriptor closes: tells a live write from a stale one.
  ::flock(file.get(), LOCK_EX | LOCK_NB);

  if (old != nullptr) {
    struct stat fresh;
    if (::fstat(file.get(), &fresh) != 0) DumpFailed("Unable to keep the file's owner", errno);
    if ((fresh.st_uid != old->st_uid || fresh.st_gid != old->st_gid) &&
        ::fchown(file.get(), old->st_uid, old->st_gid) != 0) {
      DumpFailed("Unable to keep the file's owner", errno);
    }
    if (::fchmod(file.get(), old->st_mode & 07777) != 0) {
      DumpFailed("Unable to keep the file's mode", errno);
    }
  }

  WriteAll(file.get(), contents);
  Flush(file.get(), "Unable to flush file");
  if (file.close() != 0) DumpFailed("Unable to close file", errno);
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    DumpFailed("Unable to replace file", errno);
  }
  cleanup.path = nullptr;

  // The rename itself lasts once the directory is flushed. A directory that
  // cannot be opened for reading cannot be flushed either; that is no
  // failure of the write.
  Descriptor directory(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() >= 0) Flush(directory.get(), "Unable to flush directory");
}

}  // namespace

void WriteModelFile(const std::string& path, const std::string& contents) {
  // A path holding a NUL byte would write the file named by its first part.
  if (path.empty() || path.back() == '/' || path.find('\0') != std::string::npos) {
    throw std::runtime_error(kUnableToOpen);
  }
  struct stat old;
  if (::lstat(path.c_str(), &old) != 0) {
    if (errno != ENOENT) throw std::runtime_error(kUnableToOpen);
    Replace(path, nullptr, contents);
    return;
  }
  std::string target = path;
  if (S_ISLNK(old.st_mode)) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
      // A dangling link: there is no file to lose.
      WriteInPlace(path, contents);
      return;
    }
    target = resolved;
    std::free(resolved);
    if (::stat(target.c_str(), &old) != 0) throw std::runtime_error(kUnableToOpen);
  }
  if (S_ISREG(old.st_mode)) {
    Replace(target, &old, contents);
  } else if (S_ISDIR(old.st_mode)) {
    throw std::runtime_error(kUnableToOpen);
  } else {
    WriteInPlace(target, contents);
  }
}

}  // namespace lumo::typing::text
