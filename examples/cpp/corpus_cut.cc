// Cuts every line of a file on many threads with the batch runner and
// prints each line's words, separated by spaces, in input order; words of
// blanks alone are left out, as the lumotext command leaves them out.
//
//   corpus_cut DATA_FOLDER THREADS < corpus.txt
//
// DATA_FOLDER holds dict.txt, hmm_model.txt, user_dict.txt, idf.txt and
// stop_words.txt.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "batch/runner.h"
#include "tokenizer/jieba/Jieba.hpp"
#include "tokenizer/jieba/LineWriter.hpp"

namespace text = lumo::typing::text;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: corpus_cut DATA_FOLDER THREADS < corpus.txt\n";
    return 2;
  }
  const std::string data = argv[1];
  const size_t threads = std::strtoul(argv[2], nullptr, 10);
  try {
    const text::jieba::Jieba jieba(data + "/dict.txt", data + "/hmm_model.txt",
                                   data + "/user_dict.txt", data + "/idf.txt",
                                   data + "/stop_words.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(std::cin, line);) lines.push_back(std::move(line));

    // One worker's scratch per thread; each line's words kept until printed.
    std::vector<std::vector<text::jieba::WordSpan>> words(lines.size());
    text::batch::NoHost host;
    text::batch::RunBatch(
        host, lines, threads > 0 ? threads : 1,
        [&](size_t, size_t i) {
          jieba.Cut(lines[i], words[i], text::jieba::CutMode::kDefault, /*hmm=*/true);
        },
        [&](size_t i) {
          const std::string_view line = lines[i];
          bool first = true;
          for (const text::jieba::WordSpan& span : words[i]) {
            const std::string_view word = line.substr(span.byte_offset, span.byte_length);
            if (text::jieba::IsBlankWord(word)) continue;
            std::cout << (first ? "" : " ") << word;
            first = false;
          }
          std::cout << '\n';
          words[i] = {};
        });
  } catch (const std::exception& e) {
    std::cerr << "corpus_cut: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
