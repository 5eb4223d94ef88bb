// The few string operations the dictionary and model loaders need, and the
// way they open their files. Numbers are read with the C library's
// atof/atoi, which take the longest numeric prefix and give 0 when there is
// none; no field is ever reported as "not a number".
#pragma once

#include <sys/stat.h>

#include <charconv>
#include <clocale>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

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

// std::atof of the bytes [begin, end) taken as a NUL-terminated string. A
// plain decimal ("-23.5349", "981.5", "-3.14e+100") is read by
// std::from_chars, which rounds correctly as strtod does (in the default
// rounding mode) and is several times faster; the process locale must then use "." as its decimal point.
// Everything else (spaces, "+", hexadecimal, inf and nan, values out of
// range, trailing bytes) goes to std::atof itself.
inline double Atof(const char* begin, const char* end, bool point_is_dot) {
  if (point_is_dot && begin != end) {
    const char* digits = *begin == '-' ? begin + 1 : begin;
    if (digits != end && ((*digits >= '0' && *digits <= '9') || *digits == '.')) {
      double value = 0.0;
      const std::from_chars_result r = std::from_chars(begin, end, value);
      if (r.ec == std::errc() && r.ptr == end) return value;
    }
  }
  return std::atof(std::string(begin, end).c_str());
}

inline double Atof(std::string_view s, bool point_is_dot) {
  return Atof(s.data(), s.data() + s.size(), point_is_dot);
}

// Whether the calling thread's locale writes numbers with "." (the "C"
// locale does), which Atof's fast path needs.
inline bool DecimalPointIsDot() {
  const char* point = std::localeconv()->decimal_point;
  return point != nullptr && point[0] == '.' && point[1] == '\0';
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

// Opens path for reading only when it names a regular file (symbolic links
// followed). A directory would read as an empty file, a FIFO without a
// writer would block the open forever, and a path holding a NUL byte would
// open the file named by its first part; each of these leaves ifs closed,
// like a missing file, so the loader's open check fails.
inline void OpenRegularFile(std::ifstream& ifs, const std::string& path) {
  struct stat st;
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode)) {
    return;
  }
  ifs.open(path.c_str());
}

inline bool HasPrefix(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace lumo::typing::text::limonp
