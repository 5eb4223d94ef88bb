// Trains BM25 on the documents of a file (one a line, tokens separated by
// spaces) and prints the weights of each document's tokens.
//
//   bm25_encode < tokens.txt
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "search/bm25/bm25.h"

int main() {
  std::vector<std::vector<std::string>> documents;
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    documents.emplace_back();
    for (std::string word; words >> word;) documents.back().push_back(word);
  }
  try {
    lumo::typing::text::BM25 model(0.75, 1.2);
    // An empty line is an empty document: it trains nothing and gets no
    // weights.
    for (const auto& tokens : documents) {
      if (!tokens.empty()) model.train(tokens);
    }
    for (const auto& tokens : documents) {
      bool first = true;
      for (const auto& [token, weight] : model.encode_document(tokens)) {
        std::cout << (first ? "" : " ") << token << ':' << weight;
        first = false;
      }
      std::cout << '\n';
    }
  } catch (const std::exception& e) {
    std::cerr << "bm25_encode: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
