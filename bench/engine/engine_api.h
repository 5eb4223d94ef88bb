// What the engine bench needs of one build of the segmentation engine.
// engine_impl.cc provides it; it is compiled once per engine version, each
// time with the engine's top namespace renamed, so that two versions live
// in one program and are timed side by side in the same process.
#pragma once

#include <cstddef>
#include <string>

namespace engine_bench {

struct EngineApi {
  // Loads the dictionary, user dictionaries and HMM; null after a failure
  // (its message on standard error).
  void* (*load)(const char* dict, const char* hmm, const char* user);
  void (*release)(void* engine);
  // The normal cut with or without the HMM; returns the number of words.
  size_t (*cut)(const void* engine, const std::string& sentence, bool hmm);
  // The search cut, likewise.
  size_t (*search)(const void* engine, const std::string& sentence, bool hmm);
  // Appends every segmenter's result for the sentence, one line each.
  void (*dump)(const void* engine, const std::string& sentence, std::string& out);
};

EngineApi BeforeEngine();
EngineApi AfterEngine();

}  // namespace engine_bench
