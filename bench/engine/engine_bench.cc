// The segmentation engine measured on its own, without Python: built by
// bench/engine.py against two versions of the engine's headers, so that
// they can be timed side by side and their output compared.
//
//   engine_bench dump DICT HMM USER TEXT OUT
//       every line of TEXT cut by every segmenter, one line of output per
//       line and segmenter (the output of two builds must be identical)
//   engine_bench time DICT HMM USER TEXT MB
//       the lines of TEXT, repeated to MB megabytes, cut with the dictionary
//       path alone and with the HMM; prints MB/s as JSON
//   engine_bench load DICT HMM USER
//       seconds and resident growth of loading the dictionary and the model
//
// Only interfaces that every version of the engine has are used.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "tokenizer/jieba/DictTrie.hpp"
#include "tokenizer/jieba/FullSegment.hpp"
#include "tokenizer/jieba/HMMModel.hpp"
#include "tokenizer/jieba/MPSegment.hpp"
#include "tokenizer/jieba/MixSegment.hpp"
#include "tokenizer/jieba/QuerySegment.hpp"

namespace jieba = lumo::typing::text::jieba;

namespace {

std::vector<std::string> ReadLines(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << path << "\n";
    std::exit(2);
  }
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Resident set size in bytes, from /proc.
double Rss() {
  std::ifstream in("/proc/self/statm");
  double pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * 4096.0;
}

template <class Words>
void Put(std::string& out, const char* kind, const Words& words) {
  out += kind;
  for (const auto& w : words) {
    out += ' ';
    out += w;
  }
  out += '\n';
}

int Dump(const jieba::DictTrie& dict, const jieba::HMMModel& model, const char* text,
         const char* out_path) {
  const jieba::MPSegment mp(&dict);
  const jieba::MixSegment mix(&dict, &model);
  const jieba::QuerySegment query(&dict, &model);
  const jieba::FullSegment full(&dict);
  std::ofstream out(out_path, std::ios::binary);
  std::vector<std::string> words;
  std::vector<std::pair<std::string, std::string>> tagged;
  std::vector<jieba::WordSpan> spans;
  std::string block;
  for (const std::string& line : ReadLines(text)) {
    block.clear();
    mix.Cut(line, words, true);
    Put(block, "cut", words);
    mix.Cut(line, words, false);
    Put(block, "cut-nohmm", words);
    query.Cut(line, words, true);
    Put(block, "search", words);
    query.Cut(line, words, false);
    Put(block, "search-nohmm", words);
    full.Cut(line, words);
    Put(block, "full", words);
    mp.Cut(line, words, 2);
    Put(block, "mp-2", words);
    tagged.clear();
    mix.Tag(line, tagged);
    block += "tag";
    for (const auto& wt : tagged) block += " " + wt.first + "/" + wt.second;
    block += '\n';
    mix.Cut(line, spans, true);
    block += "spans";
    for (const jieba::WordSpan& s : spans) {
      block += " " + std::to_string(s.byte_offset) + "+" + std::to_string(s.byte_length);
    }
    block += '\n';
    out << block;
  }
  return out ? 0 : 1;
}

int Time(const jieba::DictTrie& dict, const jieba::HMMModel& model, const char* text, double mb) {
  const jieba::MixSegment mix(&dict, &model);
  const std::vector<std::string> lines = ReadLines(text);
  std::vector<const std::string*> corpus;
  double bytes = 0;
  while (!lines.empty() && bytes < mb * 1e6) {
    for (const std::string& line : lines) {
      corpus.push_back(&line);
      bytes += static_cast<double>(line.size());
    }
  }
  std::vector<jieba::WordSpan> spans;
  size_t words = 0;
  const auto run = [&](bool hmm) {
    const double t0 = Now();
    for (const std::string* line : corpus) {
      mix.Cut(*line, spans, hmm);
      words += spans.size();
    }
    return bytes / 1e6 / (Now() - t0);
  };
  run(false);  // warm the caches and the allocator
  const double dict_path = run(false);
  const double cut = run(true);
  std::printf("{\"dict_path\": %.4f, \"cut\": %.4f, \"words\": %zu}\n", dict_path, cut, words);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: engine_bench dump|time|load DICT HMM USER [TEXT OUT|MB]\n";
    return 2;
  }
  const std::string mode = argv[1];
  const double rss0 = Rss();
  const double t0 = Now();
  const jieba::DictTrie dict(argv[2], argv[4], jieba::UseMedianWeight);
  const double t1 = Now();
  const jieba::HMMModel model(argv[3]);
  const double t2 = Now();
  if (mode == "load") {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("{\"dict_seconds\": %.5f, \"hmm_seconds\": %.5f, \"rss_growth\": %.0f, "
                "\"peak_rss\": %.0f}\n",
                t1 - t0, t2 - t1, Rss() - rss0, usage.ru_maxrss * 1024.0);
    return 0;
  }
  if (mode == "dump" && argc == 7) return Dump(dict, model, argv[5], argv[6]);
  if (mode == "time" && argc == 7) return Time(dict, model, argv[5], std::atof(argv[6]));
  std::cerr << "bad arguments\n";
  return 2;
}
