// Helpers shared by the fuzz targets: quiet diagnostics, scratch files for
// the loaders, which read paths, and the properties every cut must keep.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include "tokenizer/jieba/Unicode.hpp"

namespace lumo::typing::text::fuzz {

// The parser and the engine report every malformed piece on std::cerr; that
// would swamp the fuzzer's own output and slow it down. Sanitizer reports
// do not go through std::cerr and still show.
inline void SilenceDiagnostics() {
  struct NullBuffer : std::streambuf {
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
  };
  static NullBuffer buffer;
  std::cerr.rdbuf(&buffer);
}

// A file of this process named after `name`, under $TMPDIR (or /tmp);
// every scratch file is removed at exit.
inline std::string ScratchPath(const std::string& name) {
  static std::vector<std::string>* made = [] {
    auto* paths = new std::vector<std::string>;
    std::atexit([] {
      for (const std::string& p : *made) std::remove(p.c_str());
    });
    return paths;
  }();
  const char* dir = std::getenv("TMPDIR");
  const std::string path = std::string(dir && *dir ? dir : "/tmp") + "/lumotext-fuzz-" +
                           std::to_string(::getpid()) + "-" + name;
  for (const std::string& p : *made) {
    if (p == path) return path;
  }
  made->push_back(path);
  return path;
}

// Replaces the scratch file `name` with the bytes given; returns its path.
inline std::string WriteScratch(const std::string& name, const uint8_t* data, size_t size) {
  const std::string path = ScratchPath(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  if (!out) std::abort();
  return path;
}

inline std::string WriteScratch(const std::string& name, const std::string& text) {
  return WriteScratch(name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Every cut of a sentence that decodes gives non-empty words whose
// concatenation is the sentence; a sentence that does not decode gives no
// words.
inline void CheckCover(const std::string& sentence, const std::vector<std::string>& words) {
  jieba::RuneStrArray runes;
  if (!jieba::DecodeRunesInString(sentence, runes)) {
    if (!words.empty()) __builtin_trap();
    return;
  }
  std::string joined;
  for (const std::string& word : words) {
    if (word.empty()) __builtin_trap();
    joined += word;
  }
  if (joined != sentence) __builtin_trap();
}

// The search cut holds every word of the normal cut, in order.
inline void CheckSearchHoldsCut(const std::vector<std::string>& cut,
                                const std::vector<std::string>& search) {
  size_t next = 0;
  for (const std::string& word : search) {
    if (next < cut.size() && word == cut[next]) ++next;
  }
  if (next != cut.size()) __builtin_trap();
}

// A small fixed dictionary and model: a few Chinese words, their runes, an
// ASCII word, and an HMM that knows some of the runes.
inline const char* FixedDictionary() {
  return "中国 30 ns\n中国人 8 n\n国人 5 n\n人民 12 n\n中 6 n\n国 6 n\n人 9 n\n"
         "我 40 r\n是 40 v\n北京 20 ns\n北京大学 4 nt\n大学 15 n\n学生 10 n\n"
         "iPhone 3 n\n";
}

inline const char* FixedModel() {
  return "#B E M S\n"
         "-0.26 -3.14e+100 -3.14e+100 -1.46\n"
         "-3.14e+100 -0.51 -0.91 -3.14e+100\n"
         "-0.59 -3.14e+100 -3.14e+100 -0.80\n"
         "-3.14e+100 -0.33 -1.26 -3.14e+100\n"
         "-0.72 -3.14e+100 -3.14e+100 -0.66\n"
         "云:-0.1,南:-8,天:-2,我:-6\n"
         "南:-0.1,云:-8,气:-2,我:-6\n"
         "云:-9,南:-9,天:-3,气:-3\n"
         "我:-1,是:-1,云:-8,南:-8,天:-4,气:-4\n";
}

}  // namespace lumo::typing::text::fuzz
