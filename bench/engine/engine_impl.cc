// One engine version behind the EngineApi of engine_api.h. Built with
// ENGINE_API set to BeforeEngine or AfterEngine, and for the earlier version
// with the engine's namespace renamed (-Dlumo=lumo_before).
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine_api.h"
#include "tokenizer/jieba/DictTrie.hpp"
#include "tokenizer/jieba/FullSegment.hpp"
#include "tokenizer/jieba/HMMModel.hpp"
#include "tokenizer/jieba/MPSegment.hpp"
#include "tokenizer/jieba/MixSegment.hpp"
#include "tokenizer/jieba/QuerySegment.hpp"

namespace {

namespace jieba = lumo::typing::text::jieba;

// Only interfaces that every version of the engine has are used.
struct Engine {
  // Members are built in declaration order, so dict and model must stay declared ahead of the
  // segmenters that are handed their addresses.
  Engine(const char* dict_path, const char* hmm_path, const char* user)
      : dict(dict_path, user, jieba::UseMedianWeight),
        model(hmm_path),
        mp(&dict),
        mix(&dict, &model),
        query(&dict, &model),
        full(&dict) {}
  jieba::DictTrie dict;
  jieba::HMMModel model;
  jieba::MPSegment mp;
  jieba::MixSegment mix;
  jieba::QuerySegment query;
  jieba::FullSegment full;
};

// A std::exception thrown while any member is built ends here as a null handle; other exception
// types pass through to the caller.
void* Load(const char* dict, const char* hmm, const char* user) {
  try {
    return new Engine(dict, hmm, user);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return nullptr;
  }
}

// The handle must come from the Load of the same build, since the cast assumes this build's
// Engine. Null is a no-op.
void Release(void* engine) { delete static_cast<Engine*>(engine); }

size_t Cut(const void* engine, const std::string& sentence, bool hmm) {
  // Kept per thread so that its capacity carries over between calls. It is not cleared here, so
  // the count relies on mix.Cut replacing the previous sentence's spans.
  static thread_local std::vector<jieba::WordSpan> spans;
  static_cast<const Engine*>(engine)->mix.Cut(sentence, spans, hmm);
  return spans.size();
}

size_t Search(const void* engine, const std::string& sentence, bool hmm) {
  static thread_local std::vector<jieba::WordSpan> spans;
  static_cast<const Engine*>(engine)->query.Cut(sentence, spans, hmm);
  return spans.size();
}

// Words "ab" and "c" under kind "cut" give "cut ab c" and a line feed; no words leave the kind
// alone.
void Put(std::string& out, const char* kind, const std::vector<std::string>& words) {
  out += kind;
  for (const std::string& w : words) {
    out += ' ';
    out += w;
  }
  out += '\n';
}

// Appends eight labelled lines per sentence, in a fixed order so that two versions' dumps line up.
void Dump(const void* handle, const std::string& line, std::string& out) {
  const Engine& e = *static_cast<const Engine*>(handle);
  std::vector<std::string> words;
  e.mix.Cut(line, words, true);
  Put(out, "cut", words);
  e.mix.Cut(line, words, false);
  Put(out, "cut-nohmm", words);
  e.query.Cut(line, words, true);
  Put(out, "search", words);
  e.query.Cut(line, words, false);
  Put(out, "search-nohmm", words);
  e.full.Cut(line, words);
  Put(out, "full", words);
  e.mp.Cut(line, words, 2);
  Put(out, "mp-2", words);
  std::vector<std::pair<std::string, std::string>> tagged;
  e.mix.Tag(line, tagged);
  out += "tag";
  for (const auto& wt : tagged) out += " " + wt.first + "/" + wt.second;
  out += '\n';
  // The span overload is the one Cut times, so it is dumped besides the string one. A word at byte
  // 3, 6 bytes long, prints as 3+6.
  std::vector<jieba::WordSpan> spans;
  e.mix.Cut(line, spans, true);
  out += "spans";
  for (const jieba::WordSpan& s : spans) {
    out += " " + std::to_string(s.byte_offset) + "+" + std::to_string(s.byte_length);
  }
  out += '\n';
}

}  // namespace

// The initializers follow EngineApi's field order; Cut and Search share a signature, so swapping
// them would still compile.
engine_bench::EngineApi engine_bench::ENGINE_API() { return EngineApi{Load, Release, Cut, Search, Dump}; }
