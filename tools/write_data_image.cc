// Writes the data image of a main dictionary, a user dictionary and an HMM
// model file (see csrc/tokenizer/jieba/DataImage.hpp); the build runs it on
// the bundled data so that the package loads its default data from it.
//
//   write_data_image IMAGE DICT USER_DICT HMM_MODEL
//
// USER_DICT may be "" for none. Exits 1 with a message on standard error
// when the data cannot be loaded without a log line or the image cannot be
// written.
#include <cstdio>
#include <exception>

#include "tokenizer/jieba/DataImage.hpp"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s IMAGE DICT USER_DICT HMM_MODEL\n", argv[0]);
    return 2;
  }
  try {
    lumo::typing::text::jieba::WriteDataImage(argv[1], argv[2], argv[3], argv[4]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}
