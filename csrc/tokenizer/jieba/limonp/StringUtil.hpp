// The few string operations the dictionary and model loaders need, and the
// way they open their files. Numbers are read with the C library's
// atof/atoi, which take the longest numeric prefix and give 0 when there is
// none; no field is ever reported as "not a number".
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <fstream>
#include <string>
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
  res.clear();
  size_t start = 0;
  while (start < src.size()) {
    const size_t end = src.find_first_of(pattern, start);
    if (end == std::string::npos || res.size() >= maxsplit) {
      res.push_back(src.substr(start));
      return;
    }
    res.push_back(src.substr(start, end - start));
    start = end + 1;
  }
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
