// The segmentation engine measured on its own, without Python: two versions
// of the engine (engine_impl.cc built against each) in one program, so that
// they are timed in alternation within one process and their output is
// compared line by line. bench/engine.py builds and runs it.
//
//   engine_bench dump before|after DICT HMM USER TEXT OUT
//       every line of TEXT cut by every segmenter, in OUT
//   engine_bench time DICT HMM USER TEXT MB
//       the lines of TEXT, repeated to MB megabytes, cut with the
//       dictionary path alone, with the HMM and by the search cut by both
//       versions, in rounds of about 0.5 MB that alternate between them;
//       prints MB/s and the median of the rounds' speed ratios (after /
//       before) as JSON
//   engine_bench load before|after DICT HMM USER
//       seconds and resident growth of loading the data
//   engine_bench profile before|after DICT HMM USER TEXT MB CUT
//       one version alone cutting the text repeated to MB megabytes with
//       one cut (dict_path, cut or search), for a profiler to watch; prints
//       the words and MB/s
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

// The cuts timed, in the order of the JSON figures.
struct TimedCut {
  const char* name;
  size_t (*EngineApi::*call)(const void*, const std::string&, bool);
  bool hmm;
};
const TimedCut kTimedCuts[] = {
    {"dict_path", &EngineApi::cut, false},
    {"cut", &EngineApi::cut, true},
    {"search", &EngineApi::search, true},
};
constexpr size_t kCuts = sizeof(kTimedCuts) / sizeof(kTimedCuts[0]);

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
  double seconds[kCuts][2] = {};  // [cut][engine]
  size_t words[kCuts][2] = {};
  std::vector<double> speedups[kCuts];  // per round: before's time / after's
  for (size_t r = 0; r <= rounds; ++r) {
    for (size_t c = 0; c < kCuts; ++c) {
      const TimedCut& cut = kTimedCuts[c];
      double round_seconds[2] = {};
      for (int k = 0; k < 2; ++k) {
        const int e = (r + k) % 2;  // alternate which goes first
        const auto call = apis[e].*cut.call;
        const double t0 = Now();
        size_t n = 0;
        for (size_t copy = 0; copy < copies; ++copy) {
          for (const std::string& line : lines) n += call(engines[e], line, cut.hmm);
        }
        round_seconds[e] = Now() - t0;
        if (r == 0) continue;  // the first round warms caches and allocators
        seconds[c][e] += round_seconds[e];
        words[c][e] += n;
      }
      if (r != 0) speedups[c].push_back(round_seconds[0] / round_seconds[1]);
    }
  }
  const double total = rounds * round_mb;
  bool same_words = true;
  std::printf("{");
  for (size_t c = 0; c < kCuts; ++c) {
    std::vector<double>& s = speedups[c];
    std::sort(s.begin(), s.end());
    std::printf("\"%s\": [%.4f, %.4f], \"%s_ratio\": %.4f, ", kTimedCuts[c].name,
                total / seconds[c][0], total / seconds[c][1], kTimedCuts[c].name, s[s.size() / 2]);
    same_words = same_words && words[c][0] == words[c][1];
  }
  std::printf("\"same_words\": %s}\n", same_words ? "true" : "false");
  apis[0].release(engines[0]);
  apis[1].release(engines[1]);
  return 0;
}

int Profile(const EngineApi& api, char** paths, const char* text, double mb,
            const std::string& name) {
  const TimedCut* cut = nullptr;
  for (const TimedCut& c : kTimedCuts) {
    if (name == c.name) cut = &c;
  }
  if (cut == nullptr) {
    std::cerr << "no cut " << name << "\n";
    return 2;
  }
  void* engine = LoadOrExit(api, paths);
  const std::vector<std::string> lines = ReadLines(text);
  double line_bytes = 0;
  for (const std::string& line : lines) line_bytes += static_cast<double>(line.size());
  if (lines.empty()) return 1;
  const size_t copies = std::max<size_t>(1, static_cast<size_t>(mb * 1e6 / line_bytes));
  const auto call = api.*cut->call;
  size_t words = 0;
  const double t0 = Now();
  for (size_t copy = 0; copy < copies; ++copy) {
    for (const std::string& line : lines) words += call(engine, line, cut->hmm);
  }
  const double seconds = Now() - t0;
  std::printf("{\"words\": %zu, \"mb_per_s\": %.2f}\n", words, copies * line_bytes / 1e6 / seconds);
  api.release(engine);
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
  if (mode == "profile" && argc == 9) {
    return Profile(Pick(argv[2]), argv + 3, argv[6], std::atof(argv[7]), argv[8]);
  }
  std::cerr << "usage: engine_bench dump before|after DICT HMM USER TEXT OUT\n"
               "       engine_bench time DICT HMM USER TEXT MB\n"
               "       engine_bench load before|after DICT HMM USER\n"
               "       engine_bench profile before|after DICT HMM USER TEXT MB CUT\n";
  return 2;
}
