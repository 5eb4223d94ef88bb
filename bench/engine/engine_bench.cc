// The segmentation engine measured on its own, without Python: two versions
// of the engine (engine_impl.cc built against each) in one program, so that
// they are timed in alternation within one process and their output is
// compared line by line. bench/engine.py builds and runs it.
//
//   engine_bench dump before|after DICT HMM USER TEXT OUT
//       every line of TEXT cut by every segmenter, in OUT
//   engine_bench time DICT HMM USER TEXT MB
//       the lines of TEXT, repeated to MB megabytes, cut with the
//       dictionary path alone and with the HMM by both versions, in rounds
//       of about 0.5 MB that alternate between them; prints MB/s and the
//       median of the rounds' speed ratios (after / before) as JSON
//   engine_bench load before|after DICT HMM USER
//       seconds and resident growth of loading the data
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "engine_api.h"

namespace {

using engine_bench::EngineApi;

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

// Resident set size in bytes.
double Rss() {
  std::ifstream in("/proc/self/statm");
  double pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * 4096.0;
}

EngineApi Pick(const std::string& name) {
  if (name == "before") return engine_bench::BeforeEngine();
  if (name == "after") return engine_bench::AfterEngine();
  std::cerr << "no engine " << name << "\n";
  std::exit(2);
}

void* LoadOrExit(const EngineApi& api, char** paths) {
  void* engine = api.load(paths[0], paths[1], paths[2]);
  if (engine == nullptr) std::exit(1);
  return engine;
}

int Dump(const EngineApi& api, char** paths, const char* text, const char* out_path) {
  void* engine = LoadOrExit(api, paths);
  std::ofstream out(out_path, std::ios::binary);
  std::string block;
  for (const std::string& line : ReadLines(text)) {
    block.clear();
    api.dump(engine, line, block);
    out << block;
  }
  api.release(engine);
  return out ? 0 : 1;
}

int Time(char** paths, const char* text, double mb) {
  const EngineApi apis[2] = {engine_bench::BeforeEngine(), engine_bench::AfterEngine()};
  void* engines[2] = {LoadOrExit(apis[0], paths), LoadOrExit(apis[1], paths)};
  const std::vector<std::string> lines = ReadLines(text);
  double line_bytes = 0;
  for (const std::string& line : lines) line_bytes += static_cast<double>(line.size());
  if (lines.empty()) return 1;
  // Rounds of whole copies of the text, about 0.5 MB each.
  const size_t copies = std::max<size_t>(1, static_cast<size_t>(0.5e6 / line_bytes));
  const size_t rounds = std::max<size_t>(2, static_cast<size_t>(mb * 1e6 / (copies * line_bytes)));
  const double round_mb = copies * line_bytes / 1e6;
  double seconds[2][2] = {};  // [hmm][engine]
  size_t words[2][2] = {};
  std::vector<double> speedups[2];  // per round: before's time / after's
  for (size_t r = 0; r <= rounds; ++r) {
    for (int hmm = 0; hmm < 2; ++hmm) {
      double round_seconds[2] = {};
      for (int k = 0; k < 2; ++k) {
        const int e = (r + k) % 2;  // alternate which goes first
        const double t0 = Now();
        size_t n = 0;
        for (size_t c = 0; c < copies; ++c) {
          for (const std::string& line : lines) n += apis[e].cut(engines[e], line, hmm != 0);
        }
        round_seconds[e] = Now() - t0;
        if (r == 0) continue;  // the first round warms caches and allocators
        seconds[hmm][e] += round_seconds[e];
        words[hmm][e] += n;
      }
      if (r != 0) speedups[hmm].push_back(round_seconds[0] / round_seconds[1]);
    }
  }
  for (std::vector<double>& s : speedups) std::sort(s.begin(), s.end());
  const double total = rounds * round_mb;
  std::printf("{\"dict_path\": [%.4f, %.4f], \"cut\": [%.4f, %.4f], "
              "\"dict_path_ratio\": %.4f, \"cut_ratio\": %.4f, \"same_words\": %s}\n",
              total / seconds[0][0], total / seconds[0][1], total / seconds[1][0],
              total / seconds[1][1], speedups[0][speedups[0].size() / 2],
              speedups[1][speedups[1].size() / 2],
              words[0][0] == words[0][1] && words[1][0] == words[1][1] ? "true" : "false");
  apis[0].release(engines[0]);
  apis[1].release(engines[1]);
  return 0;
}

int Load(const EngineApi& api, char** paths) {
  const double rss0 = Rss();
  const double t0 = Now();
  void* engine = LoadOrExit(api, paths);
  const double seconds = Now() - t0;
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  std::printf("{\"seconds\": %.5f, \"rss_growth\": %.0f, \"peak_rss\": %.0f}\n", seconds,
              Rss() - rss0, usage.ru_maxrss * 1024.0);
  api.release(engine);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "dump" && argc == 8) return Dump(Pick(argv[2]), argv + 3, argv[6], argv[7]);
  if (mode == "time" && argc == 7) return Time(argv + 2, argv[5], std::atof(argv[6]));
  if (mode == "load" && argc == 6) return Load(Pick(argv[2]), argv + 3);
  std::cerr << "usage: engine_bench dump before|after DICT HMM USER TEXT OUT\n"
               "       engine_bench time DICT HMM USER TEXT MB\n"
               "       engine_bench load before|after DICT HMM USER\n";
  return 2;
}
