// The word ids a batch call shares among its workers: one id per distinct
// word whichever worker sees it first, and never one id for two words.
#include "batch/shared_words.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lumo::typing::text::batch {
namespace {

// Words of every length from 0 to 40 bytes, and for each length the words
// that differ from the first in one byte at each position, so that a key
// that skipped any byte would give two of them one id.
std::vector<std::string> NearWords() {
  std::vector<std::string> words;
  for (size_t n = 0; n <= 40; ++n) {
    std::string base;
    for (size_t k = 0; k < n; ++k) base.push_back(static_cast<char>('a' + k % 26));
    words.push_back(base);
    for (size_t k = 0; k < n; ++k) {
      std::string near = base;
      near[k] = static_cast<char>(near[k] ^ 0x40);
      words.push_back(near);
      near[k] = '\0';
      words.push_back(near);
    }
  }
  return words;
}

TEST(SharedWordsTest, EqualWordsShareAnIdAndDifferentWordsNever) {
  const std::vector<std::string> words = NearWords();
  SharedWords shared;
  WordCache cache;
  std::map<std::string, uint32_t> ids;
  // The second round asks with copies elsewhere in memory: only the bytes
  // may decide.
  const std::vector<std::string> copies = words;
  for (const std::vector<std::string>* round : {&words, &copies}) {
    for (const std::string& w : *round) {
      const uint32_t id = cache.Id(w, shared);
      const auto [it, fresh] = ids.emplace(w, id);
      EXPECT_EQ(it->second, id) << "word of " << w.size() << " bytes";
      if (fresh) {
        EXPECT_EQ(shared.Word(id), std::string_view(w));
      }
    }
  }
  std::map<uint32_t, std::string> words_of;
  for (const auto& [w, id] : ids) {
    EXPECT_TRUE(words_of.emplace(id, w).second) << "one id for two words";
  }
}

TEST(SharedWordsTest, WorkersSeeingTheSameWordsAtOnceGetTheSameIds) {
  // Every worker meets the same words, each in its own order and from its
  // own copy of the text, so that many are new to several workers at once.
  std::vector<std::string> words;
  for (int k = 0; k < 20000; ++k) words.push_back("词" + std::to_string(k * 7919 % 20000));
  constexpr size_t kWorkers = 8;
  SharedWords shared;
  std::vector<std::vector<std::string>> texts(kWorkers);
  std::vector<std::vector<uint32_t>> ids(kWorkers, std::vector<uint32_t>(words.size()));
  for (size_t w = 0; w < kWorkers; ++w) texts[w] = words;
  // Steps prime to the number of words: each worker's order visits all.
  constexpr size_t kSteps[kWorkers] = {1, 3, 7, 9, 11, 13, 17, 19};
  std::vector<std::thread> threads;
  for (size_t w = 0; w < kWorkers; ++w) {
    threads.emplace_back([&, w] {
      WordCache cache;
      for (size_t i = 0; i < words.size(); ++i) {
        const size_t k = (i * kSteps[w] + w * 977) % words.size();
        ids[w][k] = cache.Id(texts[w][k], shared);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::map<uint32_t, size_t> word_of_id;
  for (size_t k = 0; k < words.size(); ++k) {
    for (size_t w = 1; w < kWorkers; ++w) ASSERT_EQ(ids[w][k], ids[0][k]) << words[k];
    EXPECT_EQ(shared.Word(ids[0][k]), words[k]);
    EXPECT_TRUE(word_of_id.emplace(ids[0][k], k).second);
  }
}

TEST(SharedWordsTest, ArenaIdsStayWhereTheyWereWritten) {
  IdArena arena;
  std::vector<std::pair<uint32_t*, size_t>> taken;
  for (size_t n : {size_t{0}, size_t{3}, size_t{70000}, size_t{1}, size_t{65535}, size_t{2}}) {
    uint32_t* ids = arena.Take(n);
    for (size_t k = 0; k < n; ++k) ids[k] = static_cast<uint32_t>(n + k);
    taken.emplace_back(ids, n);
  }
  for (const auto& [ids, n] : taken) {
    for (size_t k = 0; k < n; ++k) ASSERT_EQ(ids[k], n + k);
  }
}

}  // namespace
}  // namespace lumo::typing::text::batch
