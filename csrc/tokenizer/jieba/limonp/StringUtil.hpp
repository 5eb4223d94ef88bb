// The few string operations the dictionary and model loaders need, and the
// way they open their files. Numbers are read as the C library's atof/atoi
// read them in the "C" locale, whatever the process locale: the longest
// numeric prefix, 0 when there is none; no field is ever reported as "not a
// number".
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "tokenizer/jieba/limonp/Logging.hpp"

namespace lumo::typing::text::limonp {

// Splits src at every byte that occurs in pattern (a set of one-byte
// separators). Empty fields between adjacent separators and an empty first
// field are kept; a separator at the very end adds no empty last field; an
// empty src gives no fields; an empty pattern gives src as the only field.
// After maxsplit fields the rest of src is the last field. res is cleared
// first.
inline void Split(const std::string& src, std::vector<std::string>& res,
                  const std::string& pattern, size_t maxsplit = std::string::npos) {
  // The loaders split hundreds of thousands of lines: separators are found
  // with memchr or a byte table (find_first_of searches the pattern once per
  // byte), and each field is built in place.
  res.clear();
  bool is_separator[256] = {};
  for (const char c : pattern) is_separator[static_cast<unsigned char>(c)] = true;
  const char* const data = src.data();
  const size_t size = src.size();
  size_t start = 0;
  while (start < size) {
    size_t end = size;
    if (pattern.size() == 1) {
      const void* found = std::memchr(data + start, pattern[0], size - start);
      if (found != nullptr) end = static_cast<size_t>(static_cast<const char*>(found) - data);
    } else if (!pattern.empty()) {
      for (end = start; end < size && !is_separator[static_cast<unsigned char>(data[end])];) ++end;
    }
    if (end == size || res.size() >= maxsplit) {
      res.emplace_back(data + start, size - start);
      return;
    }
    res.emplace_back(data + start, end - start);
    start = end + 1;
  }
}

// Split at one separator byte, with the same fields as views of src (which
// must outlive them): for the loaders' hottest lines, where building a
// string per field costs more than the rest of the parse.
inline void SplitViews(std::string_view src, std::vector<std::string_view>& res,
                       char separator) {
  res.clear();
  size_t start = 0;
  while (start < src.size()) {
    const size_t end = src.find(separator, start);
    if (end == std::string_view::npos) {
      res.push_back(src.substr(start));
      return;
    }
    res.push_back(src.substr(start, end - start));
    start = end + 1;
  }
}

// The "C" locale, for the number parsers below: a process whose numeric
// locale writes "0,75" (any host that calls setlocale(LC_ALL, "")) must
// read the data files exactly as every other process does.
inline locale_t CLocale() {
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c_locale;
}

// std::atof of the bytes [begin, end) taken as a NUL-terminated string, as
// it reads in the "C" locale whatever the process locale is. A plain
// decimal ("-23.5349", "981.5", "-3.14e+100") is read by std::from_chars,
// which rounds correctly as strtod does (in the default rounding mode) and
// is several times faster; everything else (spaces, "+", hexadecimal, inf
// and nan, values out of range, trailing bytes) goes to strtod_l.
inline double Atof(const char* begin, const char* end) {
  if (begin != end) {
    const char* digits = *begin == '-' ? begin + 1 : begin;
    if (digits != end && ((*digits >= '0' && *digits <= '9') || *digits == '.')) {
      double value = 0.0;
      const std::from_chars_result r = std::from_chars(begin, end, value);
      if (r.ec == std::errc() && r.ptr == end) return value;
    }
  }
  const std::string text(begin, end);
  return ::strtod_l(text.c_str(), nullptr, CLocale());
}

inline double Atof(std::string_view s) { return Atof(s.data(), s.data() + s.size()); }

// std::atoi of s as it reads in the "C" locale.
inline int Atoi(const std::string& s) {
  return static_cast<int>(::strtol_l(s.c_str(), nullptr, 10, CLocale()));
}

// At most kExcerptBytes bytes of s, cut back to a whole UTF-8 sequence and
// marked with "…" when cut: what a message quotes of a data file, so that a
// line of many megabytes (or a file such as /proc/self/environ) is not
// written out whole.
constexpr size_t kExcerptBytes = 200;

inline std::string Excerpt(std::string_view s) {
  if (s.size() <= kExcerptBytes) return std::string(s);
  size_t end = kExcerptBytes;
  // Step back over continuation bytes to the start of the cut sequence,
  // and drop that sequence unless it is complete.
  size_t lead = end;
  while (lead > 0 && lead > end - 4 && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80) {
    --lead;
  }
  if (lead != end) end = lead;
  return std::string(s.substr(0, end)) + "\xE2\x80\xA6";
}

// Space and the control bytes 0x09-0x0D, whatever the process locale; bytes
// 0x80 and above never count.
inline bool IsAsciiSpace(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// Removes ASCII whitespace from both ends, in place.
inline std::string& StripSpaces(std::string& s) {
  size_t end = s.size();
  while (end > 0 && IsAsciiSpace(static_cast<unsigned char>(s[end - 1]))) --end;
  size_t start = 0;
  while (start < end && IsAsciiSpace(static_cast<unsigned char>(s[start]))) ++start;
  s.erase(end);
  s.erase(0, start);
  return s;
}

// A data file, read whole when it is opened. Only a regular file is read
// (symbolic links followed): a directory would read as an empty file, and a
// FIFO or device could block forever or never end. The path is opened
// without blocking and the opened descriptor is checked, so swapping the
// path for a FIFO after a check cannot hang the load; a path holding a NUL
// byte would name the file of its first part and is refused too. Each of
// these, and a read error, leaves is_open() false, as for a missing file.
//
// While it lives, the file is the source that log lines name (LogSource):
// its path and the number of the line last handed out by GetLine.
class DataFile {
 public:
  explicit DataFile(const std::string& path) : source_(path) { Read(path); }

  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  bool is_open() const { return open_; }

  // The whole content; empty when the file is not open.
  const std::string& Text() const { return text_; }

  // The whole content moved out, for a caller that keeps it; Text() and
  // GetLine have nothing left afterwards.
  std::string TakeText() {
    pos_ = 0;
    return std::move(text_);
  }

  // Reads the next line as std::getline does: a line ends at a line feed,
  // which is not part of it; a last line without one still counts. False at
  // the end.
  bool GetLine(std::string& line) {
    if (pos_ >= text_.size()) return false;
    size_t end = text_.find('\n', pos_);
    if (end == std::string::npos) end = text_.size();
    line.assign(text_, pos_, end - pos_);
    pos_ = end + 1;
    source_.SetLine(source_.Line() + 1);
    return true;
  }

  // Sets the line number that log lines name, for callers that walk Text()
  // themselves.
  void SetLine(size_t line) { source_.SetLine(line); }

 private:
  void Read(const std::string& path) {
    if (path.find('\0') != std::string::npos) return;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      source_.SetOpenErrno(errno);
      return;
    }
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      open_ = ReadAll(fd, st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0);
    }
    ::close(fd);
    if (!open_) text_.clear();
  }

  bool ReadAll(int fd, size_t size_hint) {
    text_.reserve(size_hint);
    char buffer[1 << 16];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n == 0) return true;
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      text_.append(buffer, static_cast<size_t>(n));
    }
  }

  ScopedLogSource source_;
  std::string text_;
  size_t pos_ = 0;  // start of the next line
  bool open_ = false;
};

inline bool HasPrefix(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace lumo::typing::text::limonp
